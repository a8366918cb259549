// The file of the mempool estimator: a version, the recorded blocks, and the hash of the last of them.

#include "fees/estimates_write.h"
#include "fees/mempool_estimator.h"
#include "logging/log.h"
#include "serialize/file_streams.h"
#include "util/overflow.h"
#include "validation/chainstate_manager.h"

namespace {

// Read refuses any other number, so a change to the layout that follows it needs a new one.
constexpr int32_t FILE_VERSION{1};

const std::string& SourceName()
{
    static const std::string name{StringForFeeSource(FeeSource::MEMPOOL_POLICY)};
    return name;
}

// None or one entry passes, since the loop starts at the second. Heights 100, 101, 103 fail at
// index 2, where 102 is expected.
bool IsShortUnbrokenRun(const std::vector<MinedBlockStats>& blocks)
{
    if (blocks.size() > MemPoolFeeRateEstimator::TRACKED_BLOCKS) {
        LogWarning("%s: Number of previously mined blocks read exceeds the maximum of %s; ignoring file", SourceName(),
                   MemPoolFeeRateEstimator::TRACKED_BLOCKS);
        return false;
    }
    for (size_t i{1}; i < blocks.size(); ++i) {
        // The largest uint64_t stays as it is instead of wrapping, so a 0 after it does not pass
        // as the next height.
        const uint64_t expected{SaturatingAdd(blocks[i - 1].block_height, uint64_t{1})};
        if (blocks[i].block_height != expected) {
            LogWarning("%s: Non-consecutive block heights read, expected height %s but found %s; ignoring file",
                       SourceName(), expected, blocks[i].block_height);
            return false;
        }
    }
    return true;
}

// The hash is needed too, since another branch can have a different block at the same height.
bool EndsAtTip(const ChainstateManager& chainman, uint64_t height, const uint256& hash)
{
    LOCK(cs_main);
    const CBlockIndex* tip{chainman.ActiveTip()};
    if (!tip) {
        LogWarning("%s: Mined-block stats read end at height %s block %s, but there is no active chain tip; "
                   "ignoring file",
                   SourceName(), height, hash.ToString());
        return false;
    }
    if (height != static_cast<uint64_t>(tip->nHeight) || hash != tip->GetBlockHash()) {
        LogWarning("%s: Mined-block stats read end at height %s block %s, but the active chain tip is height"
                   " %s block %s; ignoring file",
                   SourceName(), height, hash.ToString(), tip->nHeight, tip->GetBlockHash().ToString());
        return false;
    }
    return true;
}

} // namespace

// Read takes the three values in this order. The lock spans them all, so the hash belongs to the
// blocks beside it.
bool MemPoolFeeRateEstimator::Write(AutoFile& file) const
{
    try {
        LOCK(m_mutex);
        file << FILE_VERSION << m_mined_block_stats << m_last_block_hash;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The members change only after the last check, so a false return leaves the earlier stats in
// place.
bool MemPoolFeeRateEstimator::Read(AutoFile& file)
{
    std::vector<MinedBlockStats> blocks;
    uint256 last_hash;
    try {
        int32_t version;
        file >> version;
        if (version != FILE_VERSION) {
            LogWarning("%s: file version not supported; continuing anyway", SourceName());
            return false;
        }
        file >> blocks >> last_hash;
    } catch (const std::exception&) {
        LogWarning("%s: Unable to read mined-block stats from stream (non-fatal)", SourceName());
        return false;
    }
    // Only the last block is compared with the chain, so the run must be unbroken first: with the
    // tip at 100, three entries can then only be 98, 99 and 100.
    if (!IsShortUnbrokenRun(blocks)) return false;
    // An empty list has no back() to compare and is accepted with whatever hash follows it.
    if (!blocks.empty() && !EndsAtTip(m_chainman, blocks.back().block_height, last_hash)) return false;

    // Taken after EndsAtTip has released cs_main, so the two locks are not held together here.
    LOCK(m_mutex);
    m_mined_block_stats = std::move(blocks);
    m_last_block_hash = last_hash;
    m_cache.reset();
    return true;
}

// A refused file has no branch here, since Read logs a warning wherever it returns false.
void MemPoolFeeRateEstimator::ReadFromDisk()
{
    const std::string name{PathToUtf8String(m_file_path)};
    AutoFile file{OpenFile(m_file_path, "rb")};
    if (file.IsNull()) {
        LogDebug(QZLog::ESTIMATEFEE, "%s: %s does not exist. Continuing anyway", SourceName(), name);
    } else if (Read(file)) {
        LogDebug(QZLog::ESTIMATEFEE, "%s: mined-block stats successfully read from %s.", SourceName(), name);
    }
}

void MemPoolFeeRateEstimator::FlushMinedBlockStats() const
{
    const fs::path directory{m_file_path.parent_path()};
    std::error_code error;
    // A bare file name has an empty parent path. Failure arrives in error, not as an exception,
    // and an existing directory is none.
    if (!directory.empty()) fs::create_directories(directory, error);
    if (error) {
        LogWarning("%s: failed to create mempool policy estimator directory %s: %s. Continuing anyway", SourceName(),
                   PathToUtf8String(directory), error.message());
        return;
    }

    const std::string name{PathToUtf8String(m_file_path)};
    EstimatesFileWrite written{m_file_path};
    // Finish runs only after Write has returned true, and Write only on an open file.
    if (written.file().IsNull()) {
        LogWarning("%s: unable to open %s for writing. Continuing anyway", SourceName(), name);
    } else if (!Write(written.file())) {
        LogWarning("%s: Unable to write mined-block stats to %s (non-fatal)", SourceName(), name);
    } else if (const auto failure{written.Finish()}) {
        LogWarning("Failed to close mempool policy estimator file %s: %s. Continuing anyway.", name, *failure);
    } else {
        LogDebug(QZLog::ESTIMATEFEE, "%s: mined-block stats flushed to %s.", SourceName(), name);
    }
}
