#pragma once

#include "bench/payer.h"
#include "bench/ratio.h"
#include "unit/support/chain_fixture.h"

#include <cstddef>
#include <span>
#include <vector>

/// A daemon's verifying threads and validation caches, without the consistency checks of tests.
ChainOptions DaemonOptions();

/// More coins than one full block spends.
inline constexpr size_t COINS_FOR_FULL_BLOCKS{10'000};

/// A chain with a daemon's settings and no consistency checks, and a payer with coins in it. Nodes that are given the
/// same calls have the same chain.
class FundedNode : public ChainFixture
{
public:
    explicit FundedNode(size_t coin_count);

    /// Offers transactions to the mempool, which must take them all, and returns how long that took.
    Elapsed Accept(std::span<const CTransactionRef> txs) const;
    /// Takes transactions out of the mempool again.
    void Evict(std::span<const CTransactionRef> txs) const;

    /// A block of these transactions on the tip, which they must fill.
    BlockRef BuildFullBlock(const std::vector<CTransactionRef>& txs);

    Payer payer;
};

/// Whether no more than the room for a miner's coinbase is left.
bool IsFull(const CBlock& block);
