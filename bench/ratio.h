#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <type_traits>
#include <vector>

using Elapsed = std::chrono::duration<double>;

/// Whether this run only shows that each measurement runs: `quorvane-bench --smallest` runs each one once, at the
/// least of its sizes, and its figures mean nothing.
bool Smallest();
/// Set once by `main`, before any measurement is registered with Google Benchmark.
void SetSmallest(bool smallest);

/// `full` in a run that measures, `smallest` in the `--smallest` one.
template <typename Size>
Size Sized(Size full, std::type_identity_t<Size> smallest)
{
    return Smallest() ? smallest : full;
}

/// Files a measurement under `name`, to be run `runs` times (once under `--smallest`), for `RegisterMeasurements`.
/// Called before `main` by `MEASUREMENT`; answers true.
bool AddMeasurement(const char* name, void (*measure)(benchmark::State&), int runs);
/// Hands every measurement filed by `AddMeasurement` to Google Benchmark, once `SetSmallest` has been called.
void RegisterMeasurements();

#define MEASUREMENT(function, name, runs)                                                                              \
    [[maybe_unused]] const bool function##_filed = AddMeasurement(name, function, runs)

/// The wall-clock time that `work` takes.
Elapsed Time(const std::function<void()>& work);

/// The two sides of a ratio, measured one right after the other.
struct Sides {
    Elapsed numerator;
    Elapsed denominator;
};

/// Calls `measure` once for each iteration of `state`, whose counters receive the medians, after a first call to warm
/// up unless `warm_up` is false or the run is the `--smallest` one.
void MeasureRatio(benchmark::State& state, const std::function<Sides()>& measure, bool warm_up = true);

/// Prints `name figure` for each ratio on standard output, and its two sides on standard error.
class RatioReporter final : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override;
};
