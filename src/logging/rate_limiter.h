#pragma once

#include "logging/origin.h"
#include "util/sync.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace QZLog {

inline constexpr bool DEFAULT_LOGRATELIMIT{true};
inline constexpr uint64_t RATE_LIMIT_BUDGET_BYTES{1024 * 1024};
inline constexpr std::chrono::seconds RATE_LIMIT_WINDOW{3600};

/// Keeps a runaway log statement from filling the disk: each source line may write so many bytes in a window.
class LogRateLimiter
{
public:
    /// Arranges for a task to run once in every interval.
    using SchedulerFunction = std::function<void(std::function<void()>, std::chrono::milliseconds)>;

    enum class Verdict {
        ACCEPTED,
        BUDGET_EXHAUSTED, ///< This line is the first that does not fit.
        SUPPRESSED,
    };

    /// Makes a limiter and schedules its `Reset` for every window. The scheduled task does not keep it alive.
    static std::shared_ptr<LogRateLimiter> Create(SchedulerFunction&& schedule_every, uint64_t budget_bytes,
                                                  std::chrono::seconds window);

    /// Charges the length of `line` to the source line of `origin`.
    [[nodiscard]] Verdict Charge(const util::log::Origin& origin, std::string_view line) LOCKS_EXCLUDED(m_sites_mutex);

    /// Starts a new window and logs what the old one dropped, so the logger's mutex must not be held.
    void Reset() LOCKS_EXCLUDED(m_sites_mutex);

    bool AnySuppressed() const { return m_any_suppressed; }

    const uint64_t m_budget_bytes;
    const std::chrono::seconds m_window;

private:
    struct SiteBudget {
        uint64_t m_bytes_left;
        /// The site is suppressed while this is not 0.
        uint64_t m_bytes_dropped{0};

        /// Whether `bytes` still fitted.
        bool Charge(uint64_t bytes);
    };

    // A site is a line of a file, whichever function holds it.
    struct SiteHash {
        std::size_t operator()(const util::log::Origin& origin) const noexcept;
    };
    struct SameSite {
        bool operator()(const util::log::Origin& a, const util::log::Origin& b) const noexcept
        {
            return a.line == b.line && a.file == b.file;
        }
    };
    using BudgetBySite = std::unordered_map<util::log::Origin, SiteBudget, SiteHash, SameSite>;

    LogRateLimiter(uint64_t budget_bytes, std::chrono::seconds window) : m_budget_bytes{budget_bytes}, m_window{window}
    {}

    Mutex m_sites_mutex;
    BudgetBySite m_budget_by_site GUARDED_BY(m_sites_mutex);
    std::atomic<bool> m_any_suppressed{false};
};

} // namespace QZLog
