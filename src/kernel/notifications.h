#pragma once

#include <cstdint>

class CBlockIndex;
struct bilingual_str;

/// How far the node has come, as reported with every new tip.
enum class SynchronizationState {
    InitReindex,  ///< In initial download, and the block files are still being indexed.
    InitDownload, ///< In initial download.
    PostInit,
};

namespace kernel {

/// Whether validation may go on after a notification.
enum class [[nodiscard]] InterruptResult{
    Continue,
    Interrupted,
};

/// The warnings that validation raises and withdraws.
enum class Warning {
    UnknownRulesActivated,
    LargeInvalidChain, ///< An invalid chain has much more work than the best one.
    /// A chain with more work forks off below the blocks that a pruned node keeps, so the node cannot switch to it.
    UnfollowableChain,
    /// Pruning keeps the blocks that switching to a better chain would undo, and so lets the files pass the target.
    PruneHeldPastTarget,
};

/// How storage and validation tell their host what happens. The calls come from whichever thread is validating, often
/// with `cs_main` held. By default they do nothing.
class Notifications
{
public:
    virtual ~Notifications() = default;

    virtual InterruptResult blockTip(SynchronizationState, const CBlockIndex& /*tip*/, double /*verification_progress*/)
    {
        return InterruptResult::Continue;
    }
    virtual void headerTip(SynchronizationState, int64_t /*height*/, int64_t /*block_time*/, bool /*presync*/) {}
    virtual void progress(const bilingual_str& /*title*/, int /*percent*/, bool /*resume_possible*/) {}
    virtual void warningSet(Warning, const bilingual_str& /*message*/) {}
    virtual void warningUnset(Warning) {}

    /// Block or undo data may not have reached the disk. The host should stop, or the index may come to name data
    /// that is lost.
    virtual void flushError(const bilingual_str& /*message*/) {}

    /// Storage or validation cannot go on soundly. The host should stop.
    virtual void fatalError(const bilingual_str& /*message*/) {}
};

} // namespace kernel
