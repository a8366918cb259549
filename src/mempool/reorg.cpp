#include "consensus/limits.h"
#include "consensus/tx_verify.h"
#include "mempool/accept.h"
#include "mempool/coins_view.h"
#include "mempool/disconnected_transactions.h"
#include "mempool/mempool.h"
#include "util/check.h"
#include "util/time.h"
#include "validation/chainstate.h"

namespace {

/// Offers a transaction of a disconnected block to the pool.
bool Readmit(Chainstate& chainstate, const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (tx->IsCoinBase()) return false;
    const auto result{
        AcceptToMemoryPool(chainstate, tx, GetTimeSeconds(), /*bypass_limits=*/true, /*test_accept=*/false)};
    return result.m_result_type == MempoolAcceptResult::ResultType::VALID;
}

/// Whether the relative locks of `entry` have run out. If the block that its lock points rest on has left the chain,
/// they are worked out anew.
bool RecheckLockPoints(const CTxMemPoolEntry& entry, const CChain& chain, const CTxMemPool& pool,
                       CCoinsViewCache& tip_coins)
{
    if (TestLockPointValidity(chain, entry.GetLockPoints())) {
        return SequenceLocksMetAtTip(chain.Tip(), entry.GetLockPoints());
    }
    const CCoinsViewMemPool coins{&tip_coins, pool};
    const std::optional<LockPoints> lock_points{CalculateLockPointsAtTip(chain.Tip(), coins, entry.GetTx())};
    if (!lock_points || !SequenceLocksMetAtTip(chain.Tip(), *lock_points)) return false;
    entry.UpdateLockPoints(*lock_points);
    return true;
}

bool SpendsImmatureCoinbase(const CTxMemPoolEntry& entry, int spend_height, const CTxMemPool& pool,
                            const CCoinsViewCache& tip_coins)
{
    if (!entry.GetSpendsCoinbase()) return false;
    for (const CTxIn& input : entry.GetTx().vin) {
        if (pool.exists(input.prevout.hash)) continue;
        const Coin& coin{tip_coins.AccessCoin(input.prevout)};
        Assert(!coin.IsSpent());
        if (coin.IsCoinBase() && spend_height - static_cast<int>(coin.nHeight) < COINBASE_MATURITY) return true;
    }
    return false;
}

} // namespace

void Chainstate::MaybeUpdateMempoolForReorg(DisconnectedBlockTransactions& disconnected, bool add_to_mempool)
{
    if (!m_mempool) return;
    CTxMemPool& pool{*m_mempool};
    LOCK(pool.cs);

    // A chain that could not connect even its first block has no coins, and so nothing to take back or to recheck.
    const bool has_tip{m_chain.Tip() != nullptr};
    // The queue has children first.
    const std::list<CTransactionRef> queue{disconnected.take()};
    std::vector<Txid> readmitted;
    for (auto tx{queue.rbegin()}; tx != queue.rend(); ++tx) {
        if (add_to_mempool && has_tip && Readmit(*this, *tx)) {
            readmitted.push_back((*tx)->GetHash());
        } else {
            pool.RemoveTransactionAndDescendants(**tx, MemPoolRemovalReason::REORG);
        }
    }
    pool.LinkReaddedTransactions(readmitted);
    if (!has_tip) return;

    const CBlockIndex& tip{*m_chain.Tip()};
    CCoinsViewCache& coins{CoinsTip()};
    pool.removeForReorg(m_chain, [&](CTxMemPool::txiter entry) {
        return !ContextualCheckTransactionFinality(tip, entry->GetTx()) ||
               !RecheckLockPoints(*entry, m_chain, pool, coins) ||
               SpendsImmatureCoinbase(*entry, tip.nHeight + 1, pool, coins);
    });
    LimitMempoolSize(pool, coins);
}
