/*
 * Collects measurements while static objects are initialized, hands them to Google Benchmark once
 * main has settled the size of the run, and reduces each one's runs to medians that the reporter
 * prints. The medians travel from measuring to reporting as named counters.
 */
#include "bench/ratio.h"

#include "util/format.h"

#include <algorithm>
#include <ostream>

namespace {

struct Measurement {
    const char* name;
    void (*measure)(benchmark::State&);
    int runs;
};

std::vector<Measurement>& Measurements()
{
    // A local static is built on first use, so filing works whichever source file is initialized
    // first.
    static std::vector<Measurement> measurements;
    return measurements;
}

bool g_smallest{false};

double Median(const std::vector<Sides>& runs, double (*value)(const Sides&))
{
    std::vector<double> values(runs.size());
    std::ranges::transform(runs, values.begin(), value);
    std::ranges::sort(values);
    // The upper of the two middle values if the count is even: index 2 of 4, and index 15 of 31.
    // There must be at least one run.
    return values[values.size() / 2];
}

} // namespace

bool Smallest()
{
    return g_smallest;
}

void SetSmallest(bool smallest)
{
    g_smallest = smallest;
}

bool AddMeasurement(const char* name, void (*measure)(benchmark::State&), int runs)
{
    Measurements().push_back({name, measure, runs});
    return true;
}

void RegisterMeasurements()
{
    for (const Measurement& measurement : Measurements())
        benchmark::RegisterBenchmark(measurement.name, measurement.measure)
            ->Iterations(Smallest() ? 1 : measurement.runs);
}

Elapsed Time(const std::function<void()>& work)
{
    const auto start{std::chrono::steady_clock::now()};
    work();
    return std::chrono::steady_clock::now() - start;
}

void MeasureRatio(benchmark::State& state, const std::function<Sides()>& measure, bool warm_up)
{
    if (warm_up && !Smallest()) measure();
    std::vector<Sides> runs;
    while (state.KeepRunning())
        runs.push_back(measure());
    // The median of the runs' ratios, not the ratio of the medians: for 2/1, 9/3 and 4/4 it is 2,
    // while the medians 4 and 3 would give 1.33.
    state.counters["ratio"] = Median(runs, [](const Sides& run) { return run.numerator / run.denominator; });
    state.counters["numerator"] = Median(runs, [](const Sides& run) { return run.numerator.count(); });
    state.counters["denominator"] = Median(runs, [](const Sides& run) { return run.denominator.count(); });
}

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        // A missing counter throws here, so every registered measurement has to go through
        // MeasureRatio.
        GetOutputStream() << strprintf("%s %.2f", run.run_name.function_name, run.counters.at("ratio").value)
                          << std::endl;
        GetErrorStream() << strprintf("  %.4g ms over %.4g ms, %d runs\n", 1e3 * run.counters.at("numerator").value,
                                      1e3 * run.counters.at("denominator").value, run.iterations);
    }
}
