#pragma once

#include "consensus/limits.h"
#include "primitives/block.h"
#include "primitives/transaction.h"

#include <cstdint>

/// Witness bytes weigh 1 and all others `WITNESS_SCALE_FACTOR`.
int32_t GetTransactionWeight(const CTransaction& tx);

/// A merged-mining proof weighs as non-witness data throughout, its coinbase's witness included.
int64_t GetBlockWeight(const CBlock& block);

/// What `input` adds to a transaction that has witnesses.
int64_t GetTransactionInputWeight(const CTxIn& input);
