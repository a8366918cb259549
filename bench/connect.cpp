/*
 * Times how long a node takes to make a stored full block its tip, against checking the block's
 * signatures alone or against a node that has not seen the transactions before. Each run draws
 * fresh payments from one payer and leaves the chain a block longer, so later runs build on the
 * blocks of earlier ones.
 */
#include "bench/funded_node.h"
#include "bench/ratio.h"
#include "bench/signatures.h"
#include "mempool/mempool.h"
#include "util/check.h"
#include "validation/signals.h"

namespace {

/// Stores a full block of these transactions, and returns the time that it then takes to make it the tip.
Elapsed Connect(FundedNode& node, const std::vector<CTransactionRef>& txs)
{
    const BlockRef block{node.BuildFullBlock(txs)};
    BlockValidationState state;
    WITH_LOCK(cs_main, node.Chainman().AcceptBlock(block, state, /*entry=*/nullptr, /*requested=*/true,
                                                   /*position=*/nullptr, /*new_block=*/nullptr,
                                                   /*min_work_proven=*/true));
    const Elapsed elapsed{Time([&] { node.Chainman().ActiveChainstate().ActivateBestChain(state, block); })};
    // Events queued by the new tip are drained after the clock stops, so that they do not run into
    // the next measurement.
    node.Signals().SyncWithValidationInterfaceQueue();
    Assert(node.Tip().GetBlockHash() == block->GetHash() && node.Mempool().size() == 0);
    return elapsed;
}

void ConnectVsSignatures(benchmark::State& state)
{
    FundedNode node{COINS_FOR_FULL_BLOCKS};
    MeasureRatio(state, [&] {
        const Payments payments{node.payer.FillBlock()};
        return Sides{TimeSignaturesInParallel(payments.signatures), Connect(node, payments.txs)};
    });
}

void ConnectWarmVsCold(benchmark::State& state)
{
    FundedNode warm{COINS_FOR_FULL_BLOCKS};
    FundedNode cold{COINS_FOR_FULL_BLOCKS};
    MeasureRatio(state, [&] {
        const Payments payments{warm.payer.FillBlock()};
        warm.Accept(payments.txs);
        // The cold node's payer is never asked for payments. Its chain must get each of these
        // blocks too, or it would lack the coins that the warm node's payer spends next.
        return Sides{Connect(warm, payments.txs), Connect(cold, payments.txs)};
    });
}

} // namespace

MEASUREMENT(ConnectVsSignatures, "connect_vs_signatures", 15);
MEASUREMENT(ConnectWarmVsCold, "connect_warm_vs_cold", 15);
