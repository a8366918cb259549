/*
 * Sets up the coins storage of a chain state, restores its active chain from there and answers
 * where it stands. The steps build on each other: OpenCoinsDB creates the views, InitCoinsCache
 * needs them, and LoadChainTip reads the best block through the cache before candidates are
 * collected. Two block hashes shape the rest: the snapshot's base picks the directory and the
 * initial trust, and the target makes the chain state historical and limits which blocks suit it.
 * Both are resolved to index entries on first use and then cached.
 */
#include "validation/chainstate.h"

#include "logging/log.h"
#include "mempool/mempool.h"
#include "util/check.h"
#include "validation/block_rules.h"
#include "validation/chainstate_manager.h"
#include "validation/coins_views.h"
#include "validation/snapshot_directory.h"

namespace {

/// The entry of `hash`, which is looked up once and must be known.
const CBlockIndex* CachedLookup(const node::BlockManager& blockman, const std::optional<uint256>& hash,
                                const CBlockIndex*& cached) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (!hash) return nullptr;
    // The cached entry is not compared with the hash, so whoever changes the hash must also reset
    // the cache, as the two target setters do. An unknown hash aborts, which rules out a lookup
    // before the block index is loaded.
    if (!cached) cached = Assert(blockman.LookupBlockIndex(*hash));
    return cached;
}

} // namespace

Chainstate::Chainstate(CTxMemPool* mempool, node::BlockManager& blockman, ChainstateManager& chainman,
                       std::optional<uint256> from_snapshot_blockhash)
    : m_blockman{blockman},
      m_chainman{chainman},
      m_assumeutxo{from_snapshot_blockhash ? Assumeutxo::ASSUMED : Assumeutxo::VALIDATED},
      m_from_snapshot_blockhash{from_snapshot_blockhash},
      m_mempool{mempool}
{}

// Defined here because the header only declares CoinsViews, and the unique_ptr needs the full type
// to delete it.
Chainstate::~Chainstate() = default;

fs::path Chainstate::StorageDir() const
{
    return m_chainman.m_options.datadir /
           (m_from_snapshot_blockhash ? node::SNAPSHOT_CHAINSTATE_DIR_NAME : "chainstate");
}

void Chainstate::OpenCoinsDB(size_t cache_size_bytes, bool in_memory, bool wipe)
{
    // An open database holds the lock on its directory.
    ResetCoinsViews();
    // This is a copy, so the prune setting does not alter the shared options.
    CoinsViewOptions coins_view{m_chainman.m_options.coins_view};
    coins_view.prune = m_blockman.IsPruneMode();
    m_coins_views = std::make_unique<CoinsViews>(DBParams{.path = StorageDir(),
                                                          .cache_size = cache_size_bytes,
                                                          .memory_only = in_memory,
                                                          .wipe_existing = wipe,
                                                          .obfuscate_values = true,
                                                          .user_options = m_chainman.m_options.coins_db},
                                                 coins_view);
    m_coinsdb_cache_size_bytes = cache_size_bytes;
}

void Chainstate::InitCoinsCache(size_t cache_size_bytes)
{
    Assert(m_coins_views)->InitCache(m_chainman.m_options.prevout_fetch_threads);
    m_coinstip_cache_size_bytes = cache_size_bytes;
}

void Chainstate::ResetCoinsViews()
{
    m_coins_views.reset();
}

bool Chainstate::CanFlushToDisk() const
{
    // False between OpenCoinsDB and InitCoinsCache, when HasCoinsViews is already true.
    return m_coins_views && m_coins_views->m_cacheview;
}

CCoinsViewCache& Chainstate::CoinsTip()
{
    Assert(m_coins_views);
    return *Assert(m_coins_views->m_cacheview);
}

CCoinsViewDB& Chainstate::CoinsDB()
{
    return Assert(m_coins_views)->m_dbview;
}

CCoinsViewErrorCatcher& Chainstate::CoinsErrorCatcher()
{
    return Assert(m_coins_views)->m_catcherview;
}

RecursiveMutex* Chainstate::MempoolMutex() const
{
    return m_mempool ? &m_mempool->cs : nullptr;
}

const CBlockIndex* Chainstate::SnapshotBase() const
{
    return CachedLookup(m_blockman, m_from_snapshot_blockhash, m_cached_snapshot_base);
}

const CBlockIndex* Chainstate::TargetBlock() const
{
    return CachedLookup(m_blockman, m_target_blockhash, m_cached_target_block);
}

void Chainstate::SetTargetBlock(const CBlockIndex* block)
{
    m_target_blockhash = block ? std::optional{block->GetBlockHash()} : std::nullopt;
    m_cached_target_block = block;
}

void Chainstate::SetTargetBlockHash(const uint256& hash)
{
    m_target_blockhash = hash;
    // Otherwise TargetBlock would go on returning the entry of the previous hash.
    m_cached_target_block = nullptr;
}

bool Chainstate::ReachedTarget() const
{
    const CBlockIndex* target_block{TargetBlock()};
    // Without a target this is false even on an empty chain, where two nulls would compare equal.
    return target_block && target_block == m_chain.Tip();
}

bool Chainstate::LeadsToTarget(const CBlockIndex& entry) const
{
    const CBlockIndex* target_block{TargetBlock()};
    // With the target at 800, the target itself and block 700 of its branch pass; a block 700 of
    // another branch or any block at 801 fails.
    return !target_block || target_block->GetAncestor(entry.nHeight) == &entry;
}

kernel::ChainstateRole Chainstate::GetRole() const
{
    return {.validated = m_assumeutxo == Assumeutxo::VALIDATED, .historical = m_target_blockhash.has_value()};
}

std::string Chainstate::ToString() const
{
    const CBlockIndex* tip{m_chain.Tip()};
    return strprintf("Chainstate [%s] @ height %d (%s)", m_from_snapshot_blockhash ? "snapshot" : "ibd",
                     m_chain.Height(), tip ? tip->GetBlockHash().GetHex() : "null");
}

bool Chainstate::LoadChainTip()
{
    const uint256 best_block{CoinsTip().GetBestBlock()};
    Assert(!best_block.IsNull());
    // A repeated call stops here, before the check below that the candidate sets are empty, since
    // they may be filled by then.
    if (m_chain.Tip() && m_chain.Tip()->GetBlockHash() == best_block) return true;

    CBlockIndex* tip{m_blockman.LookupBlockIndex(best_block)};
    if (!tip) return false;
    m_chain.SetTip(*tip);
    m_chainman.UpdateIBDStatus();
    m_last_flushed_block = tip;

    // The sequence IDs order the candidate sets, so they may change only while those are empty.
    for (const auto& chainstate : m_chainman.m_chainstates)
        Assert(chainstate->setBlockIndexCandidates.empty());
    for (CBlockIndex* entry{tip}; entry; entry = entry->pprev)
        entry->nSequenceId = SEQ_ID_BEST_CHAIN_FROM_DISK;

    const double progress{m_chainman.GuessVerificationProgress(tip)};
    LogInfo("Loaded best chain: hashBestChain=%s height=%d date=%s progress=%f", best_block.GetHex(), tip->nHeight,
            FormatIsoDateTime(tip->GetBlockTime()), progress);
    if (!GetRole().historical) {
        const SynchronizationState sync_state{m_chainman.GetSynchronizationState(/*initial_download=*/true)};
        (void)m_chainman.GetNotifications().blockTip(sync_state, *tip, progress);
    }
    CheckForkWarningConditions();
    return true;
}

bool Chainstate::NeedsWitnessRevalidation() const
{
    for (const CBlockIndex* entry{m_chain.Tip()}; entry; entry = entry->pprev) {
        // The rules apply from a fixed height up, so the first block without them ends the search:
        // with activation at 500 and the tip at 510, blocks 510 down to 500 are tested.
        if (!BuriedDeploymentActiveAt(*entry, m_chainman.GetConsensus(), Consensus::DEPLOYMENT_SEGWIT)) break;
        if (!(entry->nStatus & BLOCK_OPT_WITNESS)) return true;
    }
    return false;
}

const CBlockIndex* Chainstate::FindForkInGlobalIndex(const CBlockLocator& locator) const
{
    // A locator lists its newest block first, so the first match is the highest one.
    for (const uint256& hash : locator.vHave) {
        const CBlockIndex* entry{m_blockman.LookupBlockIndex(hash)};
        if (!entry) continue;
        if (m_chain.Contains(entry)) return entry;
        // The entry is ahead of the tip on the same branch: with the tip at 100 and the entry at
        // 120 built on it, the last shared block is the tip.
        if (entry->GetAncestor(m_chain.Height()) == m_chain.Tip()) return m_chain.Tip();
    }
    return m_chain.Genesis();
}
