/*
 * Pins down the text that strprintf produces and the errors it reports, then the paired strings
 * made by Translate and the util::Result type that can carry such a pair as its error. Formats
 * that are meant to fail go through ErrorOf, which passes a std::string so that the check happens
 * at run time. The translation test sets the global g_translate_fn and has to clear it at its end,
 * because the Result test calls Translate too and expects unchanged text.
 */
#include "util/format.h"
#include "util/result.h"
#include "util/text.h"
#include "util/translation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>

namespace {

enum class Shade { Dark = 'D' };
enum Level : uint8_t { HIGH = 65 };

// This operator decides what %d and %s print for a Shade, while %c still prints its value, 'D'.
// Level has no operator of its own and prints as the number 65.
std::ostream& operator<<(std::ostream& out, Shade)
{
    return out << "dark";
}

/// The error of a format text that the compiler would have refused as a literal.
std::string ErrorOf(const std::string& format, const auto&... args)
{
    try {
        // A format that raises no error returns a marked text, so the comparison fails and shows
        // what was printed.
        return "no error: " + strprintf(format, args...);
    } catch (const textformat::format_error& error) {
        return std::string{WithoutPrefix(error.what(), "textformat: ")};
    }
}

TEST(Format, AppliesFlagsWidthAndPrecision)
{
    // The minus flag cancels zero padding in either order, so %-05d and %0-5d both pad with spaces
    // on the right.
    EXPECT_EQ(strprintf("100%% %05d|%05d|%-05d|%0-5d|%5d", 42, -42, 42, 42, 42), "100% 00042|-0042|42   |42   |   42");
    EXPECT_EQ(strprintf("%+d|% d|% d|% +d|%+ d|%+u", 42, 42, -42, 42, 42, 42U), "+42| 42|-42|+42|+42|42");
    // A negative width argument means left alignment, and a negative precision counts as none, so
    // %.*f falls back to six decimals.
    EXPECT_EQ(strprintf("%*d|%*d|%.*f", 5, 42, -5, 42, -1, 2.5), "   42|42   |2.500000");
    EXPECT_EQ(strprintf("%.f|%#.0f|%E|%g|%Lf", 2.75, 3.0, 1.5, 1e7, 1.5F), "3|3.|1.500000E+00|1e+07|1.500000");
    // Length letters have no effect: the argument is an int, so -1 gives eight hex digits under
    // %llx and stays -1 under %zu.
    EXPECT_EQ(strprintf("%x|%#X|%#x|%#o|%zu|%llx", 255, 255, 0, 8, -1, -1), "ff|0XFF|0|010|-1|ffffffff");
    EXPECT_EQ(strprintf("%3$s-%1$*2$s", "a", 3, "b", "unused"), "b-  a");
    EXPECT_EQ(strprintf("%s %2$s", "a", "b"), "a b");
}

TEST(Format, KeepsItsDifferencesFromPrintf)
{
    // The sign of -7 takes one of the three columns, giving -07 where printf gives -007. Beside a
    // width the precision is ignored, so %5.3d pads with spaces.
    EXPECT_EQ(strprintf("%.3d|%+.3d|%.3d|%5.3d", 7, 7, -7, 7), "007|+007|-07|    7");
    // The quote and the second percent sign act as conversion characters and use up an argument;
    // what follows them is plain text.
    EXPECT_EQ(strprintf("%'d|%5%|%5-d", 42, 42, 42), "42d|   42|   42d");
    // Precision cuts the text of numbers as well, and with it true prints as 1 instead of the
    // word.
    EXPECT_EQ(strprintf("%5.2s|%.3s|%.3s|%.5s", "abcdef", 12345, 3.14159, true), "ab|123|3.1|1");
    EXPECT_EQ(strprintf("a%sb", static_cast<const char*>(nullptr)), "a");
}

TEST(Format, ReadsEachArgumentByItsType)
{
    EXPECT_EQ(strprintf("%c%c %d %s %x", 65, 66.9, 'A', 'A', uint8_t{255}), "AB 65 A ff");
    EXPECT_EQ(strprintf("%s %d %s", true, true, std::atomic<int>{-3}), "true 1 -3");
    EXPECT_EQ(strprintf("%d %c %.2s %d %s", Shade::Dark, Shade::Dark, Shade::Dark, HIGH, HIGH), "dark D da 65 65");
    EXPECT_EQ(strprintf("%-3s|%.1s|%s", std::string{"a"}, std::string_view{"bc"}, std::quoted("d")), "a  |b|\"d\"");
    const char* const text{"text"};
    EXPECT_EQ(strprintf("%p", text), strprintf("%s", static_cast<const void*>(text)));
}

TEST(Format, ReportsAMismatchedRunTimeFormat)
{
    EXPECT_EQ(ErrorOf("%s %s", 1), "Too many conversion specifiers in format string");
    EXPECT_EQ(ErrorOf("%*d", 5), "Too many conversion specifiers in format string");
    EXPECT_EQ(ErrorOf("abc", 1), "Not enough conversion specifiers in format string");
    EXPECT_EQ(ErrorOf("%0$s", 1), "Positional argument out of range");
    EXPECT_EQ(ErrorOf("%99999999999$s", 1), "Positional argument out of range");
    EXPECT_EQ(ErrorOf("%1$s %s", 1), "Non-positional argument used after a positional one");
    EXPECT_EQ(ErrorOf("%1$*d", 1), "Non-positional argument used after a positional one");
    EXPECT_EQ(ErrorOf("%*d"), "Not enough arguments to read variable width or precision");
    EXPECT_EQ(ErrorOf("%*d", "5", 1),
              "Cannot convert from argument type to integer for use as variable width or precision");
    EXPECT_EQ(ErrorOf("%n", 1), "%n conversion spec not supported");
    EXPECT_EQ(ErrorOf("abc%-"), "Conversion spec incorrectly terminated by end of string");
}

TEST(Format, RefusesAWidthOrPrecisionTooLargeToPad)
{
    // Each of these used to overflow the stack while the number was padded.
    EXPECT_EQ(ErrorOf("%99999999999d", 1), "Width or precision too large");
    EXPECT_EQ(ErrorOf("%*d", 20'000'000, 1), "Width or precision too large");
    // The smallest int has no positive counterpart, so it cannot simply be negated into a
    // left-aligned width.
    EXPECT_EQ(ErrorOf("%*d", std::numeric_limits<int>::min(), 1), "Width or precision too large");
    EXPECT_EQ(ErrorOf("%.99999999d", 1), "Width or precision too large");
    EXPECT_EQ(ErrorOf("%.99999999f", 1.0), "Width or precision too large");

    EXPECT_EQ(strprintf(std::string{"%100000d"}, 7), std::string(99'999, ' ') + "7");
    // A negative precision is still ignored, however large.
    EXPECT_EQ(strprintf(std::string{"%.*f"}, -20'000'000, 1.5), "1.500000");
}

TEST(Format, RestoresTheStateOfTheCallersStream)
{
    std::ostringstream out;
    // The width of 4 is still pending when formatImpl runs. It must not affect the formatted text,
    // and must still apply to the number after it, which prints as **ff.
    out << std::hex << std::setfill('*') << std::setw(4);
    const int number{255};
    const textformat::detail::FormatArg argument{number};
    textformat::detail::formatImpl(out, "<%05d>", &argument, 1);
    out << number;
    EXPECT_EQ(out.str(), "<00255>**ff");
}

TEST(Translation, KeepsBothFormsApart)
{
    const bilingual_str name{"X", "Y"};
    EXPECT_EQ(Translate("ab") + name, (bilingual_str{"abX", "abY"}));

    g_translate_fn = [](const char* text) { return AsciiToUpper(text); };
    EXPECT_EQ(Translate("ab") + name, (bilingual_str{"abX", "ABY"}));
    EXPECT_EQ(name + Translate("ab"), (bilingual_str{"Xab", "YAB"}));
    // The second form's format becomes "A %S %X", hence FF there, and each form of the result
    // takes the matching form of name.
    EXPECT_EQ(strprintf(Translate("a %s %x"), name, 255), (bilingual_str{"a X ff", "A Y FF"}));
    EXPECT_EQ(Join(std::vector{name, name}, Untranslated(",")), (bilingual_str{"X,X", "Y,Y"}));
    g_translate_fn = nullptr;
}

TEST(Result, TellsSuccessFromFailureWhateverTheValue)
{
    EXPECT_TRUE(util::Result<bool>{false});
    EXPECT_TRUE(util::Result<void>{});
    // Here the value has the same type as an error text, and must not be taken for one.
    EXPECT_TRUE(ResultErrorText(util::Result<bilingual_str>{Untranslated("value")}).empty());
    EXPECT_EQ(**util::Result<std::unique_ptr<int>>{std::make_unique<int>(7)}, 7);

    const util::Result<int> failed{util::Error{Translate("why")}};
    EXPECT_FALSE(failed);
    EXPECT_EQ(ResultErrorText(failed), Untranslated("why"));
    EXPECT_THROW(failed.value(), util::BadExpectedAccess);
}

} // namespace
