/*
 * Builds a chain whose blocks split matured coinbases into coins for the payer, then moves the
 * payer's transactions into the mempool, out of it, or into a block on the tip. Refused
 * transactions and blocks that are not full end the run, so a timing never covers less work than
 * it claims.
 */
#include "bench/funded_node.h"

#include "bench/threads.h"
#include "consensus/weight.h"
#include "mempool/accept_result.h"
#include "mempool/mempool.h"
#include "mining/mining_options.h"
#include "util/check.h"
#include "validation/signals.h"

#include <stdexcept>

namespace {

constexpr size_t COINS_PER_FUNDING_BLOCK{10'000};
/// What a block may lack because its last transaction did not fit, or its signatures came out short.
constexpr int64_t FULL_BLOCK_SLACK{2000};

} // namespace

ChainOptions DaemonOptions()
{
    ChainOptions options;
    options.mempool.sanity_check_ratio = 0;
    // The thread that connects a block checks scripts too, so it is left out of the count.
    options.script_check_threads = VerifyingThreads() - 1;
    options.like_daemon = true;
    return options;
}

FundedNode::FundedNode(size_t coin_count) : ChainFixture{DaemonOptions()}
{
    // Rounds up to whole funding blocks: 10'000 coins take one block, while 10'001 take two and
    // give 20'000 coins.
    const size_t block_count{(coin_count + COINS_PER_FUNDING_BLOCK - 1) / COINS_PER_FUNDING_BLOCK};
    for (const CTransactionRef& coinbase : MatureCoinbases(static_cast<int>(block_count)))
        Mine({payer.Fund(*coinbase, COINS_PER_FUNDING_BLOCK)});
}

Elapsed FundedNode::Accept(std::span<const CTransactionRef> txs) const
{
    const Elapsed elapsed{Time([&] {
        for (const CTransactionRef& tx : txs) {
            LOCK(cs_main);
            const MempoolAcceptResult result{Chainman().ProcessTransaction(tx)};
            // The first refusal ends the loop, and the transactions taken before it stay in the
            // pool.
            if (!result.m_state.IsValid()) throw std::runtime_error{result.m_state.ToString()};
        }
    })};
    Signals().SyncWithValidationInterfaceQueue();
    return elapsed;
}

void FundedNode::Evict(std::span<const CTransactionRef> txs) const
{
    LOCK(cs_main);
    LOCK(Mempool().cs);
    for (const CTransactionRef& tx : txs)
        Mempool().RemoveTransactionAndDescendants(*tx, MemPoolRemovalReason::EXPIRY);
}

BlockRef FundedNode::BuildFullBlock(const std::vector<CTransactionRef>& txs)
{
    BlockRef block{std::make_shared<const CBlock>(BuildBlock(Tip(), txs))};
    Assert(IsFull(*block));
    return block;
}

bool IsFull(const CBlock& block)
{
    return GetBlockWeight(block) + FULL_BLOCK_SLACK >= int64_t{MAX_BLOCK_WEIGHT - DEFAULT_BLOCK_RESERVED_WEIGHT};
}
