/*
 * Holds a queue in arrival order, an index from txid to queue position, and a running sum of
 * transaction memory, which every change must keep in step. Blocks enter at the back, and the
 * memory limit evicts from the front.
 */
#include "mempool/disconnected_transactions.h"

#include "mempool/entry.h"
#include "primitives/transaction_memory.h"
#include "support/memory_usage.h"
#include "util/check.h"

#include <utility>

namespace {

constexpr size_t QUEUE_NODE_USAGE{48};
constexpr size_t INDEX_NODE_USAGE{64};

} // namespace

DisconnectedBlockTransactions::~DisconnectedBlockTransactions()
{
    Assert(queuedTx.empty());
    Assert(iters_by_txid.empty());
    Assert(cachedInnerUsage == 0);
}

std::vector<CTransactionRef>
DisconnectedBlockTransactions::AddTransactionsFromBlock(std::span<const CTransactionRef> block_txs)
{
    iters_by_txid.reserve(iters_by_txid.size() + block_txs.size());
    for (auto tx{block_txs.rbegin()}; tx != block_txs.rend(); ++tx) {
        const bool inserted{iters_by_txid.emplace((*tx)->GetHash(), queuedTx.insert(queuedTx.end(), *tx)).second};
        Assert(inserted);
        cachedInnerUsage += TransactionMemoryUsage(**tx);
    }

    std::vector<CTransactionRef> evicted;
    // The limit is applied once the whole block is queued, so even transactions of that block can
    // be evicted when the limit is small.
    while (!queuedTx.empty() && DynamicMemoryUsage() > m_memory_limit) {
        evicted.push_back(queuedTx.front());
        Erase(queuedTx.begin());
    }
    return evicted;
}

void DisconnectedBlockTransactions::removeForBlock(std::span<const CTransactionRef> block_txs)
{
    if (queuedTx.empty()) return;
    for (const CTransactionRef& tx : block_txs) {
        if (const auto found{iters_by_txid.find(tx->GetHash())}; found != iters_by_txid.end()) Erase(found->second);
    }
}

std::list<CTransactionRef> DisconnectedBlockTransactions::take()
{
    Queue taken{std::move(queuedTx)};
    // A list that was moved from has no guaranteed content, and the index now points into `taken`,
    // so both are reset.
    clear();
    return taken;
}

void DisconnectedBlockTransactions::clear()
{
    cachedInnerUsage = 0;
    iters_by_txid.clear();
    queuedTx.clear();
}

size_t DisconnectedBlockTransactions::DynamicMemoryUsage() const
{
    return cachedInnerUsage + QUEUE_NODE_USAGE * queuedTx.size() + INDEX_NODE_USAGE * iters_by_txid.size() +
           memusage::BucketUsage(iters_by_txid);
}

void DisconnectedBlockTransactions::Erase(Queue::iterator position)
{
    cachedInnerUsage -= TransactionMemoryUsage(**position);
    // The hash is read through the queue, so the queue node must go last. `position` is a copy and
    // outlives the index node it came from.
    iters_by_txid.erase((*position)->GetHash());
    queuedTx.erase(position);
}
