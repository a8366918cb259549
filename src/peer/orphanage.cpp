/*
 * Stores orphan transactions together with the peers that announced them, and evicts from the
 * peers that take more than their share. m_orphans owns the transactions; the outpoint index, the
 * per-peer records and the running totals are derived from it and must change in step with it.
 * Announcements enter through RecordAnnouncement and leave through RemoveAnnouncement, which drops
 * an orphan along with its last announcer. After a change, LimitOrphans restores the limits.
 * AddChildrenToWorkSet assigns an orphan to one of its announcers, and TakeTxToReconsider later
 * hands it out for that peer.
 */
#include "peer/orphanage.h"

#include "consensus/weight.h"
#include "logging/log.h"
#include "policy/policy.h"
#include "primitives/block.h"
#include "util/random.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <queue>

namespace node {
namespace {

/// Removing an orphan takes a lookup for each input, so many inputs count as much as a further announcement.
constexpr size_t INPUTS_PER_LATENCY_POINT{10};

bool Spends(const CTransaction& child, const Txid& parent)
{
    // Only the txid is compared, so spending any output of the parent counts.
    return std::ranges::any_of(child.vin, [&](const CTxIn& input) { return input.prevout.hash == parent; });
}

void LogNewAnnouncer(NodeId peer, const CTransaction& tx)
{
    LogDebug(QZLog::TXPACKAGES, "added peer=%d as announcer of orphan tx %s (wtxid=%s)\n", peer,
             tx.GetHash().ToString(), tx.GetWitnessHash().ToString());
}

} // namespace

uint32_t TxOrphanage::Orphan::InputScore() const
{
    // Rounds down: 9 inputs score 0 and 25 score 2.
    return tx->vin.size() / INPUTS_PER_LATENCY_POINT;
}

void TxOrphanage::PeerOrphanageInfo::Add(Orphan& orphan, NodeId peer)
{
    // Each announcer is charged in full, even for an orphan that others announced too. One with 25
    // inputs adds its weight and 1 + 2 = 3 points. RemoveAnnouncement has to subtract the same
    // amounts.
    m_usage += orphan.weight;
    m_latency_score += 1 + orphan.InputScore();
    m_announcements.emplace(orphan.PlaceAt(peer), &orphan);
}

TxOrphanage::TxOrphanage(uint32_t global_latency_limit, int64_t peer_usage_reserve)
    : m_global_latency_limit{global_latency_limit}, m_peer_usage_reserve{peer_usage_reserve}
{}

const TxOrphanage::PeerOrphanageInfo& TxOrphanage::InfoOf(NodeId peer) const
{
    // Stands in for a peer without announcements, so that readers need no special case. Creating a
    // record instead would raise the count in SharingPeers.
    static const PeerOrphanageInfo nothing;
    const auto info{m_peer_orphanage_info.find(peer)};
    return info == m_peer_orphanage_info.end() ? nothing : info->second;
}

// True only if the transaction was not stored before; a further announcer of a known orphan is
// recorded, yet yields false. The limits are applied before returning, so even after true the
// orphan may already be gone.
bool TxOrphanage::AddTx(const CTransactionRef& tx, NodeId peer)
{
    const int64_t weight{GetTransactionWeight(*tx)};
    if (weight > MAX_STANDARD_TX_WEIGHT) {
        LogDebug(QZLog::TXPACKAGES, "ignoring large orphan tx (size: %u, txid: %s, wtxid: %s)\n", weight,
                 tx->GetHash().ToString(), tx->GetWitnessHash().ToString());
        return false;
    }

    // The key is the wtxid, so the same transaction with another witness is a separate orphan.
    const auto [position, brand_new]{m_orphans.try_emplace(tx->GetWitnessHash(), Orphan{tx, weight})};
    // Fails only when this peer has announced this orphan before. A new entry has no announcers
    // yet, so it is never left behind without one.
    if (!RecordAnnouncement(position->second, peer)) return false;
    if (brand_new) {
        IndexOrphan(position->second);
    } else {
        LogNewAnnouncer(peer, *tx);
    }
    LimitOrphans();
    return brand_new;
}

bool TxOrphanage::AddAnnouncer(const Wtxid& wtxid, NodeId peer)
{
    const auto position{m_orphans.find(wtxid)};
    if (position == m_orphans.end() || !RecordAnnouncement(position->second, peer)) return false;
    LogNewAnnouncer(peer, *position->second.tx);
    LimitOrphans();
    return true;
}

bool TxOrphanage::RecordAnnouncement(Orphan& orphan, NodeId peer)
{
    // A repeated announcement keeps its first sequence number, and with it its age. Numbers are
    // used up only on success, and no two announcements share one.
    if (!orphan.announcers.emplace(peer, m_next_sequence).second) return false;
    ++m_next_sequence;
    ++m_announcement_count;
    m_peer_orphanage_info[peer].Add(orphan, peer);
    return true;
}

// Runs once for each stored orphan, not for each announcement, so these totals count an orphan of
// several peers once.
void TxOrphanage::IndexOrphan(const Orphan& orphan)
{
    const CTransaction& tx{*orphan.tx};
    for (const CTxIn& input : tx.vin)
        m_outpoint_to_orphan_wtxids[input.prevout].insert(tx.GetWitnessHash());
    m_unique_orphan_usage += orphan.weight;
    m_unique_rounded_input_scores += orphan.InputScore();
    LogDebug(QZLog::TXPACKAGES, "stored orphan tx %s (wtxid=%s), weight: %u (mapsz %u outsz %u)\n",
             tx.GetHash().ToString(), tx.GetWitnessHash().ToString(), orphan.weight, m_announcement_count,
             m_outpoint_to_orphan_wtxids.size());
}

void TxOrphanage::EraseOrphan(const Orphan& orphan)
{
    // A copy, since erasing the entry from m_orphans destroys the orphan that `orphan` refers to.
    const Wtxid wtxid{orphan.tx->GetWitnessHash()};
    for (const CTxIn& input : orphan.tx->vin) {
        const auto spenders{m_outpoint_to_orphan_wtxids.find(input.prevout)};
        // An orphan has not been validated, and may name an outpoint twice.
        if (spenders == m_outpoint_to_orphan_wtxids.end()) continue;
        spenders->second.erase(wtxid);
        if (spenders->second.empty()) m_outpoint_to_orphan_wtxids.erase(spenders);
    }
    m_unique_orphan_usage -= orphan.weight;
    m_unique_rounded_input_scores -= orphan.InputScore();
    m_orphans.erase(wtxid);
}

void TxOrphanage::RemoveAnnouncement(Orphan& orphan, NodeId peer)
{
    PeerOrphanageInfo& info{m_peer_orphanage_info.at(peer)};
    info.m_usage -= orphan.weight;
    info.m_latency_score -= 1 + orphan.InputScore();
    // PlaceAt depends on the worker and on the announcer's sequence number, so this lookup has to
    // come before both are erased below.
    info.m_announcements.erase(orphan.PlaceAt(peer));
    // SharingPeers counts these records, so an empty one would keep the usage limit too high.
    if (info.m_announcements.empty()) m_peer_orphanage_info.erase(peer);

    --m_announcement_count;
    if (orphan.worker == peer) orphan.worker.reset();
    orphan.announcers.erase(peer);
    // Once this has run, the caller's reference to the orphan is dangling.
    if (orphan.announcers.empty()) EraseOrphan(orphan);
}

// The peer must have an announcement. Places outside the work set sort first, so orphans waiting
// to be reconsidered are the last to go.
void TxOrphanage::RemoveOldestAnnouncement(NodeId peer)
{
    RemoveAnnouncement(*InfoOf(peer).m_announcements.begin()->second, peer);
}

bool TxOrphanage::EraseTxInternal(const Wtxid& wtxid)
{
    const auto position{m_orphans.find(wtxid)};
    if (position == m_orphans.end()) return false;

    Orphan& orphan{position->second};
    // Taken beforehand, because the last removal destroys the orphan and the loop condition must
    // not look at it again.
    const size_t count{orphan.announcers.size()};
    LogDebug(QZLog::TXPACKAGES, "removed orphan tx %s (wtxid=%s) (%u announcements)\n", orphan.tx->GetHash().ToString(),
             wtxid.ToString(), count);
    for (size_t removed{0}; removed < count; ++removed)
        RemoveAnnouncement(orphan, orphan.announcers.begin()->first);
    return true;
}

bool TxOrphanage::RemoveTx(const Wtxid& wtxid)
{
    const bool removed{EraseTxInternal(wtxid)};
    // A peer that has lost its last announcement no longer adds to the usage limit.
    LimitOrphans();
    return removed;
}

void TxOrphanage::EraseForPeer(NodeId peer)
{
    const size_t count{AnnouncementCountOfPeer(peer)};
    if (count == 0) return;
    for (size_t removed{0}; removed < count; ++removed)
        RemoveOldestAnnouncement(peer);
    LogDebug(QZLog::TXPACKAGES, "Erased %d orphan transaction(s) from peer=%d\n", count, peer);
    LimitOrphans();
}

void TxOrphanage::EraseForBlock(const CBlock& block)
{
    if (m_orphans.empty()) return;

    // Collected first, since erasing changes the index that is read here. As a set it also holds
    // an orphan once, however many of its inputs the block spends.
    std::set<Wtxid> obsolete;
    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxIn& input : tx->vin) {
            const auto spenders{m_outpoint_to_orphan_wtxids.find(input.prevout)};
            if (spenders == m_outpoint_to_orphan_wtxids.end()) continue;
            obsolete.insert(spenders->second.begin(), spenders->second.end());
        }
    }
    if (obsolete.empty()) return;

    for (const Wtxid& wtxid : obsolete)
        EraseTxInternal(wtxid);
    LogDebug(QZLog::TXPACKAGES, "Erased %d orphan transaction(s) included or conflicted by block\n", obsolete.size());
    LimitOrphans();
}

CTransactionRef TxOrphanage::LookupTx(const Wtxid& wtxid) const
{
    const auto position{m_orphans.find(wtxid)};
    return position == m_orphans.end() ? nullptr : position->second.tx;
}

bool TxOrphanage::ContainsTxFromPeer(const Wtxid& wtxid, NodeId peer) const
{
    const auto position{m_orphans.find(wtxid)};
    return position != m_orphans.end() && position->second.announcers.contains(peer);
}

std::vector<CTransactionRef> TxOrphanage::ChildrenFromPeer(const CTransactionRef& parent, NodeId peer) const
{
    std::vector<CTransactionRef> children;
    for (const auto& [place, orphan] : InfoOf(peer).m_announcements) {
        if (Spends(*orphan->tx, parent->GetHash())) children.push_back(orphan->tx);
    }
    // Newest first, but with the work set ahead of the rest: sequences 5 and 9 outside it and 7
    // inside are walked as 5, 9, 7 and returned as 7, 9, 5.
    std::ranges::reverse(children);
    return children;
}

std::vector<OrphanEntry> TxOrphanage::ListOrphans() const
{
    std::vector<OrphanEntry> entries;
    entries.reserve(m_orphans.size());
    for (const auto& [wtxid, orphan] : m_orphans) {
        entries.push_back({orphan.tx, {}});
        for (const auto& [peer, sequence] : orphan.announcers)
            entries.back().m_announcers.insert(peer);
    }
    return entries;
}

void TxOrphanage::SetInWorkSet(Orphan& orphan, NodeId peer, bool in_workset)
{
    auto& announcements{m_peer_orphanage_info.at(peer).m_announcements};
    // Membership in the work set is part of the sort key. The entry must be erased under its old
    // place before the worker changes, and then inserted under the new one.
    announcements.erase(orphan.PlaceAt(peer));
    orphan.worker = in_workset ? std::optional{peer} : std::nullopt;
    announcements.emplace(orphan.PlaceAt(peer), &orphan);
}

std::vector<std::pair<Wtxid, NodeId>> TxOrphanage::AddChildrenToWorkSet(const CTransaction& tx,
                                                                        FastRandomContext& random)
{
    std::vector<std::pair<Wtxid, NodeId>> assigned;
    if (m_orphans.empty()) return assigned;

    for (uint32_t index{0}; index < tx.vout.size(); ++index) {
        const auto spenders{m_outpoint_to_orphan_wtxids.find(COutPoint{tx.GetHash(), index})};
        if (spenders == m_outpoint_to_orphan_wtxids.end()) continue;

        for (const Wtxid& wtxid : spenders->second) {
            Orphan& orphan{m_orphans.at(wtxid)};
            // An orphan has one worker at a time, so one that spends several outputs of `tx` is
            // assigned once.
            if (orphan.worker) continue;
            // A peer that could count on being chosen could hold the orphan back by disconnecting.
            const auto choice{random.UniformBelow(std::ssize(orphan.announcers))};
            const NodeId peer{std::next(orphan.announcers.begin(), choice)->first};
            SetInWorkSet(orphan, peer, true);
            assigned.emplace_back(wtxid, peer);
            LogDebug(QZLog::TXPACKAGES, "added %s (wtxid=%s) to peer %d workset\n", orphan.tx->GetHash().ToString(),
                     wtxid.ToString(), peer);
        }
    }
    return assigned;
}

bool TxOrphanage::HasTxToReconsider(NodeId peer) const
{
    const auto& announcements{InfoOf(peer).m_announcements};
    // Work set entries sort last, so looking at the final one is enough.
    return !announcements.empty() && announcements.rbegin()->first.in_workset;
}

CTransactionRef TxOrphanage::TakeTxToReconsider(NodeId peer)
{
    if (!HasTxToReconsider(peer)) return nullptr;
    // No place in the work set sorts before sequence 0, so this finds the oldest entry there.
    Orphan& orphan{*InfoOf(peer).m_announcements.lower_bound({.in_workset = true, .sequence = 0})->second};
    // Only the turn is used up: the orphan stays stored and announced until it is removed.
    SetInWorkSet(orphan, peer, false);
    return orphan.tx;
}

size_t TxOrphanage::SharingPeers() const
{
    // At least 1, because the latency limit is divided by it.
    return std::max<size_t>(m_peer_orphanage_info.size(), 1);
}

uint32_t TxOrphanage::PeerLatencyScoreLimit() const
{
    // A limit of 100 gives 4 peers 25 points each. With 200 peers the division yields 0, which is
    // raised to 1 because OveruseScore uses the share as a denominator.
    return std::max<uint32_t>(m_global_latency_limit / SharingPeers(), 1);
}

int64_t TxOrphanage::GlobalUsageLimit() const
{
    // Three peers may use three reserves together. When one of them leaves, only two remain, so
    // the others can be over the limit without having added anything.
    return m_peer_usage_reserve * static_cast<int64_t>(SharingPeers());
}

bool TxOrphanage::NeedsTrim() const
{
    // Sitting exactly at a limit is still allowed.
    return CurrentLatencyScore() > m_global_latency_limit || m_unique_orphan_usage > GlobalUsageLimit();
}

ByRatioThenSize TxOrphanage::OveruseScore(NodeId peer, uint32_t latency_share) const
{
    const PeerOrphanageInfo& info{InfoOf(peer)};
    // The worse of the two ratios counts: 60 points against a share of 25 make 2.4, and with half
    // the usage reserve taken, 0.5, the score is 2.4.
    return std::max(ByRatioThenSize{{info.m_latency_score, static_cast<int32_t>(latency_share)}},
                    ByRatioThenSize{{info.m_usage, static_cast<int32_t>(m_peer_usage_reserve)}});
}

void TxOrphanage::LimitOrphans()
{
    if (!NeedsTrim()) return;

    const size_t orphans_before{m_orphans.size()};
    // Fixed for the whole run, so that the scores in the heap stay comparable as peers drop out.
    const uint32_t latency_share{PeerLatencyScoreLimit()};

    // A peer within its share comes to the top only when there are more peers than points of latency to share.
    std::priority_queue<std::pair<ByRatioThenSize, NodeId>> offenders;
    for (const auto& [peer, info] : m_peer_orphanage_info)
        offenders.emplace(OveruseScore(peer, latency_share), peer);

    size_t removed{0};
    // Each peer that still has announcements goes back into the heap, so there is a top entry for
    // as long as orphans are left.
    while (NeedsTrim()) {
        const NodeId worst{offenders.top().second};
        offenders.pop();
        // The worst peer is cut down to the score of the next one, not to nothing: with 2.4 and
        // 1.2, it loses announcements until it is at 1.2 or the limits hold. With no other peer
        // left, the mark is its own share, 1/1.
        removed += TrimPeer(worst, latency_share, offenders.empty() ? ByRatioThenSize{{1, 1}} : offenders.top().first);
        if (m_peer_orphanage_info.contains(worst)) offenders.emplace(OveruseScore(worst, latency_share), worst);
    }
    LogDebug(QZLog::TXPACKAGES, "orphanage overflow, removed %u tx (%u announcements)\n",
             orphans_before - m_orphans.size(), removed);
}

size_t TxOrphanage::TrimPeer(NodeId peer, uint32_t latency_share, const ByRatioThenSize& threshold)
{
    const size_t held{AnnouncementCountOfPeer(peer)};
    size_t removed{0};
    // Removes one announcement even from a peer already at the threshold, so that LimitOrphans
    // advances when scores are tied. Checking the count first keeps RemoveOldestAnnouncement away
    // from a peer with nothing left.
    do {
        RemoveOldestAnnouncement(peer);
        ++removed;
    } while (removed < held && NeedsTrim() && OveruseScore(peer, latency_share) > threshold);
    LogDebug(QZLog::TXPACKAGES, "peer=%d orphanage overflow, removed %u of %u announcements\n", peer, removed, held);
    return removed;
}

// Rebuilds the derived data from m_orphans alone and asserts that it matches. This holds between
// calls, not in the middle of a change.
void TxOrphanage::CheckConsistency() const
{
    std::unordered_map<NodeId, PeerOrphanageInfo> peers;
    std::map<COutPoint, std::set<Wtxid>> spenders;
    int64_t usage{0};
    uint32_t input_scores{0};
    uint32_t announcements{0};
    for (const auto& [wtxid, orphan] : m_orphans) {
        assert(wtxid == orphan.tx->GetWitnessHash() && !orphan.announcers.empty());
        assert(!orphan.worker || orphan.announcers.contains(*orphan.worker));
        // The cast is needed because the records hold pointers to mutable orphans; Add changes
        // only the record.
        for (const auto& [peer, sequence] : orphan.announcers)
            peers[peer].Add(const_cast<Orphan&>(orphan), peer);
        for (const CTxIn& input : orphan.tx->vin)
            spenders[input.prevout].insert(wtxid);
        usage += GetTransactionWeight(*orphan.tx);
        input_scores += orphan.InputScore();
        announcements += orphan.announcers.size();
    }

    assert(peers == m_peer_orphanage_info);
    assert(spenders.size() == m_outpoint_to_orphan_wtxids.size());
    for (const auto& [outpoint, wtxids] : m_outpoint_to_orphan_wtxids)
        assert(spenders[outpoint] == wtxids);
    assert(usage == m_unique_orphan_usage);
    assert(input_scores == m_unique_rounded_input_scores);
    assert(announcements == m_announcement_count);
    // Holds because each change that could exceed a limit ends in LimitOrphans.
    assert(!NeedsTrim());
}

} // namespace node
