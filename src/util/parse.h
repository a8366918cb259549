#pragma once

#include "util/text.h"

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

/// The strict integer parser: the whole text must be digits, after a `-` if `T` is signed, and the value must fit.
template <std::integral T>
std::optional<T> ToIntegral(std::string_view text, int base = 10)
{
    T value{};
    const char* const end{text.data() + text.size()};
    const auto [stop, error]{std::from_chars(text.data(), end, value, base)};
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

/// The lenient integer parser: skips white space and a `+`, ignores whatever follows the digits, clamps to the range
/// of `T`, and gives 0 if there are no digits.
template <std::integral T>
T SaturatingAtoi(std::string_view text)
{
    text = TrimStringView(text);
    if (text.starts_with("+-")) return 0;
    text = WithoutPrefix(text, "+");
    T value{0};
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
        return text.front() == '-' ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    }
    return value;
}

/// Reads a number in JSON syntax as a count of units of 10^-`decimals`, exactly and without floating point.
/// Fails rather than round, and for a magnitude of 10^18 units or more. `result` may be null; it is set on success.
[[nodiscard]] bool ParseFixedPoint(std::string_view text, int decimals, int64_t* result);

/// Reads a byte count with an optional unit: `k`, `m`, `g` and `t` are powers of 1000, their capitals powers of 1024.
/// A bare number counts units of `default_multiplier` bytes. Gives nothing on overflow.
std::optional<uint64_t> ParseByteSize(std::string_view text, uint64_t default_multiplier);

/// Splits `host`, `host:port`, `[ipv6]:port` or a bare IPv6 address; false if the port is malformed or zero.
/// `host` is always set, without its brackets. `port` is set only if the text has one, so preset the default.
bool SplitHostPort(std::string_view text, uint16_t& port, std::string& host);
