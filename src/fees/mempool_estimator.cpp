/*
 * Judges by the latest connected blocks whether our mempool foresees what gets mined, and if so
 * reads a fee rate off a block template made from it. Each connected block extends a short run of
 * statistics and drops the cached rates. An estimate passes the load check and the health check
 * before it looks in the cache, and builds a template only if that has nothing fresh. `m_mutex`
 * guards statistics and cache, and is taken only after `cs_main` has been released.
 */
#include "fees/mempool_estimator.h"

#include "consensus/limits.h"
#include "consensus/weight.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "mining/block_assembler.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <cassert>
#include <span>

namespace {

/// Blocks that weigh less than this together are too empty to show anything against the mempool.
constexpr uint64_t MIN_WEIGHT_TO_JUDGE{MAX_BLOCK_WEIGHT};
constexpr double REQUIRED_COVERAGE{0.75};
constexpr auto CACHE_LIFETIME{7s};
// The smaller depth is reached by better-paying chunks, which is why it serves the conservative
// estimate.
constexpr int64_t CONSERVATIVE_DEPTH{MAX_BLOCK_WEIGHT / 2};
constexpr int64_t ECONOMICAL_DEPTH{MAX_BLOCK_WEIGHT * 3 / 4};

std::string SourceName()
{
    return StringForFeeSource(FeeSource::MEMPOOL_POLICY);
}

FeeRateEstimate Failure(std::string message)
{
    return util::Unexpected{
        FeeRateEstimationError{FeeSource::MEMPOOL_POLICY, MemPoolFeeRateEstimator::TARGET, std::move(message)}};
}

/// Appends `latest`, and drops whatever does not lead up to it without a gap.
void AddMinedBlockStats(std::vector<MinedBlockStats>& blocks, const MinedBlockStats& latest)
{
    // The search relies on ascending heights. After a reorganization, a block at 104 on top of
    // records for 100 to 105 removes 104 and 105, and then follows 103 without a gap.
    const auto stale{std::ranges::lower_bound(blocks, latest.block_height, {}, &MinedBlockStats::block_height)};
    if (stale != blocks.end()) {
        LogDebug(QZLog::ESTIMATEFEE,
                 "%s: connected block height=%s discards tracked mined-block stats from height=%s to "
                 "height=%s; stale_stats=%s",
                 SourceName(), latest.block_height, stale->block_height, blocks.back().block_height,
                 blocks.end() - stale);
        blocks.erase(stale, blocks.end());
    }
    // This must come after the removal, so that it looks at the last record that survived. With
    // 105 as the last, a block at 108 clears the list, and counting starts again from that block.
    if (!blocks.empty() && blocks.back().block_height + 1 != latest.block_height) {
        LogDebug(QZLog::ESTIMATEFEE,
                 "%s: clearing mined-block stats after height gap; tracked_stats=%s expected_height=%s "
                 "received_height=%s",
                 SourceName(), blocks.size(), blocks.back().block_height + 1, latest.block_height);
        blocks.clear();
    }
    if (blocks.size() == MemPoolFeeRateEstimator::TRACKED_BLOCKS) blocks.erase(blocks.begin());
    blocks.push_back(latest);
}

/// The rate of the chunk with which `best_first`, whose sizes are virtual bytes, reach the weight `depth`.
std::optional<CFeeRate> RateAtDepth(std::span<const FeeFrac> best_first, int64_t depth)
{
    int64_t weight{0};
    for (const FeeFrac& chunk : best_first) {
        // Widened before the multiplication, so that the product is computed in 64 bits. With a
        // factor of 4, chunks of 100 and 200 virtual bytes add up to weights of 400 and 1200, so a
        // depth of 1000 gives the rate of the second.
        weight += int64_t{chunk.size} * WITNESS_SCALE_FACTOR;
        if (weight >= depth) return CFeeRate{chunk.fee, chunk.size};
    }
    // All chunks together are too light, and the caller has to choose a rate.
    return std::nullopt;
}

} // namespace

MemPoolFeeRateEstimator::MemPoolFeeRateEstimator(fs::path file_path, const CTxMemPool& mempool,
                                                 ChainstateManager& chainman)
    : m_file_path{std::move(file_path)}, m_mempool{mempool}, m_chainman{chainman}
{
    ReadFromDisk();
}

void MemPoolFeeRateEstimator::MempoolTxsRemovedForBlock(const std::shared_ptr<const CBlock>& block,
                                                        const std::vector<RemovedMempoolTransactionInfo>& removed,
                                                        unsigned int height)
{
    // The `subspan(1)` below is undefined for an empty block.
    assert(!block->vtx.empty());
    MinedBlockStats stats{.block_height = height};
    // The coinbase never passes through a mempool, so counting it would lower the coverage of
    // every block.
    for (const CTransactionRef& tx : std::span{block->vtx}.subspan(1))
        stats.block_weight += GetTransactionWeight(*tx);
    for (const RemovedMempoolTransactionInfo& info : removed)
        stats.mempool_txs_weight += GetTransactionWeight(*info.tx);

    LOCK(m_mutex);
    AddMinedBlockStats(m_mined_block_stats, stats);
    // Changes under the same lock as the list, so that the hash belongs to the newest record.
    m_last_block_hash = block->GetHash();
    m_cache.reset();
}

void MemPoolFeeRateEstimator::MempoolLoadFailed()
{
    LOCK(m_mutex);
    // The cached rates may stay: until `TRACKED_BLOCKS` new blocks have come in, the health check
    // turns estimates away before they reach the cache.
    if (m_mined_block_stats.empty()) return;
    LogDebug(QZLog::ESTIMATEFEE, "%s: mempool did not load; clearing mined-block stats", SourceName());
    m_mined_block_stats.clear();
}

std::vector<MinedBlockStats> MemPoolFeeRateEstimator::GetMinedBlockStats() const
{
    LOCK(m_mutex);
    return m_mined_block_stats;
}

MemPoolFeeRateEstimator::MempoolHealth MemPoolFeeRateEstimator::GetMempoolHealth() const
{
    LOCK(m_mutex);
    if (m_mined_block_stats.size() < TRACKED_BLOCKS) {
        LogDebug(QZLog::ESTIMATEFEE, "%s: mempool health check failed; tracked_blocks=%s required_blocks=%s",
                 SourceName(), m_mined_block_stats.size(), TRACKED_BLOCKS);
        return MempoolHealth::INSUFFICIENT_DATA;
    }

    uint64_t mined{0};
    uint64_t foreseen{0};
    for (const MinedBlockStats& stats : m_mined_block_stats) {
        mined += stats.block_weight;
        foreseen += stats.mempool_txs_weight;
    }
    // This also keeps a total of zero out of the division below. Nearly empty blocks say nothing
    // against the mempool, so they pass.
    if (mined < MIN_WEIGHT_TO_JUDGE) {
        LogDebug(QZLog::ESTIMATEFEE, "%s: mempool health check passed; low activity, total_block_weight=%s minimum=%s",
                 SourceName(), mined, MIN_WEIGHT_TO_JUDGE);
        return MempoolHealth::HEALTHY;
    }

    const double coverage{static_cast<double>(foreseen) / static_cast<double>(mined)};
    // The weights are summed over all the blocks, so one badly foreseen block can be made up for
    // by the others. With 6,000,000 foreseen of 8,000,000 mined the coverage is exactly 0.75,
    // which passes.
    const bool healthy{coverage >= REQUIRED_COVERAGE};
    LogDebug(QZLog::ESTIMATEFEE,
             "%s: mempool health check %s; removed_weight=%s total_block_weight=%s coverage=%.2f "
             "required_coverage=%.2f",
             SourceName(), healthy ? "passed" : "failed", foreseen, mined, coverage, REQUIRED_COVERAGE);
    return healthy ? MempoolHealth::HEALTHY : MempoolHealth::UNRELIABLE;
}

std::optional<MemPoolFeeRateEstimator::Rates> MemPoolFeeRateEstimator::CachedRates() const
{
    // `cs_main` is released again before `m_mutex` is taken; nesting it inside `m_mutex` would
    // break the lock order.
    const uint256 tip_hash{WITH_LOCK(cs_main, return Assert(m_chainman.ActiveTip())->GetBlockHash())};
    LOCK(m_mutex);
    // The hash is needed besides the reset for each block: a measurement that began on the old tip
    // may store its rates after that reset.
    if (!m_cache || m_cache->tip_hash != tip_hash || NodeClock::now() - m_cache->time > CACHE_LIFETIME)
        return std::nullopt;
    return m_cache;
}

std::optional<MemPoolFeeRateEstimator::Rates> MemPoolFeeRateEstimator::MeasureRates() const
{
    // The template is only read for its fee rates and never mined, so it need not be validated.
    const node::MiningOptions options{.test_block_validity = false};
    const auto next{WITH_LOCK(
        cs_main, return node::BlockAssembler(m_chainman.ActiveChainstate(), &m_mempool, options).CreateNewBlock())};
    if (!next) return std::nullopt;

    std::vector<FeeFrac>& chunks{next->chunk_feerates};
    // `RateAtDepth` adds up weight from the front and so needs the best rates first.
    std::ranges::sort(chunks, [](const FeeFrac& a, const FeeFrac& b) { return ByRatio{a} > ByRatio{b}; });
    // When the template is too light, paying the higher of these two minimums is enough.
    const CFeeRate floor{std::max(m_mempool.m_opts.min_relay_fee_rate, m_mempool.GetMinFee())};
    // The hash is that of the block the template builds on, not of the current tip, which may have
    // moved since `cs_main` was released.
    const Rates rates{
        .conservative = RateAtDepth(chunks, CONSERVATIVE_DEPTH).value_or(floor),
        .economical = RateAtDepth(chunks, ECONOMICAL_DEPTH).value_or(floor),
        .tip_hash = next->block.hashPrevBlock,
        .time = NodeClock::now(),
    };
    // Threads that miss the cache together each build a template, and the last to get here sets
    // the cache.
    WITH_LOCK(m_mutex, m_cache = rates);
    LogDebug(QZLog::ESTIMATEFEE, "%s: conservative/economical fee rate: %s/%s %s/kvB", SourceName(),
             rates.conservative.GetFeePerK(), rates.economical.GetFeePerK(), CURRENCY_ATOM);
    return rates;
}

FeeRateEstimate MemPoolFeeRateEstimator::EstimateFeeRate(bool conservative) const
{
    if (!m_mempool.GetLoadTried())
        return Failure(strprintf("%s: Mempool not loaded yet, no fee rate estimate available", SourceName()));
    // Checked before the cache, so that even fresh rates are withheld once the mempool stops
    // matching the blocks.
    switch (GetMempoolHealth()) {
    case MempoolHealth::INSUFFICIENT_DATA:
        return Failure(strprintf("%s: Not enough recent block data for fee rate estimation", SourceName()));
    case MempoolHealth::UNRELIABLE:
        return Failure(strprintf("%s: Mempool is unreliable for fee rate estimation", SourceName()));
    case MempoolHealth::HEALTHY: break;
    }

    std::optional<Rates> rates{CachedRates()};
    if (!rates) rates = MeasureRates();
    if (!rates) return Failure(strprintf("%s: Failed to create block template for fee rate estimation", SourceName()));
    return FeeRateEstimation{FeeSource::MEMPOOL_POLICY, conservative ? rates->conservative : rates->economical, TARGET};
}
