#pragma once

#include "kernel/mempool_events.h"
#include "kernel/mempool_options.h"
#include "mempool/entry.h"
#include "mempool/entry_index.h"
#include "mempool/graph/tx_graph.h"
#include "mempool/transaction_info.h"
#include "policy/fee_rate.h"
#include "primitives/transaction.h"
#include "util/fee_frac.h"
#include "util/sync.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

class CChain;
class CCoinsViewCache;
struct bilingual_str;

/// The unconfirmed transactions that the node would mine, all valid together on top of the active tip.
///
/// A transaction graph groups them into clusters and gives the mining order, whose far end is evicted first. The pool
/// adds the indexes, the accounts, the operator's fee deltas and the minimum fee. It validates nothing: transactions
/// come in through a `ChangeSet` that acceptance has checked.
///
/// `cs` is recursive and is taken after `cs_main`. Members that do not require it take it themselves. Whoever adds
/// transactions or moves the tip holds both, so holding both shows a pool that agrees with the chain.
class CTxMemPool
{
public:
    using Options = kernel::MemPoolOptions;
    /// A handle on an entry, valid until that is removed: that is, for as long as the caller holds `cs`.
    using txiter = const CTxMemPoolEntry*;
    using setEntries = std::set<txiter, entry_index::TxidOrder>;

    class ChangeSet;
    class ChunkWalk;

    /// Unusable options leave a message in `error`, and the pool is built all the same.
    CTxMemPool(const Options& options, bilingual_str& error);
    ~CTxMemPool();

    bool exists(const Txid& txid) const;
    bool exists(const Wtxid& wtxid) const;
    /// Null if absent.
    CTransactionRef get(const Txid& txid) const;
    CTransactionRef GetByWtxid(const Wtxid& wtxid) const;
    txiter GetEntry(const Txid& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    txiter GetEntry(const Wtxid& wtxid) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// The entries of those that are present.
    setEntries FindEntries(const std::set<Txid>& txids) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    bool isSpent(const COutPoint& outpoint) const;
    /// The transaction that spends `outpoint`, or null.
    const CTransaction* GetConflictTx(const COutPoint& outpoint) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Whether `tx` spends no transaction of the pool.
    bool HasNoInputsOf(const CTransaction& tx) const;

    /// Direct relatives, each once and by ascending txid. `entry` may be a staged one.
    std::vector<txiter> GetInPoolParents(const CTxMemPoolEntry& entry) const;
    std::vector<txiter> GetInPoolChildren(const CTxMemPoolEntry& entry) const;
    /// Without `entry`, which may be a staged one.
    setEntries CalculateMemPoolAncestors(const CTxMemPoolEntry& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Adds `entry` and all its descendants to the set.
    void CalculateDescendants(txiter entry, setEntries& descendants) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// These four count `entry` itself.
    size_t CountAncestors(const CTxMemPoolEntry& entry) const;
    size_t CountDescendants(const CTxMemPoolEntry& entry) const;
    AncestryTotals GetAncestorTotals(const CTxMemPoolEntry& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    AncestryTotals GetDescendantTotals(const CTxMemPoolEntry& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Whether the transaction is in the pool and another one spends it.
    bool HasDescendants(const Txid& txid) const;
    /// For an absent transaction both counts become 0 and the optional outputs are left alone.
    void GetTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& cluster_count,
                                size_t* ancestor_vsize = nullptr, CAmount* ancestor_fees = nullptr) const;

    /// The cluster of a transaction, in mining order; empty if it is absent.
    std::vector<txiter> GetClusterEntries(const Txid& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// The clusters of those present, each once; empty if they come to more than 500 transactions.
    std::vector<txiter> GatherClusters(std::span<const Txid> txids) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    size_t GetDistinctClusterCount(const setEntries& entries) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Whether `tx` could join the pool without making a cluster too large.
    bool CheckPolicyLimits(const CTransactionRef& tx);

    /// Mining order puts parents before their children.
    std::vector<txiter> EntriesInMiningOrder() const EXCLUSIVE_LOCKS_REQUIRED(cs);
    std::vector<MempoolEntryInfo> infoAll() const;
    /// Every entry, in no particular order, laid out for a quick scan of the witness hashes.
    std::span<const std::pair<Wtxid, txiter>> GetUnorderedEntries() const EXCLUSIVE_LOCKS_REQUIRED(cs)
    {
        return m_random_order;
    }
    /// Takes the `max_count` best transactions out of `wtxids` and returns them in mining order. Unless `max_count` is
    /// 0, it also drops the duplicates and those that have left the pool.
    std::vector<txiter> GatherForRelay(std::vector<Wtxid>& wtxids, size_t max_count) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /// The modified fee and the adjusted weight of the chunk that `entry` is mined in.
    FeePerWeight GetMainChunkFeerate(const CTxMemPoolEntry& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// The running sums of those two over all chunks in mining order, starting with (0, 0).
    std::vector<FeeFrac> GetFeerateDiagram() const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Appends the entries of the chunk that the `ChunkWalk` stands on, parents first, and returns its fee and size.
    /// Without a walk, or past its end, the result is empty.
    FeePerWeight GetBlockBuilderChunk(std::vector<txiter>& entries) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Whether the order of every cluster is known to be the best possible.
    bool IsOptimallyOrdered() const EXCLUSIVE_LOCKS_REQUIRED(cs);

    /// Treats a transaction, which need not have arrived yet, as if it paid `delta` more. Deltas add up.
    void PrioritiseTransaction(const Txid& txid, CAmount delta);
    /// By ascending txid.
    std::vector<PrioritisationInfo> GetPrioritisedTransactions() const;

    /// Removes what a connected block confirms and what it conflicts with, and returns the former. Listeners are told
    /// only of the latter: the caller reports the block's own.
    std::vector<RemovedMempoolTransactionInfo> removeForBlock(std::span<const CTransactionRef> block_txs)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// The descendants go even if `tx` itself is not in the pool.
    void RemoveTransactionAndDescendants(const CTransaction& tx, MemPoolRemovalReason reason)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Removes the entries that `must_go` picks, with their descendants. It must leave those that it keeps with lock
    /// points that are valid on `chain`.
    void removeForReorg(const CChain& chain, const std::function<bool(txiter)>& must_go) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Links transactions that came back from disconnected blocks to the children that they already had in the pool,
    /// and cuts down the clusters that this makes too large.
    void LinkReaddedTransactions(std::span<const Txid> txids) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Removes what entered before `time`, with its descendants, and returns how many went.
    size_t Expire(std::chrono::seconds time) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Evicts the worst chunks until the pool fits, raising the minimum fee above theirs. `freed_outpoints` receives
    /// what they spent from outside the pool.
    void TrimToSize(size_t size_limit, std::vector<COutPoint>* freed_outpoints = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /// The rate that a transaction must pay since evictions took place. Once a block has arrived it decays to zero,
    /// the faster the further the pool is below `size_limit`.
    CFeeRate GetMinFee(size_t size_limit) const;
    CFeeRate GetMinFee() const { return GetMinFee(m_opts.size_limit_bytes); }

    /// Marks one of our own transactions, if it is in the pool, as not yet requested by any peer.
    void AddUnbroadcastTx(const Txid& txid);
    /// `before_sent` says that no peer has requested it, and only changes the log line.
    void RemoveUnbroadcastTx(const Txid& txid, bool before_sent = false);
    bool IsUnbroadcastTx(const Txid& txid) const;
    std::set<Txid> GetUnbroadcastSet() const;

    size_t size() const;
    /// The sums of the virtual sizes and of the base fees.
    uint64_t GetTotalTxSize() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return totalTxSize; }
    CAmount GetTotalFee() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_total_fee; }
    /// The estimate in bytes that the size limit applies to.
    size_t DynamicMemoryUsage() const;

    /// The number that the next addition or removal will be reported with.
    uint64_t SequenceNumber() const EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_event_sequence; }
    uint64_t TakeSequenceNumber() EXCLUSIVE_LOCKS_REQUIRED(cs) { return m_event_sequence++; }
    /// A counter that moves whenever a new block template might differ. It needs no lock.
    uint32_t GetTransactionsUpdated() const { return m_transactions_updated; }
    void AddTransactionsUpdated(uint32_t count) { m_transactions_updated += count; }

    /// Whether start-up has finished with the pool's file. Until then the file must not be overwritten.
    bool GetLoadTried() const;
    void SetLoadTried(bool tried);

    /// As often as the options ask, checks the pool against itself and against the coins at the tip, which must not
    /// change meanwhile. Stops the process if an invariant is broken.
    void check(const CCoinsViewCache& active_coins, int spend_height) const;

    mutable RecursiveMutex cs{LockRank::MEMPOOL};
    const Options m_opts;

private:
    /// Commits the staging level, removes what `changes` replaces and takes over its new entries.
    void Apply(ChangeSet& changes) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Enters an entry of `mapTx` in the other indexes and in the totals.
    void AccountNewEntry(txiter entry) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Spends a bounded effort on the order of the clusters, and logs the message if that was not enough.
    void ImproveOrder(const char* unfinished_message) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /// The indexes beside `mapTx` that the caller of `RemoveSingleEntry` brings up to date itself.
    enum class KeptByCaller {
        NONE,
        /// `ForgetSpendsOfBlock` has taken the entry's inputs out of `mapNextTx` already.
        SPENDS,
        /// That, and `RebuildLookups` will fill `m_by_wtxid` and `m_by_age` anew once the caller's removals are over.
        /// Until then those two may hold handles of removed entries, and nothing may use them.
        SPENDS_AND_LOOKUPS,
    };
    /// The caller removes the entry's descendants too, or has removed its ancestors.
    void RemoveSingleEntry(txiter entry, MemPoolRemovalReason reason) EXCLUSIVE_LOCKS_REQUIRED(cs)
    {
        RemoveSingleEntry(mapTx.find(*entry), reason, KeptByCaller::NONE);
    }
    void RemoveSingleEntry(entry_index::ByTxid::const_iterator position, MemPoolRemovalReason reason, KeptByCaller kept)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Fills `m_by_wtxid` and `m_by_age` with the entries of `mapTx`. When a block takes nearly all of the pool, that
    /// is less work than to take each of its entries out of them.
    void RebuildLookups() EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Takes the entry's inputs out of `mapNextTx`.
    void ForgetSpends(const CTxMemPoolEntry& entry) EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// What `ForgetSpendsOfBlock` did for the transactions of a block.
    struct BlockSpends {
        /// The inputs of those that the pool holds are out of `mapNextTx`.
        bool forgotten{false};
        /// The pool's entry for each transaction in block order, the end of `mapTx` where it has none. Left empty
        /// unless removing them in that order takes each entry exactly at its turn, as when the pool has every
        /// transaction once.
        std::vector<entry_index::ByTxid::const_iterator> entries;
        /// How many of `entries` are in the pool.
        size_t held{0};
    };
    /// Does that for every transaction of the block that the pool holds, all at once. It does nothing if a
    /// transaction of the block that the pool lacks spends a coin that one it holds spends too, since in block order
    /// the former may have to find the latter in `mapNextTx` and remove it as a conflict.
    [[nodiscard]] BlockSpends ForgetSpendsOfBlock(std::span<const CTransactionRef> block_txs)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    void RemoveWithDescendants(std::span<const txiter> entries, MemPoolRemovalReason reason)
        EXCLUSIVE_LOCKS_REQUIRED(cs);
    void RemoveSpendersOfInputs(const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void DropFromRandomOrder(txiter entry) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void ClearFeeDelta(const Txid& txid) EXCLUSIVE_LOCKS_REQUIRED(cs) { mapDeltas.erase(txid); }
    void RaiseRollingMinimumFee(const CFeeRate& rate) EXCLUSIVE_LOCKS_REQUIRED(cs);

    /// The spender of each spent output of a transaction, by output index, so one may occur several times.
    std::vector<txiter> FindSpenders(const Txid& txid) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    /// Puts the `count` entries that are mined first at the front, in that order.
    void SortForMining(std::vector<txiter>& entries, size_t count) const EXCLUSIVE_LOCKS_REQUIRED(cs);

    void CheckLinks(const CTxMemPoolEntry& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    void CheckOrderAndDiagram(std::span<const txiter> entries) const EXCLUSIVE_LOCKS_REQUIRED(cs);
    void CheckTotals() const EXCLUSIVE_LOCKS_REQUIRED(cs);

    std::atomic<uint32_t> m_transactions_updated{0};
    uint64_t totalTxSize GUARDED_BY(cs){0};
    CAmount m_total_fee GUARDED_BY(cs){0};
    /// The heap use of the transactions themselves.
    uint64_t cachedInnerUsage GUARDED_BY(cs){0};
    uint64_t m_event_sequence GUARDED_BY(cs){1};
    bool m_load_attempted GUARDED_BY(cs){false};
    bool m_have_changeset GUARDED_BY(cs){false};

    /// Per 1000 virtual bytes. Reading it applies the decay.
    mutable double m_rolling_min_fee GUARDED_BY(cs){0};
    mutable int64_t m_last_rolling_fee_update GUARDED_BY(cs);
    bool m_block_since_fee_bump GUARDED_BY(cs){false};

    const std::unique_ptr<TxGraph> m_txgraph;
    mutable std::unique_ptr<TxGraph::BlockBuilder> m_builder GUARDED_BY(cs);

    entry_index::ByTxid mapTx GUARDED_BY(cs);
    entry_index::ByWtxid m_by_wtxid GUARDED_BY(cs);
    entry_index::ByAge m_by_age GUARDED_BY(cs);
    entry_index::BySpentOutPoint mapNextTx GUARDED_BY(cs);
    std::vector<std::pair<Wtxid, txiter>> m_random_order GUARDED_BY(cs);
    std::set<Txid> m_unbroadcast GUARDED_BY(cs);
    std::map<Txid, CAmount> mapDeltas GUARDED_BY(cs);
};

/// A walk over the chunks of the pool in mining order; `GetBlockBuilderChunk` reads the current one. It holds the
/// pool's lock. There can be one at a time, and the pool must not change while it lives.
class CTxMemPool::ChunkWalk
{
public:
    explicit ChunkWalk(const CTxMemPool& pool);
    ~ChunkWalk();

    /// Takes the current chunk and moves to the next.
    void Include();
    /// Passes over the current chunk, and all later ones of its cluster.
    void Skip();

private:
    const CTxMemPool& m_pool;
    const std::lock_guard<RecursiveMutex> m_lock;
};

/// Expires and trims the pool as its options ask, and drops from `coins_cache` what the evicted transactions spent.
/// The caller holds the lock that guards the cache.
void LimitMempoolSize(CTxMemPool& pool, CCoinsViewCache& coins_cache) EXCLUSIVE_LOCKS_REQUIRED(pool.cs);

/// The entry time before which a transaction has expired at `now`.
std::chrono::seconds ExpiryCutoff(const CTxMemPool::Options& options, int64_t now);
