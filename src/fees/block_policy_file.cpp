// The file of the block policy estimator. After a version, the best height and the range of blocks that the data come
// from, it holds the bucket boundaries and then the statistics of the medium, the short and the long horizon.

#include "fees/block_policy_estimator.h"
#include "fees/estimates_write.h"
#include "fees/fee_defaults.h"
#include "logging/log.h"
#include "serialize/file_streams.h"
#include "util/format.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Only a file with exactly this number is read, so a change to the layout needs a new one.
constexpr int32_t FILE_VERSION{309900};
constexpr size_t MIN_BUCKETS{2};
constexpr size_t MAX_BUCKETS{1000};
constexpr uint64_t MAX_CONFIRM_TARGET{1008};

using DoubleList = EachElementFormatter<DoubleBitsFormatter>;
using DoubleTable = EachElementFormatter<DoubleList>;

// The exception ends up in CBlockPolicyEstimator::Read, which logs the complaint and gives up the
// load.
void Require(bool condition, const char* complaint)
{
    if (!condition) throw std::runtime_error{complaint};
}

/// Reads `rows` lists of doubles, each of which must hold `length`.
void ReadRows(AutoFile& file, std::vector<std::vector<double>>& table, uint64_t rows, size_t length,
              const char* complaint)
{
    // The rows are allocated before any is read, so the caller must have limited their number.
    table.resize(rows);
    for (std::vector<double>& row : table) {
        file >> WithFormatter<DoubleList>(row);
        Require(row.size() == length, complaint);
    }
}

bool AreAverages(const std::vector<double>& values)
{
    return std::ranges::all_of(values, [](double value) { return std::isfinite(value) && value >= 0; });
}

void ReadVersion(AutoFile& file)
{
    int32_t version;
    file >> version;
    if (version > FILE_VERSION) throw std::runtime_error{strprintf("File version (%d) too high to be read.", version)};
    if (version < FILE_VERSION)
        throw std::runtime_error{strprintf("File version (%d) incompatible: Too old to be read", version)};
}

std::vector<double> ReadBoundaries(AutoFile& file)
{
    std::vector<double> boundaries;
    file >> WithFormatter<DoubleList>(boundaries);
    // This must come before the next check, as back() needs a list that is not empty.
    Require(boundaries.size() >= MIN_BUCKETS && boundaries.size() <= MAX_BUCKETS,
            "Corrupt estimates file. Must have between 2 and 1000 feerate buckets");
    // Otherwise a fee rate could lie in no bucket.
    Require(std::ranges::all_of(boundaries, [](double boundary) { return std::isfinite(boundary); }) &&
                std::ranges::is_sorted(boundaries) && boundaries.back() == CBlockPolicyEstimator::INFINITE_FEE_RATE,
            "Corrupt estimates file. Feerate buckets must be finite, in order and end at the infinite bucket");
    return boundaries;
}

/// In whole hours. A file whose time cannot be read has no age.
std::chrono::hours EstimatesFileAge(const fs::path& path)
{
    std::error_code error;
    const auto modified{fs::last_write_time(path, error)};
    if (error) return {};
    return std::chrono::duration_cast<std::chrono::hours>(fs::file_time_type::clock::now() - modified);
}

} // namespace

// TxConfirmStats::Read must take the fields in this same order. The counts of transactions still
// waiting are left out, and the boundaries are written once by the caller for all horizons.
void TxConfirmStats::Write(AutoFile& file) const
{
    file << WithFormatter<DoubleBitsFormatter>(decay) << scale;
    file << WithFormatter<DoubleList>(feeRateSumAvg) << WithFormatter<DoubleList>(txCountAvg);
    file << WithFormatter<DoubleTable>(confAvg) << WithFormatter<DoubleTable>(failAvg);
}

TxConfirmStats TxConfirmStats::Read(AutoFile& file, std::vector<double> boundaries)
{
    // Taken now because the boundaries are moved into stats below.
    const size_t bucket_count{boundaries.size()};
    double decay;
    file >> WithFormatter<DoubleBitsFormatter>(decay);
    // EstimateMedianVal divides by 1 - decay, so a decay of 1 would leave no finite threshold. A
    // NaN fails both comparisons and is refused as well.
    Require(decay > 0 && decay < 1, "Corrupt estimates file. Decay must be between 0 and 1 (non-inclusive)");
    unsigned int scale;
    file >> scale;
    // The constructor asserts this too, but a damaged file must end in an exception that Read can
    // catch, not in an abort.
    Require(scale != 0, "Corrupt estimates file. Scale must be non-zero");

    // No periods are known yet, so the tables and the ring of waiting transactions have no rows
    // until the code below fills them in.
    TxConfirmStats stats{std::move(boundaries), /*periods=*/0, decay, scale};
    file >> WithFormatter<DoubleList>(stats.feeRateSumAvg);
    Require(stats.feeRateSumAvg.size() == bucket_count,
            "Corrupt estimates file. Mismatch in feerate average bucket count");
    file >> WithFormatter<DoubleList>(stats.txCountAvg);
    Require(stats.txCountAvg.size() == bucket_count, "Corrupt estimates file. Mismatch in tx count bucket count");

    // The number of periods is judged before their rows are read, so that a damaged count cannot make the reader
    // build millions of empty rows.
    const uint64_t periods{ReadCompactSize(file)};
    // In 32 bits a scale of 1431655766 with 3 periods would wrap round to 2 and pass the check; in
    // 64 bits it is refused. The long horizon's 24 times 42 gives 1008, just the highest allowed.
    const uint64_t max_target{uint64_t{scale} * periods};
    Require(max_target >= 1 && max_target <= MAX_CONFIRM_TARGET,
            "Corrupt estimates file.  Must maintain estimates for between 1 and 1008 (one week) "
            "confirms");
    ReadRows(file, stats.confAvg, periods, bucket_count,
             "Corrupt estimates file. Mismatch in feerate conf average bucket count");
    // DecayAverages asserts that both tables have the same number of periods.
    Require(ReadCompactSize(file) == periods, "Corrupt estimates file. Mismatch in confirms tracked for failures");
    ReadRows(file, stats.failAvg, periods, bucket_count,
             "Corrupt estimates file. Mismatch in one of failure average bucket counts");
    // Decay never gets rid of a NaN or an infinity, so one would spoil the estimates for good.
    Require(AreAverages(stats.feeRateSumAvg) && AreAverages(stats.txCountAvg) &&
                std::ranges::all_of(stats.confAvg, AreAverages) && std::ranges::all_of(stats.failAvg, AreAverages),
            "Corrupt estimates file. Averages must be finite and not negative");

    // Only now is the number of periods settled. Without these rows AddUnconfirmedTx would take a
    // height modulo zero.
    stats.resizeUnconfirmedCounters();
    LogDebug(QZLog::ESTIMATEFEE, "Reading estimates: %u buckets counting confirms up to %u blocks\n", bucket_count,
             max_target);
    return stats;
}

bool CBlockPolicyEstimator::Write(AutoFile& file) const
{
    using enum FeeEstimateHorizon;
    try {
        LOCK(m_estimator_mutex);
        file << FILE_VERSION << nBestSeenHeight;
        // The range of this run replaces the older one once it is more than half as long. With
        // 1000 historical blocks, 500 recorded ones still keep the old range and 501 write the
        // new.
        if (RecordedBlockSpan() > HistoricalSpan() / 2) {
            file << firstRecordedHeight << nBestSeenHeight;
        } else {
            file << historicalFirst << historicalBest;
        }
        file << WithFormatter<DoubleList>(Stats(MEDIUM).Boundaries());
        // The file's order differs from that of the enum, and Read must follow it.
        for (const FeeEstimateHorizon horizon : {MEDIUM, SHORT, LONG})
            Stats(horizon).Write(file);
    } catch (const std::exception&) {
        LogWarning("Unable to write policy estimator data (non-fatal)");
        return false;
    }
    return true;
}

bool CBlockPolicyEstimator::Read(AutoFile& file)
{
    try {
        LOCK(m_estimator_mutex);
        ReadVersion(file);
        unsigned int best_height, first, last;
        file >> best_height >> first >> last;
        // HistoricalSpan relies on this order for its assertion and its unsigned subtractions.
        // Equal heights are allowed, as in a file from a run without data.
        Require(first <= last && last <= best_height,
                "Corrupt estimates file. Historical block range for estimates is invalid");

        const std::vector<double> boundaries{ReadBoundaries(file)};
        TxConfirmStats medium_stats{TxConfirmStats::Read(file, boundaries)};
        TxConfirmStats short_stats{TxConfirmStats::Read(file, boundaries)};
        TxConfirmStats long_stats{TxConfirmStats::Read(file, boundaries)};

        // Everything has been parsed by now, so a bad file has thrown before the first member
        // changes. The array goes by horizon, hence the different order from the reading above.
        m_stats = {std::move(short_stats), std::move(medium_stats), std::move(long_stats)};
        // Their bucket numbers belong to the boundaries that have just been replaced.
        trackedMempoolTxs.clear();
        // processTransaction watches only arrivals at exactly this height, so after a load it
        // ignores newer ones until processBlock has caught up.
        nBestSeenHeight = best_height;
        historicalFirst = first;
        historicalBest = last;
    } catch (const std::exception& error) {
        LogWarning("Unable to read policy estimator data (non-fatal): %s", error.what());
        return false;
    }
    return true;
}

void CBlockPolicyEstimator::LoadFile(bool accept_stale)
{
    const std::string name{PathToUtf8String(m_estimates_path)};
    AutoFile file{OpenFile(m_estimates_path, "rb")};
    if (file.IsNull()) {
        LogInfo("%s is not found. Continue anyway.", name);
        return;
    }
    // Ages are cut to whole hours and equality passes, so a file is refused from one full hour
    // past the limit.
    if (const auto age{EstimatesFileAge(m_estimates_path)}; age > MAX_FEE_ESTIMATES_FILE_AGE && !accept_stale) {
        LogWarning("Fee estimation file %s too old (age=%lld > %lld hours) and will not be used to avoid "
                   "serving stale estimates.",
                   name, age.count(), MAX_FEE_ESTIMATES_FILE_AGE.count());
        return;
    }
    if (!Read(file)) LogWarning("Failed to read fee estimates from %s. Continue anyway.", name);
}

void CBlockPolicyEstimator::FlushFeeEstimates() const
{
    const fs::path directory{m_estimates_path.parent_path()};
    std::error_code error;
    // A bare file name has no parent directory to create. A directory that already exists sets no
    // error.
    if (!directory.empty()) fs::create_directories(directory, error);
    if (error) {
        LogWarning("Failed to create fee estimates directory %s: %s. Continue anyway.", PathToUtf8String(directory),
                   error.message());
        return;
    }

    const std::string name{PathToUtf8String(m_estimates_path)};
    EstimatesFileWrite written{m_estimates_path};
    // Write takes the mutex itself and has released it before Finish runs. Finish is reached only
    // if every part was written.
    if (written.file().IsNull() || !Write(written.file())) {
        LogWarning("Failed to write fee estimates to %s. Continue anyway.", name);
    } else if (const auto failure{written.Finish()}) {
        LogWarning("Failed to close fee estimates file %s: %s. Continuing anyway.", name, *failure);
    } else {
        LogDebug(QZLog::ESTIMATEFEE, "Flushed fee estimates to %s.", name);
    }
}
