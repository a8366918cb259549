/*
 * Turns a printf-style text and its type-erased arguments into stream output. The engine copies
 * literal text up to a `%`, resets the stream, and reads the conversion from left to right into
 * stream flags, width and precision, with a small struct for what those cannot hold. The argument
 * then writes itself under that state. One cursor runs through the text and one index through the
 * arguments, so the reading steps must keep their order: a `*` takes its argument before the value
 * does.
 */
#include "util/format.h"

#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

namespace textformat::detail {
namespace {

using std::ios_base;

constexpr std::streamsize DEFAULT_PRECISION{6};

/// Longer numbers in a format text count as this one, so that reading them cannot overflow.
constexpr int MAX_NUMBER_IN_FORMAT{99'999'999};

/// The standard library pads a number on the stack, so a width beyond this could overflow it; a precision beyond it
/// could too. No text of ours comes near it.
constexpr int MAX_WIDTH_OR_PRECISION{100'000};

constexpr char MIXED_POSITIONS[] = "textformat: Non-positional argument used after a positional one";

/// One pass over a format text. Each conversion becomes stream state, under which its argument writes itself.
class Formatter
{
public:
    Formatter(std::ostream& out, const char* format, const FormatArg* args, int count)
        : m_out{out}, m_at{format}, m_args{args}, m_count{count}
    {}

    // Arguments left over are an error only without positions, since a positional format may name
    // them in any order or not at all.
    void Run()
    {
        while (CopyLiteralText()) {
            const Specification specification{ReadSpecification()};
            // Checked after the specification is read, because a `*` there may have used up the
            // last argument.
            if (m_index >= m_count) throw format_error{"textformat: Too many conversion specifiers in format string"};
            WriteArgument(m_args[m_index], specification);
            // With the arguments 5 and 42, `%*d` reads its width from index 0 and its value from
            // index 1, then moves on to 2.
            if (!m_positional) ++m_index;
        }
        if (!m_positional && m_index < m_count) {
            throw format_error{"textformat: Not enough conversion specifiers in format string"};
        }
    }

private:
    /// The parts of a conversion that stream state cannot express.
    struct Specification {
        Conversion conversion{.letter = '\0', .truncation = -1};
        bool has_width{false};
        bool has_precision{false};
        bool space_for_plus{false};
    };

    /// Returns true just behind the `%` of a conversion, and false at the end of the text.
    bool CopyLiteralText()
    {
        while (true) {
            const size_t length{std::strcspn(m_at, "%")};
            m_out.write(m_at, static_cast<std::streamsize>(length));
            m_at += length;
            if (!Skip('%')) return false;
            if (!Skip('%')) return true;
            m_out.put('%');
        }
    }

    // The letter comes last because the set-up for integers looks at the width, precision and sign
    // already read.
    Specification ReadSpecification()
    {
        Specification specification;
        ResetStream();
        specification.has_width = ReadPositionOrWidth();
        // Digits that were a width end this part; after a position, a lone zero or no digits,
        // flags and a width may still follow.
        if (!specification.has_width) {
            ReadFlags(specification);
            specification.has_width = ReadWidth();
        }
        specification.has_precision = ReadPrecision();
        m_at += std::strspn(m_at, "hlLjzt");
        ReadLetter(specification);
        return specification;
    }

    // Nothing may carry over from the previous conversion or from the caller's stream, which can
    // have its own fill and flags.
    void ResetStream()
    {
        m_out.width(0);
        m_out.precision(DEFAULT_PRECISION);
        m_out.fill(' ');
        m_out.unsetf(ios_base::adjustfield | ios_base::basefield | ios_base::floatfield | ios_base::showbase |
                     ios_base::boolalpha | ios_base::showpoint | ios_base::showpos | ios_base::uppercase);
    }

    /// Digits right behind the `%` name the argument if `$` follows them. Returns true if they were a width instead.
    bool ReadPositionOrWidth()
    {
        const char first{*m_at};
        const int number{ReadNumber()};
        if (IsDigit(first) && Skip('$')) {
            m_index = IndexOfPosition(number);
            m_positional = true;
            return false;
        }
        if (m_positional) throw format_error{MIXED_POSITIONS};
        // In `%05d` the number read is 5, and its leading zero asks for zero fill. In `%0-5d` it
        // is 0, so the flags are read next and `-` undoes the fill.
        if (first == '0') PadWithZeros();
        m_out.width(Bounded(number));
        return number != 0;
    }

    // `-` beats `0`, and `+` beats a space, in whichever order they come.
    void ReadFlags(Specification& specification)
    {
        for (;; ++m_at) {
            switch (*m_at) {
            case '#': m_out.setf(ios_base::showbase | ios_base::showpoint); break;
            case '0':
                if (!(m_out.flags() & ios_base::left)) PadWithZeros();
                break;
            case '-': AlignLeft(); break;
            case ' ': specification.space_for_plus = !(m_out.flags() & ios_base::showpos); break;
            case '+':
                m_out.setf(ios_base::showpos);
                specification.space_for_plus = false;
                break;
            default: return;
            }
        }
    }

    bool ReadWidth()
    {
        if (!IsDigit(*m_at) && *m_at != '*') return false;
        // Bounding first also keeps the `abs` below from meeting the smallest `int`, whose
        // positive value does not fit.
        const int width{Bounded(ReadWidthOrPrecision())};
        if (width < 0) AlignLeft();
        m_out.width(std::abs(width));
        return true;
    }

    // A bare `.` means precision 0. A negative one from a `*` counts as none given, and the
    // default stays.
    bool ReadPrecision()
    {
        if (!Skip('.')) return false;
        const int precision{ReadWidthOrPrecision()};
        if (precision < 0) return false;
        m_out.precision(Bounded(precision));
        return true;
    }

    // Without positions, `*` takes the next argument; in a positional conversion it must name one,
    // as in `%1$*2$d`.
    int ReadWidthOrPrecision()
    {
        if (!Skip('*')) return ReadNumber();
        if (m_positional) {
            const int position{ReadNumber()};
            if (!Skip('$')) throw format_error{MIXED_POSITIONS};
            return m_args[IndexOfPosition(position)].ToInt();
        }
        if (m_index >= m_count) {
            throw format_error{"textformat: Not enough arguments to read variable width or precision"};
        }
        return m_args[m_index++].ToInt();
    }

    void ReadLetter(Specification& specification)
    {
        const char letter{*m_at};
        // This must come before the `strchr` below, which would find a NUL at the end of its
        // search text.
        if (letter == '\0') throw format_error{"textformat: Conversion spec incorrectly terminated by end of string"};
        ++m_at;
        specification.conversion.letter = letter;
        if (std::strchr("XEFGA", letter)) m_out.setf(ios_base::uppercase);
        switch (letter) {
        case 'd':
        case 'i':
        case 'u': SetUpInteger(ios_base::dec, specification); break;
        case 'o': SetUpInteger(ios_base::oct, specification); break;
        case 'x':
        case 'X':
        case 'p': SetUpInteger(ios_base::hex, specification); break;
        case 'e':
        case 'E': m_out.setf(ios_base::scientific | ios_base::dec); break;
        case 'f':
        case 'F': m_out.setf(ios_base::fixed); break;
        case 'g':
        case 'G': m_out.setf(ios_base::dec); break;
        // Both flags together select hexadecimal floating point.
        case 'a':
        case 'A': m_out.setf(ios_base::fixed | ios_base::scientific); break;
        case 's':
            m_out.setf(ios_base::boolalpha);
            if (specification.has_precision) specification.conversion.truncation = static_cast<int>(m_out.precision());
            break;
        case 'n': throw format_error{"textformat: %n conversion spec not supported"};
        default: break;
        }
    }

    void SetUpInteger(ios_base::fmtflags base, const Specification& specification)
    {
        m_out.setf(base);
        // Streams know no precision for integers; a zero-filled width stands in for it.
        if (specification.has_precision && !specification.has_width) {
            // `%+.3d` with 7 gets the width 3 + 1 and so gives `+007`.
            const int sign_width{m_out.flags() & ios_base::showpos ? 1 : 0};
            m_out.width(m_out.precision() + sign_width);
            PadWithZeros();
        }
    }

    void WriteArgument(const FormatArg& argument, const Specification& specification)
    {
        if (!specification.space_for_plus) return argument.Format(m_out, specification.conversion);

        // Streams have no space flag either: write a plus sign and blank it.
        std::ostringstream scratch;
        // This copies the width too, so the text comes back already padded and `m_out` adds
        // nothing.
        scratch.copyfmt(m_out);
        scratch.setf(ios_base::showpos);
        argument.Format(scratch, specification.conversion);
        std::string text{std::move(scratch).str()};
        std::ranges::replace(text, '+', ' ');
        m_out << text;
    }

    // `internal` puts the fill between sign and digits: -7 in width 4 becomes `-007`.
    void PadWithZeros()
    {
        m_out.fill('0');
        m_out.setf(ios_base::internal, ios_base::adjustfield);
    }

    // Zeros behind a number would change its value, so left alignment goes back to blanks.
    void AlignLeft()
    {
        m_out.fill(' ');
        m_out.setf(ios_base::left, ios_base::adjustfield);
    }

    static int Bounded(int width_or_precision)
    {
        // Widened to 64 bits because the smallest `int` has no positive counterpart.
        if (std::abs(static_cast<int64_t>(width_or_precision)) > MAX_WIDTH_OR_PRECISION) {
            throw format_error{"textformat: Width or precision too large"};
        }
        return width_or_precision;
    }

    int IndexOfPosition(int position) const
    {
        if (position < 1 || position > m_count) throw format_error{"textformat: Positional argument out of range"};
        return position - 1;
    }

    /// Gives 0 if there are no digits.
    int ReadNumber()
    {
        int number{0};
        while (IsDigit(*m_at)) {
            // At the cap the product is 999,999,990, and with a digit at most 999,999,999, which
            // still fits an `int`.
            number = std::min(number * 10 + (*m_at++ - '0'), MAX_NUMBER_IN_FORMAT);
        }
        return number;
    }

    bool Skip(char expected)
    {
        if (*m_at != expected) return false;
        ++m_at;
        return true;
    }

    std::ostream& m_out;
    const char* m_at;
    const FormatArg* const m_args;
    const int m_count;
    // With positions, the argument named last; otherwise the next one to take.
    int m_index{0};
    // Once set it stays set, so every later conversion must name its argument too.
    bool m_positional{false};
};

} // namespace

void formatImpl(std::ostream& out, const char* format, const FormatArg* args, int count)
{
    const auto width{out.width()};
    const auto precision{out.precision()};
    const auto flags{out.flags()};
    const auto fill{out.fill()};
    Formatter{out, format, args, count}.Run();
    out.width(width);
    out.precision(precision);
    out.flags(flags);
    out.fill(fill);
}

std::string FormatToString(const char* format, const FormatArg* args, int count)
{
    std::ostringstream out;
    // Imbuing is slow, and needed only once something has changed the global locale.
    if (out.getloc() != std::locale::classic()) out.imbue(std::locale::classic());
    formatImpl(out, format, args, count);
    return std::move(out).str();
}

} // namespace textformat::detail
