/*
 * Builds the pool, takes in the entries of a change set, and keeps the operator's fee deltas, the
 * unbroadcast set and the memory estimate. `Apply` commits the graph's staging level, removes what
 * is replaced, then moves the new entries into `mapTx`, where `AccountNewEntry` adds them to the
 * other indexes and the totals. A bounded round of graph work follows. Fee deltas live in
 * `mapDeltas`, apart from the entries, so that one can be set before its transaction arrives.
 */
#include "mempool/mempool.h"

#include "consensus/limits.h"
#include "logging/log.h"
#include "mempool/change_set.h"
#include "mempool/saturation.h"
#include "support/memory_usage.h"
#include "util/check.h"
#include "util/format.h"
#include "util/money_text.h"
#include "util/overflow.h"
#include "util/time.h"
#include "util/translation.h"

#include <algorithm>

namespace {

constexpr int32_t MAX_SANITY_CHECK_RATIO{1'000'000};

/// The pool must have this many bytes for each virtual byte of the largest cluster.
constexpr int64_t MIN_BYTES_PER_CLUSTER_VBYTE{40};

/// What the graph may spend on one cluster when an answer needs its order, and on all of them after a change.
constexpr uint64_t ACCEPTABLE_ORDER_COST{75'000};
constexpr uint64_t POST_CHANGE_WORK{5 * ACCEPTABLE_ORDER_COST};

/// What the memory estimate charges for the nodes of the indexes.
constexpr size_t ENTRY_USAGE{224};
constexpr size_t SPENT_OUTPOINT_USAGE{64};
constexpr size_t FEE_DELTA_USAGE{96};

// A failed check only fills `error`. The options are returned all the same, so the caller has to
// look at the message.
CTxMemPool::Options CheckOptions(CTxMemPool::Options options, bilingual_str& error)
{
    const auto least_bytes{Saturate<int64_t>(WideInt{options.cluster_vsize_limit} * MIN_BYTES_PER_CLUSTER_VBYTE)};
    // With a cluster limit of 100,000 vbytes the pool needs 4,000,000 bytes. A limit of 0 passes
    // whatever the cluster limit is.
    if (options.size_limit_bytes < 0 || (options.size_limit_bytes != 0 && options.size_limit_bytes < least_bytes)) {
        error = strprintf(Translate("-maxmempool must be at least %d MB"),
                          CeilDiv(std::max<int64_t>(least_bytes, 0), BYTES_PER_MEMPOOL_MB));
    }
    options.sanity_check_ratio = std::clamp(options.sanity_check_ratio, 0, MAX_SANITY_CHECK_RATIO);
    return options;
}

std::unique_ptr<TxGraph> MakeGraph(const CTxMemPool::Options& options)
{
    // The graph measures size in weight, so 100,000 vbytes become 400,000.
    const auto max_weight{Saturate<int64_t>(WideInt{options.cluster_vsize_limit} * WITNESS_SCALE_FACTOR)};
    return MakeTxGraph(
        options.cluster_count_limit, static_cast<uint64_t>(max_weight), ACCEPTABLE_ORDER_COST,
        [](const TxGraph::Ref& a, const TxGraph::Ref& b) { return EntryOf(&a)->GetTxid() <=> EntryOf(&b)->GetTxid(); });
}

} // namespace

// `MakeGraph` reads the checked `m_opts`, so that member must stay declared before `m_txgraph`.
CTxMemPool::CTxMemPool(const Options& options, bilingual_str& error)
    : m_opts{CheckOptions(options, error)}, m_last_rolling_fee_update{GetTimeSeconds()}, m_txgraph{MakeGraph(m_opts)}
{}

CTxMemPool::~CTxMemPool() = default;

void CTxMemPool::Apply(ChangeSet& changes)
{
    m_txgraph->CommitStaging();
    // Replaced entries go before new ones come in, because both may spend the same outpoint and
    // `mapNextTx` records one spender for each. Emptying the list leaves `changes` without handles
    // on removed entries.
    for (const txiter entry : std::exchange(changes.m_staged_removals, {}))
        RemoveSingleEntry(entry, MemPoolRemovalReason::REPLACED);
    for (const txiter entry : changes.m_staged_order) {
        // Moving the set node leaves the entry at its address, so `entry` and the graph's handle
        // stay valid.
        const bool inserted{mapTx.insert(changes.m_staged.extract(*entry)).inserted};
        Assert(inserted);
        AccountNewEntry(entry);
    }
    ImproveOrder("Mempool in non-optimal ordering after addition(s).");
}

void CTxMemPool::AccountNewEntry(txiter entry)
{
    m_by_wtxid.insert(entry);
    m_by_age.insert(entry);
    // The keys point into the transaction itself, so they must leave `mapNextTx` before the entry
    // is destroyed.
    for (const CTxIn& input : entry->GetTx().vin)
        mapNextTx.emplace(&input.prevout, entry);
    // Taken before the append, the size is the slot that the entry is about to get: 2 for the
    // third one.
    entry->m_random_index = m_random_order.size();
    m_random_order.emplace_back(entry->GetWtxid(), entry);

    cachedInnerUsage += entry->DynamicMemoryUsage();
    totalTxSize += entry->GetTxSize();
    m_total_fee += entry->GetFee();
    ++m_transactions_updated;
}

void CTxMemPool::ImproveOrder(const char* unfinished_message)
{
    if (!m_txgraph->DoWork(POST_CHANGE_WORK)) LogDebug(QZLog::MEMPOOL, "%s", unfinished_message);
}

// Stages `tx` in a temporary change set that is never applied. A zero fee will do, as the graph
// limits clusters by count and size.
bool CTxMemPool::CheckPolicyLimits(const CTransactionRef& tx)
{
    ChangeSet changes{*this};
    changes.StageNewEntry(tx, /*fee=*/0, /*time=*/0, /*entry_height=*/0, /*entry_sequence=*/0,
                          /*spends_coinbase=*/false, /*sigop_cost=*/0, LockPoints{});
    return changes.FitsClusterLimits();
}

void CTxMemPool::PrioritiseTransaction(const Txid& txid, CAmount delta)
{
    LOCK(cs);
    const txiter entry{GetEntry(txid)};
    if (entry) {
        entry->UpdateModifiedFee(delta);
        // The graph needs the fees of a cluster to sum without overflow, hence the bounded fee,
        // read after the update.
        m_txgraph->SetTransactionFee(*entry, entry->GetBoundedFee());
        ++m_transactions_updated;
    }

    CAmount& total{mapDeltas[txid]};
    total = SaturatingAdd(total, delta);
    const char* const negation{entry ? "" : "not "};
    // Deltas of +500 and -500 cancel out, and the record is erased, so the map keeps no zero
    // totals. `total` refers into that record and must not be used afterwards.
    if (total == 0) {
        ClearFeeDelta(txid);
        LogInfo("PrioritiseTransaction: %s (%sin mempool) delta cleared\n", txid.ToString(), negation);
    } else {
        LogInfo("PrioritiseTransaction: %s (%sin mempool) fee += %s, new delta=%s\n", txid.ToString(), negation,
                FormatAmount(delta), FormatAmount(total));
    }
}

std::vector<PrioritisationInfo> CTxMemPool::GetPrioritisedTransactions() const
{
    LOCK(cs);
    std::vector<PrioritisationInfo> result;
    result.reserve(mapDeltas.size());
    for (const auto& [txid, delta] : mapDeltas) {
        const txiter entry{GetEntry(txid)};
        result.push_back({.in_mempool = entry != nullptr,
                          .delta = delta,
                          .modified_fee = entry ? std::optional{entry->GetModifiedFee()} : std::nullopt,
                          .txid = txid});
    }
    return result;
}

void CTxMemPool::AddUnbroadcastTx(const Txid& txid)
{
    LOCK(cs);
    // `exists` locks `cs` again, which works because the mutex is recursive. Holding it throughout
    // keeps the transaction from leaving between the test and the insertion.
    if (exists(txid)) m_unbroadcast.insert(txid);
}

void CTxMemPool::RemoveUnbroadcastTx(const Txid& txid, bool before_sent)
{
    LOCK(cs);
    if (m_unbroadcast.erase(txid) == 0) return;
    LogDebug(QZLog::MEMPOOL, "Removed %s from set of unbroadcast txns%s", txid.ToString(),
             before_sent ? " before confirmation that txn was sent out" : "");
}

bool CTxMemPool::IsUnbroadcastTx(const Txid& txid) const
{
    LOCK(cs);
    return m_unbroadcast.contains(txid);
}

std::set<Txid> CTxMemPool::GetUnbroadcastSet() const
{
    LOCK(cs);
    // Returns a copy, which the caller can walk without the lock.
    return m_unbroadcast;
}

size_t CTxMemPool::size() const
{
    LOCK(cs);
    return mapTx.size();
}

size_t CTxMemPool::DynamicMemoryUsage() const
{
    LOCK(cs);
    // For 1,000 entries, 2,000 spent outpoints and 10 deltas the first three terms give 224,000 +
    // 128,000 + 960 = 352,960 bytes. The graph adds its main level only, so staged changes do not
    // count.
    return ENTRY_USAGE * mapTx.size() + SPENT_OUTPOINT_USAGE * mapNextTx.size() + FEE_DELTA_USAGE * mapDeltas.size() +
           memusage::DynamicUsage(m_random_order) + cachedInnerUsage + m_txgraph->GetMainMemoryUsage();
}

bool CTxMemPool::GetLoadTried() const
{
    LOCK(cs);
    return m_load_attempted;
}

void CTxMemPool::SetLoadTried(bool tried)
{
    LOCK(cs);
    m_load_attempted = tried;
}
