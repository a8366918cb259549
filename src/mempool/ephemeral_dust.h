#pragma once

// Dust is relayed only if it is bound to be spent in the block that creates it: its transaction pays no fee, so it is
// never mined alone, and every child spends the dust.

#include "consensus/validation_state.h"
#include "mempool/packages.h"
#include "policy/fee_rate.h"

class CTxMemPool;

/// A transaction with dust must pay nothing, both with and without its prioritisation.
[[nodiscard]] bool PreCheckEphemeralTx(const CTransaction& tx, const CFeeRate& dust_rate, CAmount base_fee,
                                       CAmount modified_fee, TxValidationState& state);

/// Each member must spend all the dust of its parents in the package and in the pool. The two outputs describe the
/// first that does not.
[[nodiscard]] bool CheckEphemeralSpends(const Package& package, const CFeeRate& dust_rate, const CTxMemPool& pool,
                                        TxValidationState& child_state, Wtxid& child_wtxid);
