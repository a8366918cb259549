#pragma once

#include "kernel/notifications.h"
#include "util/sync.h"
#include "util/uint256.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <optional>

class ArgsManager;

namespace node {

class Warnings;

/// The default of -stopatheight: never.
inline constexpr int DEFAULT_STOPATHEIGHT{0};

/// The node's answers to validation: it passes events on to the user interface, keeps the warnings, remembers the tip
/// for those who wait on it, and stops the node at -stopatheight or after an error.
class KernelNotifications : public kernel::Notifications
{
public:
    /// All three must outlive it.
    KernelNotifications(const std::function<bool()>& request_shutdown, std::atomic<int>& exit_code, Warnings& warnings)
        : m_request_shutdown{request_shutdown}, m_exit_code{exit_code}, m_warning_set{warnings}
    {}

    kernel::InterruptResult blockTip(SynchronizationState state, const CBlockIndex& tip,
                                     double verification_progress) override LOCKS_EXCLUDED(m_tip_mutex);
    void headerTip(SynchronizationState state, int64_t height, int64_t block_time, bool presync) override;
    void progress(const bilingual_str& title, int percent, bool resume_possible) override;
    /// A warning that is new runs -alertnotify.
    void warningSet(kernel::Warning id, const bilingual_str& message) override;
    void warningUnset(kernel::Warning id) override;
    void flushError(const bilingual_str& message) override;
    void fatalError(const bilingual_str& message) override;

    /// The hash of the tip that was announced last; empty until the chain state being loaded has announced one.
    std::optional<uint256> TipBlock() const EXCLUSIVE_LOCKS_REQUIRED(m_tip_mutex) { return m_last_tip; }
    bool IsChainLoaded() const EXCLUSIVE_LOCKS_REQUIRED(m_tip_mutex) { return m_chain_loaded; }

    /// Clearing the flag also forgets the tip.
    void SetChainLoaded(bool loaded) LOCKS_EXCLUDED(m_tip_mutex);
    /// Makes every waiter look at its condition again, as it must after a shutdown request.
    void WakeTipWaiters() LOCKS_EXCLUDED(m_tip_mutex);

    /// The height at which to stop the node; 0 for none.
    int m_stop_height{DEFAULT_STOPATHEIGHT};
    bool m_shutdown_on_fatal{true};

    /// Release it before taking `cs_main`.
    Mutex m_tip_mutex;
    /// Notified whenever the tip or the loaded flag changes.
    std::condition_variable m_tip_cv;

private:
    bool m_chain_loaded GUARDED_BY(m_tip_mutex){false};
    std::optional<uint256> m_last_tip GUARDED_BY(m_tip_mutex);

    const std::function<bool()>& m_request_shutdown;
    std::atomic<int>& m_exit_code;
    Warnings& m_warning_set;
};

/// Applies -stopatheight.
void ApplyNotificationOptions(const ArgsManager& args, KernelNotifications& notifications);

} // namespace node
