// How far the node has caught up with the network.

#include "logging/log.h"
#include "util/check.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <cstdlib>

namespace {

/// This close to the clock, the headers ahead of a block say more about its age than its own time does.
constexpr int64_t RECENT_BLOCK_SECONDS{2 * 60 * 60};
// Applies to the time in the tip's own header, so a node cut off from the network stops feeding
// the fee estimator after three hours.
constexpr int64_t MAX_FEE_ESTIMATION_TIP_AGE{3 * 60 * 60};

} // namespace

// A one-way latch: once the flag is false, the first test returns early, and nothing here sets it
// back, however old the tip becomes later.
void ChainstateManager::UpdateIBDStatus()
{
    if (!IsInitialBlockDownload() || m_blockman.IsLoadingBlocks()) return;

    const CBlockIndex* tip{ActiveChain().Tip()};
    // Recent block times alone prove little, so the chain must also carry the minimum work before
    // its age counts.
    if (!tip || tip->nChainWork < MinimumChainWork()) return;
    if (GetTimeSeconds() - tip->GetBlockTime() > m_options.max_tip_age.count()) return;

    LogInfo("Leaving InitialBlockDownload (latching to false)");
    m_initial_download.store(false, std::memory_order_relaxed);
}

SynchronizationState ChainstateManager::GetSynchronizationState(bool initial_download) const
{
    if (!initial_download) return SynchronizationState::PostInit;
    return m_blockman.m_blockfiles_indexed ? SynchronizationState::InitDownload : SynchronizationState::InitReindex;
}

double ChainstateManager::GuessVerificationProgress(const CBlockIndex* entry) const
{
    if (!entry) return 0.0;
    if (!entry->HaveNumChainTxs()) {
        LogDebug(QZLog::VALIDATION, "Block %d has unset m_chain_tx_count. Unable to estimate verification progress.\n",
                 entry->nHeight);
        return 0.0;
    }

    const int64_t now{GetTimeSeconds()};
    int64_t age{now - entry->GetBlockTime()};
    // Block times are only roughly right. With a spacing of 600 seconds, a block three headers
    // behind the best one counts as 1800 seconds old, and the block at the best header as 0, which
    // lets progress reach exactly 1. The absolute value also admits blocks dated slightly ahead of
    // the clock.
    if (m_best_header && std::abs(age) <= RECENT_BLOCK_SECONDS && m_best_header->nHeight >= entry->nHeight) {
        age = (m_best_header->nHeight - entry->nHeight) * GetConsensus().nPowTargetSpacing;
    }

    // Extrapolate from the built-in statistics or from the block, whichever is further along.
    const ChainTxData& statistics{GetParams().TxData()};
    const bool past_statistics{entry->m_chain_tx_count > statistics.chain_tx_count};
    const auto known{static_cast<double>(std::max(entry->m_chain_tx_count, statistics.chain_tx_count))};
    const auto seconds_since{static_cast<double>(past_statistics ? age : now - statistics.time)};
    // With 900 transactions at the block, statistics of 1000 taken 100 seconds ago and a rate of 2
    // per second, 1200 are expected and progress is 0.75.
    const double expected_total{known + seconds_since * statistics.tx_rate};
    // A block dated far ahead of the clock has a negative age, which would push the ratio above 1.
    return std::clamp(static_cast<double>(entry->m_chain_tx_count) / expected_total, 0.0, 1.0);
}

double ChainstateManager::GetBackgroundVerificationProgress(const CBlockIndex& entry) const
{
    const CBlockIndex* target{Assert(HistoricalChainstate())->TargetBlock()};
    if (entry.HaveNumChainTxs() && target->HaveNumChainTxs()) {
        // The target is a fixed block, so unlike GuessVerificationProgress this needs neither
        // clock nor transaction rate.
        return static_cast<double>(entry.m_chain_tx_count) / static_cast<double>(target->m_chain_tx_count);
    }
    LogDebug(QZLog::VALIDATION,
             "[background validation] Block %d has unset m_chain_tx_count. Unable to estimate verification progress.",
             entry.nHeight);
    return 0.0;
}

std::optional<int> ChainstateManager::HeadersAheadOfTip() const
{
    LOCK(cs_main);
    const CBlockIndex* tip{ActiveChain().Tip()};
    if (!m_best_header || !tip || m_best_header->nChainWork <= tip->nChainWork) return std::nullopt;
    // On a competing branch the height difference would not be the number of blocks left to
    // connect, so no count is given.
    if (m_best_header->GetAncestor(tip->nHeight) != tip) return std::nullopt;
    return m_best_header->nHeight - tip->nHeight;
}

bool Chainstate::IsTipCurrentForFees() const
{
    return !m_chainman.IsInitialBlockDownload() &&
           m_chain.Tip()->GetBlockTime() >= GetTimeSeconds() - MAX_FEE_ESTIMATION_TIP_AGE &&
           m_chain.Height() >= m_chainman.m_best_header->nHeight - 1;
}
