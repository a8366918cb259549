#pragma once

#include "fees/estimate.h"
#include "kernel/mempool_events.h"
#include "policy/fee_rate.h"
#include "serialize/serialize.h"
#include "util/fs.h"
#include "util/sync.h"
#include "util/time.h"
#include "util/uint256.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class AutoFile;
class CBlock;
class ChainstateManager;
class CTxMemPool;

/// How much of a connected block our mempool had foreseen.
struct MinedBlockStats {
    uint64_t block_height{0};
    uint64_t mempool_txs_weight{0};
    /// Without the coinbase.
    uint64_t block_weight{0};

    SERIALIZE_FIELDS(block_height, mempool_txs_weight, block_weight)
};

/// Estimates fee rates from the block that our mempool would fill right now.
///
/// That is only worth something if our mempool resembles those of the miners, so it answers only while most of what
/// the last few blocks held was in ours. Any thread may call any member.
class MemPoolFeeRateEstimator
{
public:
    enum class MempoolHealth : unsigned int {
        HEALTHY,
        INSUFFICIENT_DATA, ///< Too few blocks have been seen in a row.
        UNRELIABLE,        ///< They held too much that we had not seen.
    };

    /// The number of blocks that every estimate is said to be for.
    static constexpr int TARGET{2};
    static constexpr size_t TRACKED_BLOCKS{6};

    /// Starts from the file at `file_path` if that ends at the tip. `mempool` and `chainman` must outlive it.
    MemPoolFeeRateEstimator(fs::path file_path, const CTxMemPool& mempool, ChainstateManager& chainman);

    /// Records a connected block. `removed` are those of its transactions that the mempool held.
    void MempoolTxsRemovedForBlock(const std::shared_ptr<const CBlock>& block,
                                   const std::vector<RemovedMempoolTransactionInfo>& removed, unsigned int height)
        LOCKS_EXCLUDED(m_mutex);
    /// Forgets the recorded blocks, which vouch for a mempool that has been lost.
    void MempoolLoadFailed() LOCKS_EXCLUDED(m_mutex);

    MempoolHealth GetMempoolHealth() const LOCKS_EXCLUDED(m_mutex);
    /// Oldest first.
    std::vector<MinedBlockStats> GetMinedBlockStats() const LOCKS_EXCLUDED(m_mutex);

    /// The rate at which better-paying transactions fill half a block (`conservative`) or three quarters of one; if
    /// they do not, the lowest rate that the mempool accepts. Takes `cs_main`. An answer is reused for a few seconds.
    FeeRateEstimate EstimateFeeRate(bool conservative) const LOCKS_EXCLUDED(m_mutex);

    [[nodiscard]] bool Write(AutoFile& file) const LOCKS_EXCLUDED(m_mutex);
    /// Logs why the file is of no use, and then returns false and changes nothing.
    [[nodiscard]] bool Read(AutoFile& file) LOCKS_EXCLUDED(m_mutex);
    /// Writes the recorded blocks to the file. A failure is only logged.
    void FlushMinedBlockStats() const LOCKS_EXCLUDED(m_mutex);

private:
    /// The rates of one template, and where and when it was built.
    struct Rates {
        CFeeRate conservative;
        CFeeRate economical;
        uint256 tip_hash;
        NodeClock::time_point time;
    };

    void ReadFromDisk() LOCKS_EXCLUDED(m_mutex);
    std::optional<Rates> CachedRates() const LOCKS_EXCLUDED(m_mutex);
    /// Nothing if no template could be built.
    std::optional<Rates> MeasureRates() const LOCKS_EXCLUDED(m_mutex);

    const fs::path m_file_path;
    const CTxMemPool& m_mempool;
    ChainstateManager& m_chainman;

    /// Never held while `cs_main` is taken.
    mutable Mutex m_mutex;
    /// At most `TRACKED_BLOCKS`, at consecutive heights, oldest first.
    std::vector<MinedBlockStats> m_mined_block_stats GUARDED_BY(m_mutex);
    uint256 m_last_block_hash GUARDED_BY(m_mutex);
    mutable std::optional<Rates> m_cache GUARDED_BY(m_mutex);
};
