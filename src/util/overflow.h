#pragma once

#include <concepts>
#include <limits>
#include <optional>

/// The sum, or nothing if it does not fit.
template <std::integral T>
[[nodiscard]] constexpr std::optional<T> CheckedAdd(T a, T b) noexcept
{
    T sum{};
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

/// The sum, clamped to the range of `T`.
template <std::integral T>
[[nodiscard]] constexpr T SaturatingAdd(T a, T b) noexcept
{
    return CheckedAdd(a, b).value_or(b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min());
}

/// The product, or nothing if it does not fit.
template <std::integral T>
[[nodiscard]] constexpr std::optional<T> CheckedMul(T a, T b) noexcept
{
    T product{};
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

/// `value` times two to the power `shift`, or nothing if that does not fit.
template <std::integral T>
[[nodiscard]] constexpr std::optional<T> CheckedLeftShift(T value, unsigned shift) noexcept
{
    if (value == 0) return value;
    if (shift >= sizeof(T) * 8) return std::nullopt;
    const T shifted{static_cast<T>(value << shift)};
    if (shifted >> shift != value) return std::nullopt;
    return shifted;
}

/// `value` times two to the power `shift`, clamped to the range of `T`.
template <std::integral T>
[[nodiscard]] constexpr T SaturatingLeftShift(T value, unsigned shift) noexcept
{
    return CheckedLeftShift(value, shift)
        .value_or(value > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min());
}

/// The quotient rounded up, for a non-negative dividend and a positive divisor. Never overflows.
template <std::integral Dividend, std::integral Divisor>
[[nodiscard]] constexpr auto CeilDiv(Dividend dividend, Divisor divisor) noexcept
{
    return dividend / divisor + (dividend % divisor != 0);
}
