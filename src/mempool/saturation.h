#pragma once

#include "util/amount.h"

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

/// Cuts a modified fee to a range that holds every amount of money, and in which it can be multiplied by a thousand:
/// for the sum over a cluster, or for a rate per 1000 virtual bytes.
constexpr CAmount BoundFee(CAmount fee)
{
    constexpr CAmount BOUND{CAmount{1} << 51};
    static_assert(BOUND > MAX_MONEY);
    return std::clamp(fee, -BOUND, BOUND);
}
