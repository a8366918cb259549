#pragma once

#include "primitives/hashers.h"
#include "primitives/transaction.h"

#include <cstddef>
#include <list>
#include <span>
#include <unordered_map>
#include <vector>

inline constexpr size_t MAX_DISCONNECTED_TX_BYTES{20'000'000};

/// The transactions of disconnected blocks, waiting for the new tip so that they can be offered to the mempool.
///
/// Blocks are disconnected from the top and each is queued backwards, so children stand before their parents. It takes
/// no lock, and must be empty when it is destroyed.
class DisconnectedBlockTransactions
{
public:
    explicit DisconnectedBlockTransactions(size_t memory_limit = MAX_DISCONNECTED_TX_BYTES)
        : m_memory_limit{memory_limit}
    {}
    DisconnectedBlockTransactions(const DisconnectedBlockTransactions&) = delete;
    DisconnectedBlockTransactions& operator=(const DisconnectedBlockTransactions&) = delete;
    ~DisconnectedBlockTransactions();

    /// Queues transactions that are not queued yet, and returns those that the memory limit pushes out at the front.
    /// The caller removes their descendants from the mempool.
    [[nodiscard]] std::vector<CTransactionRef> AddTransactionsFromBlock(std::span<const CTransactionRef> block_txs);
    /// Forgets what a newly connected block confirms.
    void removeForBlock(std::span<const CTransactionRef> block_txs);

    /// Empties the queue and returns what it held.
    std::list<CTransactionRef> take();
    void clear();

    size_t DynamicMemoryUsage() const;

private:
    using Queue = std::list<CTransactionRef>;

    void Erase(Queue::iterator position);

    size_t cachedInnerUsage{0};
    const size_t m_memory_limit;
    Queue queuedTx;
    std::unordered_map<Txid, Queue::iterator, SaltedTxidHasher> iters_by_txid;
};
