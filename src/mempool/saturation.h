#pragma once

#include <algorithm>
#include <concepts>
#include <limits>

/// Prioritisation can take a fee to either end of its type, and options can be as large. Arithmetic on them is done
/// in this type and then brought back with `Saturate`.
using WideInt = __int128;

template <std::signed_integral T>
constexpr T Saturate(WideInt value)
{
    return static_cast<T>(std::clamp<WideInt>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}
