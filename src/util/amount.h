#pragma once

#include <cstdint>
#include <string>

/// An amount in zequin, the smallest unit. May be negative.
using CAmount = int64_t;

/// The zequin in one coin.
inline constexpr CAmount COIN{100'000'000};

/// No valid amount is larger. Consensus depends on this exact value; it is a sanity bound, not the money supply.
inline constexpr CAmount MAX_MONEY{15'100'000 * COIN};

constexpr bool MoneyRange(CAmount amount)
{
    return amount >= 0 && amount <= MAX_MONEY;
}

/// The names of the coin and of its smallest unit, as texts show them.
inline const std::string CURRENCY_UNIT{"QZN"};
inline const std::string CURRENCY_ATOM{"zeqn"};
