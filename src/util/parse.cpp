/*
 * Parses decimal numbers, byte sizes and hosts with ports. For a decimal number, helpers consume
 * the text from the front in the order sign, whole part, fraction, exponent, and anything left
 * over makes the exponent fail. The digits gather in a `Mantissa`, which a single power of ten
 * then scales to the wanted unit.
 */
#include "util/parse.h"

#include "util/overflow.h"

namespace {

// One digit times 10^17 already has 18 digits. The bound also stops `ShiftDecimal` from looping
// through a huge exponent when the mantissa is zero, which never reaches its limit.
constexpr int MAX_FIXED_POINT_POWER{17};

/// The largest number that still has at most 18 digits once another is put behind it.
constexpr int64_t MAX_BEFORE_SHIFT{99'999'999'999'999'999};

/// Multiplies a non-negative number by ten `times` times; false if it would exceed 18 digits.
bool ShiftDecimal(int64_t& number, int64_t times)
{
    for (; times > 0; --times) {
        if (number > MAX_BEFORE_SHIFT) return false;
        number *= 10;
    }
    return true;
}

/// Significant digits. Zeros are held back until another digit follows, so trailing ones cost no precision.
struct Mantissa {
    int64_t value{0};
    int64_t pending_zeros{0};

    [[nodiscard]] bool Append(std::string_view digits)
    {
        for (const char digit : digits) {
            // Counts the digit itself too, so a non-zero one shifts by the zeros before it plus
            // one: `1050` goes from 1 to 105 and leaves one zero pending.
            ++pending_zeros;
            if (digit == '0') continue;
            if (!ShiftDecimal(value, pending_zeros)) return false;
            value += digit - '0';
            pending_zeros = 0;
        }
        return true;
    }
};

bool TakeCharacter(std::string_view& text, char expected)
{
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(1);
    return true;
}

std::string_view TakeDigits(std::string_view& text)
{
    const std::string_view digits{text.substr(0, text.find_first_not_of("0123456789"))};
    text.remove_prefix(digits.size());
    return digits;
}

/// Reads what follows the mantissa, which must be an exponent or nothing.
std::optional<int64_t> ParseExponent(std::string_view text)
{
    if (text.empty()) return 0;
    if (!TakeCharacter(text, 'e') && !TakeCharacter(text, 'E')) return std::nullopt;
    const bool negative{!TakeCharacter(text, '+') && TakeCharacter(text, '-')};
    const auto magnitude{ToIntegral<uint64_t>(text)};
    // Keeps the magnitude below 10^18, so that negating it and adding to it in `ParseFixedPoint`
    // stay within 64 bits.
    if (!magnitude || *magnitude / 10 > uint64_t{MAX_BEFORE_SHIFT}) return std::nullopt;
    const auto exponent{static_cast<int64_t>(*magnitude)};
    return negative ? -exponent : exponent;
}

std::optional<uint64_t> ByteUnit(char suffix)
{
    switch (suffix) {
    case 'k': return 1'000;
    case 'm': return 1'000'000;
    case 'g': return 1'000'000'000;
    case 't': return 1'000'000'000'000;
    case 'K': return uint64_t{1} << 10;
    case 'M': return uint64_t{1} << 20;
    case 'G': return uint64_t{1} << 30;
    case 'T': return uint64_t{1} << 40;
    default: return std::nullopt;
    }
}

/// The position of the colon before the port, if any. The colons of a bare IPv6 address separate nothing.
std::optional<size_t> FindPortSeparator(std::string_view text)
{
    const size_t colon{text.rfind(':')};
    if (colon == std::string_view::npos) return std::nullopt;
    // Accepts a sole colon, or one right behind a bracketed address as in `[::1]:80`. A colon at
    // position 0 passes the first test, so `colon - 1` cannot wrap.
    if (colon == text.find(':') || (text.front() == '[' && text[colon - 1] == ']')) return colon;
    return std::nullopt;
}

} // namespace

bool ParseFixedPoint(std::string_view text, int decimals, int64_t* result)
{
    const bool negative{TakeCharacter(text, '-')};
    const std::string_view whole{TakeDigits(text)};
    if (whole.empty() || (whole.size() > 1 && whole.front() == '0')) return false;
    std::string_view fraction;
    if (TakeCharacter(text, '.')) {
        fraction = TakeDigits(text);
        if (fraction.empty()) return false;
    }
    const auto exponent{ParseExponent(text)};
    Mantissa mantissa;
    if (!exponent || !mantissa.Append(whole) || !mantissa.Append(fraction)) return false;

    // `1.50` with 8 decimals has mantissa 15, one pending zero and two fraction digits: 0 + 8 + 1
    // - 2 = 7, giving 150000000. `0.001` with 2 decimals gives -1 and fails.
    const int64_t power{*exponent + decimals + mantissa.pending_zeros - std::ssize(fraction)};
    if (power < 0 || power > MAX_FIXED_POINT_POWER || !ShiftDecimal(mantissa.value, power)) return false;
    if (result) *result = negative ? -mantissa.value : mantissa.value;
    return true;
}

std::optional<uint64_t> ParseByteSize(std::string_view text, uint64_t default_multiplier)
{
    if (text.empty()) return std::nullopt;
    const auto unit{ByteUnit(text.back())};
    // `2K` leaves `2`; a lone `K` leaves nothing, which fails below.
    if (unit) text.remove_suffix(1);
    const auto count{ToIntegral<uint64_t>(text)};
    if (!count) return std::nullopt;
    return CheckedMul(*count, unit.value_or(default_multiplier));
}

bool SplitHostPort(std::string_view text, uint16_t& port, std::string& host)
{
    bool valid{true};
    if (const auto colon{FindPortSeparator(text)}) {
        const auto parsed{ToIntegral<uint16_t>(text.substr(*colon + 1))};
        // A malformed port stays part of `host` and leaves `port` untouched. A zero port is stored
        // and cut off, yet still makes the result false.
        if (parsed) {
            port = *parsed;
            text = text.substr(0, *colon);
        }
        valid = parsed && *parsed != 0;
    }
    if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
    host = text;
    return valid;
}
