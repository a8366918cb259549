#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class AutoFile;

/// Neighbouring buckets that were judged together, and the counts that they were judged by.
struct EstimationRange {
    static constexpr double UNSET{-1};

    /// The range holds the rates above `start`, up to and including `end`.
    double start{UNSET};
    double end{UNSET};
    double withinTarget{0};
    double totalConfirmed{0};
    /// Those that have waited for at least the target: still in the mempool, and gone from it unconfirmed.
    double inMempool{0};
    double leftMempool{0};

    /// The share of all these transactions that confirmed within the target; 0 if there are none.
    double SuccessRate() const;
    std::string ToString() const;
};

/// The ranges on either side of an estimate: the cheapest that met the threshold, and the one below it that did not.
struct EstimationResult {
    EstimationRange pass;
    EstimationRange fail;
    double decay{0};
    unsigned int scale{0};
};

/// How long transactions of each fee rate have taken to confirm, as counts that decay with every block.
///
/// Rates are in zequin per 1000 virtual bytes, and waiting times are counted in periods of `scale` blocks. There is
/// no lock.
class TxConfirmStats
{
public:
    /// What `EstimateMedianVal` returns when no rate is good enough.
    static constexpr double NO_ESTIMATE{-1};

    /// `boundaries` are the upper ends of the buckets, ascending. The last must lie above every rate.
    TxConfirmStats(std::vector<double> boundaries, unsigned int periods, double decay, unsigned int scale);

    /// Reads what `Write` wrote for these boundaries. Throws if the data are damaged.
    static TxConfirmStats Read(AutoFile& file, std::vector<double> boundaries);
    /// Stores the averages, but neither the boundaries nor the transactions that still wait.
    void Write(AutoFile& file) const;

    const std::vector<double>& Boundaries() const { return buckets; }
    unsigned int GetMaxConfirmTarget() const { return scale * confAvg.size(); }

    /// Counts a transaction that enters the mempool, and returns its bucket.
    unsigned int AddUnconfirmedTx(unsigned int height, double fee_rate);
    /// Undoes that. Unless it was mined, the transaction counts as a failure for every whole period that it waited.
    void removeTx(unsigned int entry_height, unsigned int best_height, unsigned int bucket, bool in_block);

    /// For each new block, call these two and then record what it confirmed.
    void RollUnconfirmedSlot(unsigned int height);
    void DecayAverages();
    void RecordConfirmation(int blocks_to_confirm, double fee_rate);

    /// Finds the cheapest range of buckets in which at least `success_threshold` of the transactions confirmed within
    /// `target` blocks, and returns the mean rate of the bucket that holds its middle transaction. A range is judged
    /// once it has seen `sufficient_per_block` transactions a block. `target` is from 1 to `GetMaxConfirmTarget()`.
    double EstimateMedianVal(int target, double sufficient_per_block, double success_threshold, unsigned int height,
                             EstimationResult* result = nullptr) const;

private:
    /// Buckets from `low` to `high`, both included.
    struct BucketSpan {
        size_t low;
        size_t high;
    };

    void resizeUnconfirmedCounters();
    /// The bucket of the lowest boundary that is at least `fee_rate`; of equal boundaries, the last one's.
    unsigned int BucketOf(double fee_rate) const;
    unsigned int PeriodsFor(unsigned int blocks) const { return (blocks + scale - 1) / scale; }
    /// The transactions of a bucket that are still in the mempool after at least `target` blocks.
    int CountOverdue(size_t bucket, unsigned int target, unsigned int height) const;
    EstimationRange WithEdges(EstimationRange counts, BucketSpan span) const;
    double MedianRate(BucketSpan span) const;

    std::vector<double> buckets;
    double decay;
    unsigned int scale;

    /// By bucket: the confirmed transactions, and the sum of their rates.
    std::vector<double> txCountAvg;
    std::vector<double> feeRateSumAvg;
    /// By period `p` and bucket: those confirmed within `p + 1` periods, and those that left unconfirmed after as many.
    std::vector<std::vector<double>> confAvg;
    std::vector<std::vector<double>> failAvg;

    /// Those still in the mempool: a ring by entry height and then by bucket, and by bucket those older than the ring.
    std::vector<std::vector<int32_t>> unconfirmedTxs;
    std::vector<int32_t> oldUnconfirmedTxs;
};
