/*
 * Keeps with each queued transaction a record of the connections that were given it, and derives
 * progress and staleness from those records. Add creates an entry, PickTxForNode appends a record
 * to the entry it chooses, and MarkReceived and NodeFinished find that record again by node id.
 * GetStale lists what has not come back, and TryReattempt then wants one more send of it. The
 * public methods take m_mutex themselves, so none of them may call another.
 */
#include "peer/private_broadcast.h"

#include <algorithm>

namespace {

/// How long we wait to see a transaction again: from when it was queued, or from its last acknowledgement.
constexpr auto UNACKNOWLEDGED_STALE_AGE{5min};
constexpr auto ACKNOWLEDGED_STALE_AGE{1min};

} // namespace

// A done entry stays until its wanted sends are made and their connections have ended: with a
// target of 3 and 2 records, PickTxForNode may still hand it out.
bool PrivateBroadcast::TxEntry::IsFinished() const
{
    return done && PendingSends() == 0 && std::ranges::all_of(records, &SendRecord::finished);
}

bool PrivateBroadcast::TxEntry::IsStale(NodeClock::time_point now) const
{
    const SendStats stats{Stats()};
    // Without an acknowledgement, a transaction queued 6 minutes ago is stale even if its last
    // send was a minute ago.
    if (stats.receptions == 0) return now - time_added > UNACKNOWLEDGED_STALE_AGE;
    return now - stats.last_received > ACKNOWLEDGED_STALE_AGE;
}

PrivateBroadcast::SendStats PrivateBroadcast::TxEntry::Stats() const
{
    SendStats stats{.sends = records.size()};
    for (const SendRecord& record : records) {
        stats.last_sent = std::max(stats.last_sent, record.peer.sent);
        if (!record.peer.received) continue;
        ++stats.receptions;
        stats.last_received = std::max(stats.last_received, *record.peer.received);
    }
    return stats;
}

// Scans the records of the entries and stops at the first match, which is enough because
// PickTxForNode refuses a node that has a record. The result refers into m_entries, so it must not
// outlive the lock.
std::optional<PrivateBroadcast::Send> PrivateBroadcast::FindSend(NodeId node)
{
    for (auto& [wtxid, entry] : m_entries) {
        const auto record{std::ranges::find(entry.records, node, &SendRecord::node)};
        if (record != entry.records.end()) return Send{entry, *record};
    }
    return std::nullopt;
}

PrivateBroadcast::TxEntry* PrivateBroadcast::FindEntry(const CTransactionRef& tx)
{
    const auto entry{m_entries.find(tx->GetWitnessHash())};
    return entry == m_entries.end() ? nullptr : &entry->second;
}

PrivateBroadcast::AddResult PrivateBroadcast::Add(const CTransactionRef& tx)
{
    LOCK(m_mutex);
    std::erase_if(m_entries, [](const auto& item) { return item.second.IsFinished(); });

    const TxEntry* const queued{FindEntry(tx)};
    // An entry with 1000 records is replaced below, which clears them and sets the target back to
    // 3. That does not grow the map, so the cap on transactions is tested only for new ones.
    if (queued && queued->records.size() < MAX_SENDS_PER_TX) return AddResult::AlreadyQueued;
    if (!queued && m_entries.size() >= MAX_TRANSACTIONS) return AddResult::QueueFull;
    m_entries.insert_or_assign(tx->GetWitnessHash(), TxEntry{tx});
    return AddResult::Added;
}

std::optional<size_t> PrivateBroadcast::Remove(const CTransactionRef& tx)
{
    LOCK(m_mutex);
    const auto removed{m_entries.extract(tx->GetWitnessHash())};
    if (!removed) return std::nullopt;
    return removed.mapped().PendingSends();
}

CTransactionRef PrivateBroadcast::PickTxForNode(NodeId node, const CService& address)
{
    LOCK(m_mutex);
    if (FindSend(node)) return nullptr;

    TxEntry* best{nullptr};
    SendStats best_stats;
    for (auto& [wtxid, entry] : m_entries) {
        if (entry.PendingSends() == 0) continue;
        // Sends are compared first, then receptions, then the two times, so 1 send beats 2
        // whatever the times. On a tie the entry found first stays, which is the one with the
        // lower witness hash.
        if (const SendStats stats{entry.Stats()}; !best || stats < best_stats) {
            best = &entry;
            best_stats = stats;
        }
    }
    if (!best) return nullptr;

    best->records.push_back({.node = node, .peer = {address, NodeClock::now(), std::nullopt}});
    return best->tx;
}

CTransactionRef PrivateBroadcast::GetTxForNode(NodeId node)
{
    LOCK(m_mutex);
    const auto send{FindSend(node)};
    return send ? send->entry.tx : nullptr;
}

void PrivateBroadcast::MarkReceived(NodeId node)
{
    LOCK(m_mutex);
    if (const auto send{FindSend(node)}) send->record.peer.received = NodeClock::now();
}

void PrivateBroadcast::NodeFinished(NodeId node)
{
    LOCK(m_mutex);
    if (const auto send{FindSend(node)}) send->record.finished = true;
}

bool PrivateBroadcast::HavePendingSends() const
{
    LOCK(m_mutex);
    return std::ranges::any_of(m_entries, [](const auto& item) { return item.second.PendingSends() > 0; });
}

bool PrivateBroadcast::MarkDone(const CTransactionRef& tx)
{
    LOCK(m_mutex);
    TxEntry* const entry{FindEntry(tx)};
    if (entry) entry->done = true;
    return entry != nullptr;
}

std::vector<CTransactionRef> PrivateBroadcast::GetStale() const
{
    LOCK(m_mutex);
    const NodeClock::time_point now{NodeClock::now()};
    std::vector<CTransactionRef> stale;
    for (const auto& [wtxid, entry] : m_entries) {
        if (entry.MayRetry() && entry.IsStale(now)) stale.push_back(entry.tx);
    }
    return stale;
}

bool PrivateBroadcast::TryReattempt(const CTransactionRef& tx)
{
    LOCK(m_mutex);
    TxEntry* const entry{FindEntry(tx)};
    // Tested again under the lock, since the entry may have changed after GetStale returned. A
    // target of 3 with 3 records becomes 4, which leaves one send for PickTxForNode to hand out.
    if (!entry || !entry->MayRetry() || entry->PendingSends() > 0) return false;
    ++entry->target;
    return true;
}

std::vector<PrivateBroadcastTxInfo> PrivateBroadcast::GetBroadcastInfo() const
{
    LOCK(m_mutex);
    std::vector<PrivateBroadcastTxInfo> infos;
    for (const auto& [wtxid, entry] : m_entries) {
        if (entry.done) continue;
        infos.push_back({entry.tx, entry.time_added, MAX_SENDS_PER_TX - entry.records.size(), {}});
        for (const SendRecord& record : entry.records)
            infos.back().peers.push_back(record.peer);
    }
    return infos;
}
