#pragma once

#include "primitives/transaction.h"

#include <algorithm>
#include <cstdint>

/// The largest sequence number by which an input signals that its transaction may be replaced.
inline constexpr uint32_t MAX_REPLACEABLE_SEQUENCE{0xfffffffd};

/// Whether any input gives that signal. Says nothing of the transaction's unconfirmed ancestors.
inline bool SignalsReplaceByFee(const CTransaction& tx)
{
    return std::ranges::any_of(tx.vin, [](const CTxIn& input) { return input.nSequence <= MAX_REPLACEABLE_SEQUENCE; });
}
