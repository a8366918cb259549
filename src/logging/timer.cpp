/*
 * Times a scope: the constructor logs the start and then sets the start time, and the destructor
 * logs the completion through the same `Log`, which adds the elapsed time once a start time is
 * set.
 */
#include "logging/timer.h"

#include "logging/log.h"

#include <type_traits>
#include <utility>

namespace QZLog {

template <typename TimeType>
Timer<TimeType>::Timer(std::string line_prefix, std::string operation, LogFlags category, bool repeat_operation_at_end)
    : m_line_prefix{std::move(line_prefix)},
      m_operation{std::move(operation)},
      m_category{category},
      m_repeat_operation_at_end{repeat_operation_at_end}
{
    Log(strprintf("%s started", m_operation));
    m_start_time = std::chrono::steady_clock::now();
}

template <typename TimeType>
Timer<TimeType>::~Timer()
{
    Log(m_repeat_operation_at_end ? strprintf("%s completed", m_operation) : "completed");
}

template <typename TimeType>
void Timer<TimeType>::Log(const std::string& message) const
{
    // Taken first, so that building the text does not count towards the operation.
    const auto now{std::chrono::steady_clock::now()};
    const auto text{[&] {
        if (!m_start_time) return strprintf("%s: %s", m_line_prefix, message);
        const std::chrono::duration<double, typename TimeType::period> elapsed{now - *m_start_time};
        if constexpr (std::is_same_v<TimeType, std::chrono::seconds>) {
            return strprintf("%s: %s (%.2fs)", m_line_prefix, message, elapsed.count());
        } else {
            // Any unit but seconds ends up here, so a further instantiation would need its own
            // suffix. An elapsed 1.5 seconds shows as `1500.00ms` here and as `1.50s` above.
            return strprintf("%s: %s (%.2fms)", m_line_prefix, message, elapsed.count());
        }
    }};

    if (m_category == ALL) {
        LogInfo("%s\n", text());
    } else {
        LogDebug(m_category, "%s\n", text());
    }
}

// The template's members are defined in this source file, so just the units instantiated here can
// be linked.
template class Timer<std::chrono::milliseconds>;
template class Timer<std::chrono::seconds>;

} // namespace QZLog
