/*
 * Sums the time of each stage and averages it over the blocks counted, not over the runs of the
 * stage.
 */
#include "validation/connect_timings.h"

#include "logging/log.h"
#include "util/check.h"

ConnectTimings::Sample ConnectTimings::Record(Stage stage, SteadyClock::time_point start, SteadyClock::time_point end)
{
    Assert(m_block_count > 0);
    const SteadyClock::duration elapsed{end - start};
    SteadyClock::duration& total{m_totals[static_cast<size_t>(stage)]};
    total += elapsed;
    // With 3 blocks counted, a 100 ms run that brings the total to 600 ms gives 100, 0.6 and 200.
    return {.elapsed = Ticks<MillisecondsDouble>(elapsed),
            .total_seconds = Ticks<SecondsDouble>(total),
            .per_block = Ticks<MillisecondsDouble>(total) / static_cast<double>(m_block_count)};
}

SteadyClock::time_point ConnectTimings::Log(Stage stage, SteadyClock::time_point start, SteadyClock::time_point end,
                                            util::ConstevalFormatString<3> format)
{
    const Sample sample{Record(stage, start, end)};
    LogDebug(QZLog::BENCH, format, sample.elapsed, sample.total_seconds, sample.per_block);
    // Read anew, so the logging is not charged to the next stage.
    return SteadyClock::now();
}
