// Turning a snapshot file into the current chain state.

#include "logging/log.h"
#include "mempool/mempool.h"
#include "util/check.h"
#include "util/format.h"
#include "util/random.h"
#include "util/text.h"
#include "validation/block_rules.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"
#include "validation/snapshot_directory.h"
#include "validation/snapshot_file.h"
#include "validation/snapshot_hash.h"

#include <ios>
#include <string>

namespace {

/// How the caches are divided while the coins are loaded.
constexpr double CURRENT_CACHE_SHARE{0.01};
constexpr double SNAPSHOT_CACHE_SHARE{0.99};

constexpr uint64_t COINS_PER_PROGRESS_LINE{1'000'000};
constexpr uint64_t COINS_PER_CACHE_CHECK{120'000};

constexpr char ALREADY_LOADED[]{"Can't activate a snapshot-based chainstate more than once"};
constexpr char INTERRUPTED[]{"Aborting after an interrupt was requested"};

template <typename... Args>
util::Error Failure(util::ConstevalFormatString<sizeof...(Args)> format, const Args&... args)
{
    return util::Error{Untranslated(strprintf(format, args...))};
}

size_t Megabytes(const CCoinsViewCache& cache)
{
    return cache.DynamicMemoryUsage() / 1'000'000;
}

size_t ShareOf(size_t bytes, double share)
{
    return static_cast<size_t>(static_cast<double>(bytes) * share);
}

bool IsBetterThan(const CBlockIndex* base, const CBlockIndex* tip) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return !tip || node::CBlockIndexWorkComparator{}(tip, base);
}

/// Reads the body of a snapshot file into the cache of a chain state, which it flushes whenever that is full.
class CoinsLoader
{
public:
    CoinsLoader(Chainstate& snapshot, CCoinsViewCache& cache, AutoFile& file, uint64_t coins_count, int base_height)
        : m_snapshot{snapshot}, m_cache{cache}, m_reader{file}, m_coins_count{coins_count}, m_base_height{base_height}
    {}

    util::Result<void> Load()
    {
        try {
            while (m_loaded < m_coins_count) {
                if (auto loaded{LoadGroup()}; !loaded) return loaded;
            }
        } catch (const std::ios_base::failure&) {
            return Failure("Bad snapshot format or truncated snapshot after deserializing %d coins", m_loaded);
        }
        if (HasMoreData()) return Failure("Bad snapshot - coins left over after deserializing %d coins", m_coins_count);
        return {};
    }

private:
    util::Result<void> LoadGroup()
    {
        Txid txid;
        m_reader >> txid;
        const uint64_t size{ReadCompactSize(m_reader)};
        if (size > m_coins_count - m_loaded) {
            return Failure("Mismatch in coins count in snapshot metadata and actual snapshot data");
        }
        for (uint64_t i{0}; i < size; ++i) {
            if (auto loaded{LoadCoin(txid)}; !loaded) return loaded;
            if (m_loaded % COINS_PER_PROGRESS_LINE == 0) LogProgress();
            if (m_loaded % COINS_PER_CACHE_CHECK != 0) continue;
            if (m_snapshot.m_chainman.m_interrupt.IsSet()) return Failure(INTERRUPTED);
            FlushIfFull();
        }
        return {};
    }

    util::Result<void> LoadCoin(const Txid& txid)
    {
        const COutPoint outpoint{txid, static_cast<uint32_t>(ReadCompactSize(m_reader))};
        Coin coin;
        m_reader >> coin;
        if (static_cast<int>(coin.nHeight) > m_base_height) {
            return Failure("Bad snapshot data after deserializing %d coins", m_loaded);
        }
        if (!MoneyRange(coin.out.nValue)) {
            return Failure("Bad snapshot data after deserializing %d coins - bad tx out value", m_loaded);
        }
        m_cache.EmplaceCoinUnchecked(outpoint, std::move(coin));
        ++m_loaded;
        return {};
    }

    void LogProgress() const
    {
        LogInfo("[snapshot] %d coins loaded (%.2f%%, %.2f MB)", m_loaded,
                static_cast<float>(m_loaded) * 100 / static_cast<float>(m_coins_count), Megabytes(m_cache));
    }

    void FlushIfFull()
    {
        if (WITH_LOCK(cs_main, return m_snapshot.GetCoinsCacheSizeState()) < CoinsCacheSizeState::CRITICAL) return;
        // A flush needs a best block, and part of the coins must never pass for those of a real one.
        m_cache.SetBestBlock(FastRandomContext{}.NextUInt256());
        FlushSnapshotToDisk(m_cache, /*snapshot_loaded=*/false);
    }

    bool HasMoreData()
    {
        try {
            uint8_t extra;
            m_reader >> extra;
            return true;
        } catch (const std::ios_base::failure&) {
            return false;
        }
    }

    Chainstate& m_snapshot;
    CCoinsViewCache& m_cache;
    BufferedReader m_reader;
    const uint64_t m_coins_count;
    const int m_base_height;
    uint64_t m_loaded{0};
};

util::Result<void> CheckContentHash(Chainstate& snapshot, const uint256& expected)
{
    const auto hash{ComputeSnapshotHash(snapshot)};
    if (!hash && hash.error() == SnapshotHashError::INTERRUPTED) return Failure(INTERRUPTED);
    if (!hash) return Failure("Failed to generate coins stats");
    if (*hash != expected) {
        return Failure("Bad snapshot content hash: expected %s, got %s", expected.ToString(), hash->ToString());
    }
    return {};
}

/// Opens the coins of `snapshot` with nearly all the cache that `current` has had.
void OpenSnapshotCoins(Chainstate& snapshot, Chainstate& current, bool in_memory) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const size_t coinstip_bytes{current.m_coinstip_cache_size_bytes};
    const size_t coinsdb_bytes{current.m_coinsdb_cache_size_bytes};
    current.ResizeCoinsCaches(ShareOf(coinstip_bytes, CURRENT_CACHE_SHARE),
                              ShareOf(coinsdb_bytes, CURRENT_CACHE_SHARE));
    // The coins of a load that a crash cut short would spoil the hash of this one.
    const bool wipe{fs::exists(snapshot.StorageDir())};
    snapshot.OpenCoinsDB(ShareOf(coinsdb_bytes, SNAPSHOT_CACHE_SHARE), in_memory, wipe);
    snapshot.InitCoinsCache(ShareOf(coinstip_bytes, SNAPSHOT_CACHE_SHARE));
}

/// Undoes a load that has failed.
void DiscardSnapshot(ChainstateManager& chainman, std::unique_ptr<Chainstate> snapshot)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // The database holds a lock on its directory for as long as it is open.
    snapshot.reset();
    chainman.MaybeRebalanceCaches();
    const auto dir{node::LocateSnapshotChainstateDir(chainman.m_options.datadir)};
    if (dir && !node::DeleteCoinsDBFromDisk(*dir, /*is_snapshot=*/true)) {
        chainman.GetNotifications().fatalError(strprintf(
            Translate("Failed to remove snapshot chainstate dir (%s). Manually remove it before restarting.\n"),
            PathToUtf8String(*dir)));
    }
}

} // namespace

void ChainstateManager::AssumeSnapshotHistory(CBlockIndex& base)
{
    for (CBlockIndex* entry{&base}; entry->pprev; entry = entry->pprev) {
        // Without the flag, the next start would ask for these blocks to be downloaded again.
        if (!BuriedDeploymentActiveAt(*entry, GetConsensus(), Consensus::DEPLOYMENT_SEGWIT)) continue;
        if (entry->nStatus & BLOCK_OPT_WITNESS) continue;
        entry->nStatus |= BLOCK_OPT_WITNESS;
        m_blockman.m_dirty_blockindex.insert(entry);
    }
}

util::Result<CBlockIndex*> ChainstateManager::CheckSnapshotUsable(const uint256& base_hash)
{
    const Chainstate& current{CurrentChainstate()};
    if (current.m_from_snapshot_blockhash) return Failure(ALREADY_LOADED);
    if (!GetParams().AssumeutxoForBlockhash(base_hash)) {
        return Failure("assumeutxo block hash in snapshot metadata not recognized (hash: %s). The following snapshot "
                       "heights are available: %s",
                       base_hash.ToString(), Join(GetParams().ListSnapshotHeights(), ", ", [](int height) {
                           return std::to_string(height);
                       }));
    }
    CBlockIndex* base{m_blockman.LookupBlockIndex(base_hash)};
    if (!base) {
        return Failure("The base block header (%s) must appear in the headers chain. Make sure all headers are "
                       "syncing, and call loadtxoutset again",
                       base_hash.ToString());
    }
    if (base->nStatus & BLOCK_FAILED_VALID) {
        return Failure("The base block header (%s) is part of an invalid chain", base_hash.ToString());
    }
    if (!m_best_header || m_best_header->GetAncestor(base->nHeight) != base) {
        return Failure("A forked headers-chain with more work than the chain with the snapshot base block header "
                       "exists. Please proceed to sync without AssumeUtxo.");
    }
    // The background chain state only ever moves towards the base, so it has to start from one of its ancestors.
    // A tip with at least the base's work is left to the work check, with its own message.
    if (const CBlockIndex * tip{current.m_chain.Tip()};
        tip && IsBetterThan(base, tip) && base->GetAncestor(tip->nHeight) != tip) {
        return Failure("The base block header (%s) does not descend from the tip of the active chain (%s). A snapshot "
                       "can only be loaded ahead of the blocks that the node has connected",
                       base_hash.ToString(), tip->GetBlockHash().ToString());
    }
    if (const CTxMemPool * mempool{current.GetMempool()}; mempool && mempool->size() > 0) {
        return Failure("Can't activate a snapshot when mempool not empty");
    }
    return base;
}

util::Result<CBlockIndex*> ChainstateManager::ActivateSnapshot(AutoFile& file, const node::SnapshotMetadata& metadata,
                                                               bool in_memory)
{
    std::unique_ptr<Chainstate> snapshot;
    {
        LOCK(cs_main);
        if (m_loading_snapshot) return Failure(ALREADY_LOADED);
        if (auto base{CheckSnapshotUsable(metadata.m_base_blockhash)}; !base) return base;
        snapshot = std::make_unique<Chainstate>(/*mempool=*/nullptr, m_blockman, *this, metadata.m_base_blockhash);
        m_loading_snapshot = true;
    }

    const auto finish = [&] {
        LOCK(cs_main);
        m_loading_snapshot = false;
        if (snapshot) DiscardSnapshot(*this, std::move(snapshot));
    };
    try {
        auto base{LoadSnapshot(snapshot, file, metadata, in_memory)};
        finish();
        return base;
    } catch (...) {
        finish();
        throw;
    }
}

util::Result<CBlockIndex*> ChainstateManager::LoadSnapshot(std::unique_ptr<Chainstate>& snapshot, AutoFile& file,
                                                           const node::SnapshotMetadata& metadata, bool in_memory)
{
    WITH_LOCK(cs_main, OpenSnapshotCoins(*snapshot, CurrentChainstate(), in_memory));
    if (const auto populated{PopulateAndValidateSnapshot(*snapshot, file, metadata)}; !populated) {
        return Failure("Population failed: %s", populated.error().untranslated);
    }

    // The node has gone on working meanwhile: its tip may have moved, and its mempool filled. A change of its chain
    // that is under way finishes first: an invalidation that went on after the snapshot took over would go on in the
    // background chain state, and might mark the base failed under the chain that the node now extends.
    Chainstate& previous{WITH_LOCK(cs_main, return CurrentChainstate())};
    LOCK(previous.m_chainstate_mutex);
    LOCK(cs_main);
    if (!IsBetterThan(snapshot->m_chain.Tip(), ActiveTip())) return Failure("work does not exceed active chainstate");
    auto base{CheckSnapshotUsable(metadata.m_base_blockhash)};
    if (!base) return base;
    if (!in_memory) {
        // The file makes the next start open the snapshot chain state, which asks for the base's header: that must be
        // on disk before it is. The marks of the history below the base come after the file, for that start makes
        // them again, so that a load refused here leaves the block index as it was.
        BlockValidationState state;
        if (!previous.FlushStateToDisk(state, FlushStateMode::FORCE_SYNC)) {
            return Failure("could not write the block index");
        }
        if (!node::WriteSnapshotBaseBlockhash(*snapshot)) return Failure("could not write base blockhash");
    }
    AssumeSnapshotHistory(**base);
    (*base)->m_chain_tx_count = Assert(GetParams().AssumeutxoForHeight((*base)->nHeight))->chain_tx_count;

    Chainstate& current{AddChainstate(std::move(snapshot))};
    m_blockman.m_snapshot_height = Assert(current.SnapshotBase())->nHeight;
    // Blocks that were downloaded ahead of the base need no longer wait for the ones below it.
    while (const auto waiting{m_blockman.m_blocks_unlinked.extract(*base)})
        LinkBlocks(*waiting.mapped());
    current.FillCandidatesFromIndex();
    // Under `cs_main`, so that the event comes before those of blocks connected on the base.
    if (ValidationSignals* signals = m_options.signals) signals->SnapshotActivated(**base);
    LogInfo("[snapshot] successfully activated snapshot %s", metadata.m_base_blockhash.ToString());
    LogInfo("[snapshot] (%.2f MB)", Megabytes(current.CoinsTip()));
    MaybeRebalanceCaches();
    return base;
}

util::Result<void> ChainstateManager::PopulateAndValidateSnapshot(Chainstate& snapshot, AutoFile& file,
                                                                  const node::SnapshotMetadata& metadata)
{
    CCoinsViewCache& cache{WITH_LOCK(cs_main, return snapshot.CoinsTip())};
    const uint256& base_hash{metadata.m_base_blockhash};
    CBlockIndex* base{WITH_LOCK(cs_main, return m_blockman.LookupBlockIndex(base_hash))};
    if (!base) return Failure("Did not find snapshot start blockheader %s", base_hash.ToString());
    const std::optional<AssumeutxoData> expected{GetParams().AssumeutxoForHeight(base->nHeight)};
    if (!expected) {
        return Failure("Assumeutxo height in snapshot metadata not recognized (%d) - refusing to load snapshot",
                       base->nHeight);
    }
    if (!WITH_LOCK(cs_main, return IsBetterThan(base, ActiveTip()))) {
        return Failure("Work does not exceed active chainstate");
    }

    LogInfo("[snapshot] loading %d coins from snapshot %s", metadata.m_coins_count, base_hash.ToString());
    if (auto loaded{CoinsLoader{snapshot, cache, file, metadata.m_coins_count, base->nHeight}.Load()}; !loaded) {
        return loaded;
    }
    cache.SetBestBlock(base_hash);
    LogInfo("[snapshot] loaded %d (%.2f MB) coins from snapshot %s", metadata.m_coins_count, Megabytes(cache),
            base_hash.ToString());
    FlushSnapshotToDisk(cache, /*snapshot_loaded=*/true);
    Assert(cache.GetBestBlock() == base_hash);

    if (auto checked{CheckContentHash(snapshot, expected->hash_serialized)}; !checked) return checked;
    WITH_LOCK(cs_main, snapshot.m_chain.SetTip(*base));
    LogInfo("[snapshot] validated snapshot (%.2f MB)", Megabytes(cache));
    return {};
}
