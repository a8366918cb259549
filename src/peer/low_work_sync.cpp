// Headers are cheap to make, so a chain of them is stored only once it has shown enough work.

#include "peer/peer_manager_impl.h"
#include "validation/header_checks.h"
#include "validation/headers_presync.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {

/// With such a clock every chain would look too long to be true, and the node could never synchronise.
[[noreturn]] void AbortForWrongClock(const HeadersSyncState::SystemClockError& error)
{
    const std::string text{strprintf("Failure when attempting to initiate headers sync: %s", error.what())};
    std::cerr << text << std::endl;
    LogError("%s", text);
    std::abort();
}

} // namespace

// Returns false, with the headers untouched, when the work up to `chain_start` plus theirs reaches
// the threshold: with a threshold of 100 and a start at 90, headers worth 10 are left to the
// caller and headers worth 9 are not. After a true result the vector is empty, so the caller has
// nothing of the low-work chain to store.
bool PeerManagerImpl::TryLowWorkHeadersSync(Peer& peer, CNode& node, const CBlockIndex& chain_start,
                                            std::vector<CBlockHeader>& headers)
{
    const arith_uint256 threshold{NearTipWorkThreshold()};
    if (chain_start.nChainWork + SumHeadersWork(headers) >= threshold) return false;

    // A sync pays off only if the peer may have more headers; otherwise the work of this chain
    // cannot grow to the threshold.
    if (HeadersReplyMayContinue(node, headers)) {
        // Held through the continuation below, which uses the new state and may destroy it.
        // m_presync_mutex is taken inside this lock, not the other way round.
        LOCK(peer.m_low_work_sync_mutex);
        try {
            peer.m_low_work_sync = std::make_unique<HeadersSyncState>(peer.m_id, m_params.GetConsensus(),
                                                                      m_params.HeadersSync(), chain_start, threshold);
        } catch (const HeadersSyncState::SystemClockError& error) {
            AbortForWrongClock(error);
        }
        IsContinuationOfLowWorkHeadersSync(peer, node, headers);
    } else {
        LogDebug(QZLog::NET, "Ignoring low-work chain (height=%u) from peer=%d", chain_start.nHeight + headers.size(),
                 node.m_id);
    }
    headers.clear();
    return true;
}

bool PeerManagerImpl::IsContinuationOfLowWorkHeadersSync(Peer& peer, CNode& node, std::vector<CBlockHeader>& headers)
{
    // Without a running sync the headers stay as they are.
    if (!peer.m_low_work_sync) return false;
    HeadersSyncState& sync{*peer.m_low_work_sync};

    HeadersSyncState::ProcessingResult result{sync.ProcessNextHeaders(headers, HeadersReplyMayContinue(node, headers))};
    // Cleared before the next request, so that the one just answered does not hold it back.
    if (result.success) peer.m_getheaders_last_sent = {};
    if (result.request_more) {
        const CBlockLocator locator{sync.NextRequestLocator()};
        if (!locator.IsNull() && SendGetHeadersIfDue(node, locator, peer)) {
            LogDebug(QZLog::NET, "more getheaders (from %s) to peer=%d", locator.vHave.front().ToString(), node.m_id);
        }
    }

    // `sync` must not be used after this, since EndLowWorkSync destroys the object behind it.
    // `result` is a separate value and lives on.
    if (sync.GetState() == HeadersSyncState::State::FINISHED) {
        EndLowWorkSync(peer);
    } else {
        RecordPresyncProgress(peer.m_id, sync);
    }
    headers = std::move(result.ready_headers);
    return result.success;
}

void PeerManagerImpl::EndLowWorkSync(Peer& peer)
{
    if (!peer.m_low_work_sync) return;
    peer.m_low_work_sync.reset();
    LOCK(m_presync_mutex);
    // m_presync_best_peer may still name this peer. RecordPresyncProgress then picks another, and
    // ReportPresyncProgress finds no position to report.
    m_presync_stats.erase(peer.m_id);
}

void PeerManagerImpl::RecordPresyncProgress(NodeId id, const HeadersSyncState& sync)
{
    // Entries compare by work first. At equal work, one with a position, which is set only during
    // PRESYNC, beats one without.
    PresyncStats stats{sync.GetPresyncWork(), std::nullopt};
    if (sync.GetState() == HeadersSyncState::State::PRESYNC) {
        stats.second.emplace(sync.GetPresyncHeight(), sync.GetPresyncTime());
    }

    LOCK(m_presync_mutex);
    m_presync_stats[id] = stats;
    const auto best{m_presync_stats.find(m_presync_best_peer)};
    if (best == m_presync_stats.end()) {
        const auto by_progress{[](const auto& a, const auto& b) { return a.second < b.second; }};
        // The entry for `id` was stored just above, so the map is not empty and max_element has a
        // result to dereference.
        m_presync_best_peer = std::ranges::max_element(m_presync_stats, by_progress)->first;
    } else if (stats > best->second) {
        m_presync_best_peer = id;
    }
    if (m_presync_best_peer == id && stats.second) m_presync_signal_pending = true;
}

void PeerManagerImpl::ReportPresyncProgress()
{
    // Taken before the position is read, so progress recorded later sets the flag again for the
    // next call.
    if (!m_presync_signal_pending.exchange(false)) return;

    PresyncStats::second_type position;
    {
        // The position is copied out so that the mutex is free again during the call into
        // m_chainstates.
        LOCK(m_presync_mutex);
        const auto best{m_presync_stats.find(m_presync_best_peer)};
        if (best != m_presync_stats.end()) position = best->second.second;
    }
    if (position) m_chainstates.ReportHeadersPresync(position->first, position->second);
}
