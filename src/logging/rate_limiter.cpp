/*
 * Counts the bytes that each source line logs and tells the caller when that line has used up its
 * budget for the current window. `Charge` finds or creates the budget of a site and turns it into
 * a verdict; `Reset`, run by the scheduler, empties the table so that sites start afresh. Both
 * work on the table under `m_sites_mutex`.
 */
#include "logging/rate_limiter.h"

#include "crypto/siphash.h"
#include "logging/log.h"

#include <span>

namespace QZLog {

std::shared_ptr<LogRateLimiter> LogRateLimiter::Create(SchedulerFunction&& schedule_every, uint64_t budget_bytes,
                                                       std::chrono::seconds window)
{
    std::shared_ptr<LogRateLimiter> limiter{new LogRateLimiter{budget_bytes, window}};
    const auto reset{[weak = std::weak_ptr{limiter}] {
        if (const auto alive{weak.lock()}) alive->Reset();
    }};
    schedule_every(reset, window);
    return limiter;
}

LogRateLimiter::Verdict LogRateLimiter::Charge(const util::log::Origin& origin, std::string_view line)
{
    LOCK(m_sites_mutex);
    SiteBudget& budget{m_budget_by_site.try_emplace(origin, SiteBudget{m_budget_bytes}).first->second};
    // Read before the charge, which may change it: this tells the first line that does not fit
    // from those after it. With a budget of 100, lines of 60, 60 and 10 bytes give ACCEPTED,
    // BUDGET_EXHAUSTED and SUPPRESSED.
    const bool was_suppressed{budget.m_bytes_dropped != 0};
    const bool fits{budget.Charge(line.size())};
    if (was_suppressed) return Verdict::SUPPRESSED;
    if (fits) return Verdict::ACCEPTED;

    m_any_suppressed = true;
    return Verdict::BUDGET_EXHAUSTED;
}

void LogRateLimiter::Reset()
{
    BudgetBySite last_window;
    {
        LOCK(m_sites_mutex);
        last_window.swap(m_budget_by_site);
        m_any_suppressed = false;
    }
    // The mutex is released by now, so other threads can charge lines while the notices are
    // written.
    for (const auto& [origin, budget] : last_window) {
        if (budget.m_bytes_dropped == 0) continue;
        FormatAndLog(LOG_ORIGIN, ALL, Level::Warning, /*rate_limit=*/false,
                     "Restarting logging from %s:%d (%s): %d bytes were dropped during the last %ss.", origin.file,
                     origin.line, origin.function, budget.m_bytes_dropped, m_window.count());
    }
}

bool LogRateLimiter::SiteBudget::Charge(uint64_t bytes)
{
    if (m_bytes_left < bytes) {
        m_bytes_dropped += bytes;
        // Otherwise a shorter line would still count as fitting, and its bytes would be missing
        // from the dropped total although it is suppressed.
        m_bytes_left = 0;
        return false;
    }
    m_bytes_left -= bytes;
    return true;
}

// Leaves out the function, as `SameSite` does: sites that compare equal must hash alike.
std::size_t LogRateLimiter::SiteHash::operator()(const util::log::Origin& origin) const noexcept
{
    const std::span file{reinterpret_cast<const unsigned char*>(origin.file.data()), origin.file.size()};
    return CSipHasher{0, 0}.Write(uint64_t{origin.line}).Write(file).Finalize();
}

} // namespace QZLog
