/*
 * Keeps the latest clock offsets in a sliding window and turns their median into a warning once it
 * strays too far in either direction. Add fills the window, and WarnIfOutOfSync reads it through
 * MedianOffset and then sets or clears the warning.
 */
#include "peer/time_offsets.h"

#include "interfaces/warnings.h"
#include "logging/log.h"
#include "util/format.h"
#include "util/time.h"
#include "util/translation.h"

#include <algorithm>
#include <vector>

namespace {

constexpr size_t MAX_SAMPLES{50};
constexpr size_t MIN_SAMPLES_FOR_MEDIAN{5};
constexpr std::chrono::minutes WARNING_THRESHOLD{10};

} // namespace

void TimeOffsets::Add(std::chrono::seconds offset)
{
    LOCK(m_mutex);
    if (m_samples.size() == MAX_SAMPLES) m_samples.pop_front();
    m_samples.push_back(offset);
    LogDebug(QZLog::NET, "Added time offset %+ds, total samples %d\n", offset.count(), m_samples.size());
}

std::chrono::seconds TimeOffsets::MedianOffset() const
{
    LOCK(m_mutex);
    // With four samples the answer is zero, which WarnIfOutOfSync takes for a clock in step and
    // clears the warning.
    if (m_samples.size() < MIN_SAMPLES_FOR_MEDIAN) return 0s;

    std::vector<std::chrono::seconds> sorted(m_samples.begin(), m_samples.end());
    std::ranges::sort(sorted);
    // An even count gives the upper of the two middle values: with six samples it is index 3, the
    // fourth smallest.
    return sorted[sorted.size() / 2];
}

bool TimeOffsets::WarnIfOutOfSync() const
{
    const std::chrono::seconds median{MedianOffset()};
    // Both limits are inclusive: a median of exactly 600 seconds passes, and 601 seconds sets the
    // warning.
    if (median >= -WARNING_THRESHOLD && median <= WARNING_THRESHOLD) {
        m_warnings.Unset(node::Warning::ClockOutOfSync);
        return false;
    }

    const bilingual_str message{strprintf(
        Translate("Your computer's date and time appear to be more than %d minutes out of sync with the network, "
                  "this may lead to consensus failure. After you've confirmed your computer's clock, this message "
                  "should no longer appear when you restart your node. Without a restart, it should stop showing "
                  "automatically after you've connected to a sufficient number of new outbound peers, which may "
                  "take some time. You can inspect the `timeoffset` field of the `getpeerinfo` and `getnetworkinfo` "
                  "RPC methods to get more info."),
        WARNING_THRESHOLD.count())};
    LogWarning("%s\n", message.untranslated);
    m_warnings.Set(node::Warning::ClockOutOfSync, message);
    return true;
}
