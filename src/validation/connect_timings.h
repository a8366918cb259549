#pragma once

#include "util/format_string.h"
#include "util/time.h"

#include <array>
#include <cstddef>
#include <cstdint>

/// Where the time of connecting blocks has gone since start-up, for the "bench" log category.
class ConnectTimings
{
public:
    enum class Stage {
        SanityChecks,
        ForkChecks,
        ConnectTransactions,
        VerifyInputs,
        WriteUndo,
        WriteIndex,
        ConnectTotal,
        FlushView,
        WriteChainstate,
        PostProcess,
        WholeBlock,
    };

    /// One run of a stage, and the stage's sum so far. Times are in milliseconds unless they say otherwise.
    struct Sample {
        double elapsed;
        double total_seconds;
        double per_block;
    };

    void CountBlock() { ++m_block_count; }

    /// Adds the time from `start` until `end` to a stage. A block must have been counted.
    Sample Record(Stage stage, SteadyClock::time_point start, SteadyClock::time_point end = SteadyClock::now());

    /// The same until now, and logs the three numbers of the sample. Returns the time at which the next stage starts.
    SteadyClock::time_point Log(Stage stage, SteadyClock::time_point start, util::ConstevalFormatString<3> format)
    {
        return Log(stage, start, SteadyClock::now(), format);
    }
    /// The same for a stage that ran beside others and ended at `end`.
    SteadyClock::time_point Log(Stage stage, SteadyClock::time_point start, SteadyClock::time_point end,
                                util::ConstevalFormatString<3> format);

private:
    int64_t m_block_count{0};
    std::array<SteadyClock::duration, static_cast<size_t>(Stage::WholeBlock) + 1> m_totals{};
};
