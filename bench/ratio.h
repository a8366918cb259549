#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <vector>

using Elapsed = std::chrono::duration<double>;

/// The wall-clock time that `work` takes.
Elapsed Time(const std::function<void()>& work);

/// The two sides of a ratio, measured one right after the other.
struct Sides {
    Elapsed numerator;
    Elapsed denominator;
};

/// Calls `measure` once for each iteration of `state`, whose counters receive the medians, after a first call to warm
/// up unless `warm_up` is false.
void MeasureRatio(benchmark::State& state, const std::function<Sides()>& measure, bool warm_up = true);

/// Prints `name figure` for each ratio on standard output, and its two sides on standard error.
class RatioReporter final : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override;
};
