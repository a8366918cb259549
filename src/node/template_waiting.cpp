#include "node/template_waiting.h"

#include "mining/block_assembler.h"
#include "util/check.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <utility>

namespace node {
namespace {

using interfaces::BlockRef;

constexpr MillisecondsDouble MAX_TIMEOUT{std::chrono::years{100}};
/// How often a wait looks at what wakes nobody when it changes: the fees, and the end of the initial download.
constexpr std::chrono::nanoseconds POLL_INTERVAL{1s};
/// A cool-down lasts a second for each missing block, within these bounds.
constexpr std::chrono::seconds MIN_COOLDOWN{3};
constexpr std::chrono::seconds MAX_COOLDOWN{20};
/// Where minimum-difficulty blocks are allowed, a template is renewed once the tip is this old.
constexpr std::chrono::seconds MIN_DIFFICULTY_DELAY{20min};

enum class Wake { DEADLINE, NEW_TIP, INTERRUPT };

template <typename TimePoint>
TimePoint DeadlineAfter(TimePoint now, MillisecondsDouble timeout)
{
    if (!(timeout > 0ms)) return now;
    const auto duration{std::chrono::duration_cast<typename TimePoint::duration>(std::min(timeout, MAX_TIMEOUT))};
    return now + std::min(duration, TimePoint::max() - now);
}

/// The one kind of sleep that all the waits are made of.
class TipWatch
{
public:
    TipWatch(const ChainstateManager& chainman, KernelNotifications& notifications, bool& interrupt)
        : m_shutdown{chainman.m_interrupt}, m_notifications{notifications}, m_interrupt{interrupt}
    {}

    /// Sleeps until there is a tip at all. An interrupt ends it too, and stays pending.
    void AwaitFirstTip()
    {
        WAIT_LOCK(m_notifications.m_tip_mutex, lock);
        m_notifications.m_tip_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_notifications.m_tip_mutex) {
            return m_notifications.TipBlock() || IsInterrupted();
        });
    }

    /// Sleeps until the tip is another than `tip`, which then receives its hash.
    template <typename TimePoint>
    Wake AwaitOtherTip(uint256& tip, TimePoint deadline)
    {
        WAIT_LOCK(m_notifications.m_tip_mutex, lock);
        const auto has_moved{[&]() EXCLUSIVE_LOCKS_REQUIRED(m_notifications.m_tip_mutex) {
            return m_notifications.TipBlock().value_or(tip) != tip;
        }};
        m_notifications.m_tip_cv.wait_until(
            lock, deadline,
            [&]() EXCLUSIVE_LOCKS_REQUIRED(m_notifications.m_tip_mutex) { return has_moved() || IsInterrupted(); });
        if (TakeInterrupt()) return Wake::INTERRUPT;
        if (!has_moved()) return Wake::DEADLINE;
        tip = *m_notifications.TipBlock();
        return Wake::NEW_TIP;
    }

private:
    bool IsInterrupted() const EXCLUSIVE_LOCKS_REQUIRED(m_notifications.m_tip_mutex)
    {
        return m_interrupt || m_shutdown.IsSet();
    }

    bool TakeInterrupt() EXCLUSIVE_LOCKS_REQUIRED(m_notifications.m_tip_mutex)
    {
        return std::exchange(m_interrupt, false) || m_shutdown.IsSet();
    }

    const util::SignalInterrupt& m_shutdown;
    KernelNotifications& m_notifications;
    bool& m_interrupt;
};

CAmount TotalFees(const CBlockTemplate& block_template)
{
    return std::reduce(block_template.tx_fees.begin(), block_template.tx_fees.end());
}

bool MayUseMinimumDifficulty(const ChainstateManager& chainman, NodeClock::time_point now)
{
    if (!chainman.GetConsensus().fMinDifficultyBlocks) return false;
    const NodeSeconds tip_time{std::chrono::seconds{Assert(chainman.ActiveTip())->GetBlockTime()}};
    return tip_time + MIN_DIFFICULTY_DELAY < now;
}

} // namespace

std::optional<BlockRef> GetTip(const ChainstateManager& chainman)
{
    const CBlockIndex* tip{chainman.ActiveTip()};
    if (!tip) return std::nullopt;
    return BlockRef{tip->GetBlockHash(), tip->nHeight};
}

void InterruptWait(KernelNotifications& notifications, bool& interrupt)
{
    LOCK(notifications.m_tip_mutex);
    interrupt = true;
    notifications.m_tip_cv.notify_all();
}

std::optional<BlockRef> WaitTipChanged(const ChainstateManager& chainman, KernelNotifications& notifications,
                                       const uint256& current_tip, MillisecondsDouble timeout, bool& interrupt)
{
    const auto deadline{DeadlineAfter(SteadyClock::now(), timeout)};
    TipWatch watch{chainman, notifications, interrupt};
    watch.AwaitFirstTip();
    uint256 tip{current_tip};
    if (watch.AwaitOtherTip(tip, deadline) == Wake::INTERRUPT) return std::nullopt;
    return GetTip(chainman);
}

bool CooldownWhileHeadersAhead(const ChainstateManager& chainman, KernelNotifications& notifications,
                               const BlockRef& last_tip, bool& interrupt)
{
    TipWatch watch{chainman, notifications, interrupt};
    uint256 tip{last_tip.hash};
    while (const std::optional<int> missing_blocks{chainman.HeadersAheadOfTip()}) {
        const auto cooldown{std::clamp(std::chrono::seconds{*missing_blocks}, MIN_COOLDOWN, MAX_COOLDOWN)};
        const Wake wake{watch.AwaitOtherTip(tip, MockableSteadyClock::now() + cooldown)};
        if (wake != Wake::NEW_TIP) return wake == Wake::DEADLINE;
    }
    return true;
}

bool WaitUntilCaughtUp(const ChainstateManager& chainman, KernelNotifications& notifications, BlockRef tip,
                       bool& interrupt)
{
    while (chainman.IsInitialBlockDownload()) {
        const auto next{WaitTipChanged(chainman, notifications, tip.hash, POLL_INTERVAL, interrupt)};
        if (!next) return false;
        tip = *next;
    }
    return CooldownWhileHeadersAhead(chainman, notifications, tip, interrupt);
}

std::unique_ptr<CBlockTemplate> WaitAndCreateNewBlock(ChainstateManager& chainman, KernelNotifications& notifications,
                                                      const CTxMemPool* mempool, const CBlockTemplate& current,
                                                      const TemplateWaitOptions& options,
                                                      const MiningOptions& assemble_options, bool& interrupt)
{
    TipWatch watch{chainman, notifications, interrupt};
    uint256 tip{current.block.hashPrevBlock};
    const CAmount current_fees{TotalFees(current)};
    auto now{NodeClock::now()};
    const auto deadline{DeadlineAfter(now, options.timeout)};
    do {
        const Wake wake{watch.AwaitOtherTip(tip, now + std::min(POLL_INTERVAL, deadline - now))};
        if (wake == Wake::INTERRUPT) return nullptr;

        LOCK(cs_main);
        const bool is_stale{wake == Wake::NEW_TIP || MayUseMinimumDifficulty(chainman, now)};
        if (is_stale || options.fee_threshold < MAX_MONEY) {
            auto next{BlockAssembler{chainman.CurrentChainstate(), mempool, assemble_options}.CreateNewBlock()};
            if (is_stale || TotalFees(*next) >= current_fees + options.fee_threshold) return next;
        }
        now = NodeClock::now();
    } while (now < deadline);
    return nullptr;
}

} // namespace node
