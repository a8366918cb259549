/*
 * Writes each kind of argument to a stream whose flags, width and precision the format engine has
 * already set. The conversion letter matters only where a number could also be a character, or a
 * text an address; the truncation cuts the output to a number of characters. Pointers and ordinary
 * numbers share the path for streamable types, which inserts directly or, when a cut is asked for,
 * renders to a scratch stream first.
 */
#include "util/format.h"

#include "support/bytes.h"

#include <cmath>
#include <sstream>

namespace textformat::detail {
namespace {

bool IsIntegerLetter(char letter)
{
    return std::string_view{"diuoxX"}.find(letter) != std::string_view::npos;
}

/// The low eight bits of the number's whole part.
template <typename Number>
char ToCharacter(Number value)
{
    if constexpr (std::is_floating_point_v<Number>) {
        // `fmod` keeps the value within the range of `int`: 353.0 becomes 97, which is `a` in
        // ASCII. Infinity and NaN have no such remainder and give NUL.
        return std::isfinite(value) ? static_cast<char>(static_cast<int>(std::fmod(value, 256))) : '\0';
    } else {
        return static_cast<char>(value);
    }
}

} // namespace

template <typename Number>
void WriteNumber(std::ostream& out, Conversion conversion, Number value)
{
    if constexpr (ByteLike<Number>) {
        if (IsIntegerLetter(conversion.letter)) {
            // Widened because a stream prints character types as characters, so 65 would come out
            // as `A`.
            out << static_cast<int>(value);
        } else {
            out << value;
        }
    } else if (conversion.letter == 'c') {
        out << ToCharacter(value);
    } else {
        WriteStreamable(out, conversion, Insert<Number>, &value);
    }
}

// The header only declares the template, so a number type without a line here compiles but does
// not link.
template void WriteNumber(std::ostream&, Conversion, bool);
template void WriteNumber(std::ostream&, Conversion, char);
template void WriteNumber(std::ostream&, Conversion, signed char);
template void WriteNumber(std::ostream&, Conversion, unsigned char);
template void WriteNumber(std::ostream&, Conversion, short);
template void WriteNumber(std::ostream&, Conversion, unsigned short);
template void WriteNumber(std::ostream&, Conversion, int);
template void WriteNumber(std::ostream&, Conversion, unsigned int);
template void WriteNumber(std::ostream&, Conversion, long);
template void WriteNumber(std::ostream&, Conversion, unsigned long);
template void WriteNumber(std::ostream&, Conversion, long long);
template void WriteNumber(std::ostream&, Conversion, unsigned long long);
template void WriteNumber(std::ostream&, Conversion, float);
template void WriteNumber(std::ostream&, Conversion, double);
template void WriteNumber(std::ostream&, Conversion, long double);

void WriteCString(std::ostream& out, Conversion conversion, const char* text)
{
    if (conversion.letter == 'p') {
        out << static_cast<const void*>(text);
    } else if (!text) {
        // Marks the stream as failed, so later output is dropped until the state is cleared.
        out.setstate(std::ios_base::badbit);
    } else if (conversion.truncation < 0) {
        out << text;
    } else {
        // With a precision the text need not end in a NUL, so nothing beyond it may be read.
        std::streamsize length{0};
        while (length < conversion.truncation && text[length] != '\0') {
            ++length;
        }
        out.write(text, length);
    }
}

void WriteText(std::ostream& out, Conversion conversion, std::string_view text)
{
    if (conversion.truncation < 0) {
        out << text;
    } else {
        out.write(text.data(), std::min<std::streamsize>(conversion.truncation, std::ssize(text)));
    }
}

void WritePointer(std::ostream& out, Conversion conversion, const void* pointer)
{
    // The inserter reads through a pointer to the value, hence the address of the pointer itself.
    WriteStreamable(out, conversion, Insert<const void*>, &pointer);
}

void WriteStreamable(std::ostream& out, Conversion conversion, Inserter insert, const void* value)
{
    if (conversion.truncation < 0) return insert(out, value);
    // `%.2s` with 12345 renders all five digits below and passes on `12`.
    std::ostringstream whole;
    whole.imbue(out.getloc());
    insert(whole, value);
    WriteText(out, conversion, whole.view());
}

void ThrowNotAnInteger()
{
    throw format_error{
        "textformat: Cannot convert from argument type to integer for use as variable width or precision"};
}

// The array's length is not known here, so the text ends at the first NUL or at the truncation.
void FormatArg::formatArray(std::ostream& out, Conversion conversion, const void* text)
{
    WriteCString(out, conversion, static_cast<const char*>(text));
}

} // namespace textformat::detail
