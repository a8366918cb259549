/*
 * Takes in block headers before their blocks arrive: each one is checked, entered in the block
 * index and announced to the chainstates, and the interface then hears of a new best header.
 * ProcessNewBlockHeaders runs a batch through AcceptBlockHeader under a single hold of cs_main and
 * sends the notification once the lock is released. Presync reports take a separate path that only
 * reads the best header and adds nothing to the index. NotifyHeaderTip compares m_best_header with
 * m_last_notified_header, so an unchanged tip is not announced twice in a row.
 */
#include "logging/log.h"
#include "validation/chainstate_manager.h"
#include "validation/header_checks.h"

#include <algorithm>

using enum BlockValidationResult;

namespace {

constexpr auto PRESYNC_REPORT_INTERVAL{250ms};
/// Begins the log lines of header acceptance.
constexpr const char* LOG_NAME{"AcceptBlockHeader"};

/// How much of the header chain lies below a header of this height and time, going by the clock.
double HeaderSyncPercent(int64_t height, int64_t time, const Consensus::Params& params)
{
    // A header 6000 seconds old at a spacing of 600 has 10 blocks to go, so height 90 gives 90%. A
    // timestamp ahead of the clock would make the count negative and the result exceed 100%, hence
    // the floor of zero.
    const int64_t blocks_left{std::max<int64_t>(0, (GetTimeSeconds() - time) / params.nPowTargetSpacing)};
    return 100.0 * static_cast<double>(height) / static_cast<double>(height + blocks_left);
}

} // namespace

bool ChainstateManager::CheckNewHeader(const CBlockHeader& header, const uint256& hash, BlockValidationState& state)
{
    if (!CheckBlockHeader(header, state, GetConsensus())) {
        LogDebug(QZLog::VALIDATION, "%s: Consensus::CheckBlockHeader: %s, %s\n", LOG_NAME, hash.GetHex(),
                 state.ToString());
        return false;
    }
    const CBlockIndex* prev{m_blockman.LookupBlockIndex(header.hashPrevBlock)};
    if (!prev) {
        LogDebug(QZLog::VALIDATION, "header %s has prev block not found: %s\n", hash.GetHex(),
                 header.hashPrevBlock.GetHex());
        return state.Invalid(BLOCK_MISSING_PREV, "prev-blk-not-found");
    }
    // Nothing valid can build on a failed block. The reason differs from that for an unknown
    // parent, which may still turn up later.
    if (prev->nStatus & BLOCK_FAILED_VALID) {
        LogDebug(QZLog::VALIDATION, "header %s has prev block invalid: %s\n", hash.GetHex(),
                 header.hashPrevBlock.GetHex());
        return state.Invalid(BLOCK_INVALID_PREV, "bad-prevblk");
    }
    if (!ContextualCheckBlockHeader(header, state, GetConsensus(), *prev)) {
        LogDebug(QZLog::VALIDATION, "%s: Consensus::ContextualCheckBlockHeader: %s, %s\n", LOG_NAME, hash.GetHex(),
                 state.ToString());
        return false;
    }
    return true;
}

// Needs cs_main, which ProcessNewBlockHeaders holds. On a rejection `entry` stays untouched,
// except for a known invalid header, where it is set before the flag is looked at.
bool ChainstateManager::AcceptBlockHeader(const CBlockHeader& header, BlockValidationState& state, CBlockIndex** entry,
                                          bool min_work_proven)
{
    const uint256 hash{header.GetHash()};
    // The genesis block has no parent, so CheckNewHeader would turn it away for a missing one.
    if (hash != GetConsensus().hashGenesisBlock) {
        // A known header is answered before the work test, so sending it again succeeds even
        // without proven work.
        if (CBlockIndex* known = m_blockman.LookupBlockIndex(hash)) {
            if (entry) *entry = known;
            if (!(known->nStatus & BLOCK_FAILED_VALID)) return true;
            LogDebug(QZLog::VALIDATION, "%s: block %s is marked invalid\n", LOG_NAME, hash.GetHex());
            return state.Invalid(BLOCK_CACHED_INVALID, "duplicate-invalid",
                                 strprintf("block %s was previously marked invalid", hash.GetHex()));
        }
        if (!CheckNewHeader(header, hash, state)) return false;
    }
    // Comes after the checks, so that a broken header is reported for its own fault, and before
    // anything is stored, so that a refused header takes no room in the index.
    if (!min_work_proven) {
        LogDebug(QZLog::VALIDATION, "%s: not adding new block header %s, missing anti-dos proof-of-work validation\n",
                 LOG_NAME, hash.GetHex());
        return state.Invalid(BLOCK_HEADER_LOW_WORK, "too-little-chainwork");
    }

    CBlockIndex* added{m_blockman.AddToBlockIndex(header, m_best_header)};
    for (const std::unique_ptr<Chainstate>& chainstate : m_chainstates)
        chainstate->NoteNewBlockIndex(*added);
    if (entry) *entry = added;
    return true;
}

// Headers must come parent first, since each is looked up as the parent of the next. The first
// rejection ends the batch: headers accepted before it stay in the index, and announcing them is
// left to a later call.
bool ChainstateManager::ProcessNewBlockHeaders(std::span<const CBlockHeader> headers, bool min_work_proven,
                                               BlockValidationState& state, const CBlockIndex** last_entry)
{
    {
        LOCK(cs_main);
        for (const CBlockHeader& header : headers) {
            // A local pointer keeps a rejected header out of `last_entry`, which goes on naming
            // the last accepted one.
            CBlockIndex* entry{nullptr};
            const bool accepted{AcceptBlockHeader(header, state, &entry, min_work_proven)};
            CheckBlockIndex();
            if (!accepted) return false;
            if (last_entry) *last_entry = entry;
        }
    }
    // NotifyHeaderTip stands first because it must run whatever the other conditions say. An empty
    // batch never writes `*last_entry`, so a caller that passes it must have initialised it.
    if (NotifyHeaderTip() && last_entry && *last_entry && IsInitialBlockDownload()) {
        const CBlockIndex& last{**last_entry};
        LogInfo("Synchronizing blockheaders, height: %d (~%.2f%%)\n", last.nHeight,
                HeaderSyncPercent(last.nHeight, last.GetBlockTime(), GetConsensus()));
    }
    return true;
}

void ChainstateManager::ReportHeadersPresync(int64_t height, int64_t timestamp)
{
    {
        LOCK(cs_main);
        // Once a chain with enough work is known, a presync is more likely an attack than progress.
        if (m_best_header && m_best_header->nChainWork >= UintToArith256(GetConsensus().nMinimumChainWork)) return;
        const auto now{MockableSteadyClock::now()};
        // Dropped reports do not move the mark. After a report at 0 ms, one at 100 ms is dropped
        // and one at 250 ms goes out, so a steady stream cannot silence itself.
        if (m_last_presync_report && now < *m_last_presync_report + PRESYNC_REPORT_INTERVAL) return;
        m_last_presync_report = now;
    }
    const bool initial_download{IsInitialBlockDownload()};
    GetNotifications().headerTip(GetSynchronizationState(initial_download), height, timestamp, /*presync=*/true);
    if (initial_download) {
        LogInfo("Pre-synchronizing blockheaders, height: %d (~%.2f%%)\n", height,
                HeaderSyncPercent(height, timestamp, GetConsensus()));
    }
}

bool ChainstateManager::NotifyHeaderTip()
{
    const CBlockIndex* header{nullptr};
    bool initial_download{false};
    {
        LOCK(cs_main);
        if (m_best_header == m_last_notified_header) return false;
        // Copied and marked under the lock: m_best_header may move on once it is released, and
        // another thread must not announce the same tip again.
        header = m_last_notified_header = m_best_header;
        CurrentChainstate().CheckUnfollowableChainWarning();
        CurrentChainstate().UpdatePruneHold();
        initial_download = IsInitialBlockDownload();
    }
    GetNotifications().headerTip(GetSynchronizationState(initial_download), header->nHeight, header->GetBlockTime(),
                                 /*presync=*/false);
    return true;
}
