/*
 * Keeps an index in step with the validated chainstate and stores how far it has come. `Init`
 * turns the stored locator into a block, and `StartBackgroundSync` starts the thread that catches
 * up from there. While `m_synced` is false, the validation callbacks do nothing; once it is true,
 * `BlockConnected` advances the index and `ChainStateFlushed` commits it. `m_best_block_index` is
 * the position in memory and may be ahead of the one on disk, which is what a restart resumes
 * from.
 */
#include "index/base_index.h"

#include "common/args.h"
#include "interfaces/chain.h"
#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "node/abort.h"
#include "node/context.h"
#include "storage/storage_args.h"
#include "util/format.h"
#include "util/thread.h"
#include "util/translation.h"
#include "validation/chainstate_manager.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace {

// The key of the stored position, in the same database as the index's own records, which must not
// use it. If it changed, existing indexes would look as if they had never been started.
constexpr uint8_t DB_BEST_BLOCK{'B'};

DBUserOptions ReadUserOptions()
{
    DBUserOptions options;
    node::ReadDatabaseArgs(gArgs, options);
    return options;
}

/// False for a null `tip`.
bool ChainContains(const CBlockIndex* tip, const CBlockIndex& block)
{
    return tip && tip->GetAncestor(block.nHeight) == &block;
}

/// Keeps the blocks that the index `name` would need if it had to resume from `stored`, as it does after a crash.
void HoldPruningBack(Chainstate& chainstate, const std::string& name, const CBlockIndex* stored)
{
    LOCK(cs_main);
    // If `stored` is at height 120 on a branch that left the active chain at 117, the lock is set
    // at 117. Without a stored block it is set at 0, as the index still needs the whole chain.
    const CBlockIndex* const fork{stored ? chainstate.m_chain.FindFork(stored) : nullptr};
    chainstate.m_blockman.UpdatePruneLock(name, {fork ? fork->nHeight : 0});
}

} // namespace

fs::path IndexesDirectory()
{
    return gArgs.GetDataDirNet() / "indexes";
}

Chainstate& ValidatedChainstate(const ChainstateManager& chainman)
{
    Chainstate& current{chainman.CurrentChainstate()};
    // When the current chainstate has not been validated itself, a historical one must exist
    // beside it, and the index follows that one instead.
    if (current.m_assumeutxo == Assumeutxo::VALIDATED) return current;
    Chainstate& historical{*Assert(chainman.HistoricalChainstate())};
    Assert(historical.m_assumeutxo == Assumeutxo::VALIDATED);
    return historical;
}

BaseIndex::DB::DB(const fs::path& path, size_t cache_size, bool in_memory, bool wipe, bool obfuscate, bool bloom)
    : CDBWrapper{{.path = path,
                  .cache_size = cache_size,
                  .memory_only = in_memory,
                  .wipe_existing = wipe,
                  .obfuscate_values = obfuscate,
                  .use_bloom_filter = bloom,
                  .user_options = ReadUserOptions()}}
{}

CBlockLocator BaseIndex::DB::ReadBestBlock() const
{
    CBlockLocator locator;
    // A missing record gives a null locator, which `Init` takes for an index that starts from
    // nothing.
    return ReadOrThrow(DB_BEST_BLOCK, locator) ? locator : CBlockLocator{};
}

void BaseIndex::DB::WriteBestBlock(CDBBatch& batch, const CBlockLocator& locator)
{
    batch.Write(DB_BEST_BLOCK, locator);
}

BaseIndex::BaseIndex(std::unique_ptr<interfaces::Chain> chain, std::string name, std::string thread_name)
    : m_chain{std::move(chain)}, m_name{std::move(name)}, m_thread_name{std::move(thread_name)}
{}

BaseIndex::~BaseIndex()
{
    // The interrupt goes first because `Stop` waits for the sync thread.
    Interrupt();
    Stop();
}

bool BaseIndex::Init()
{
    m_interrupt.Reset();
    // Cleared before registering for signals, so that callbacks arriving during the set-up below
    // are ignored.
    m_synced = false;
    const node::NodeContext& node{*Assert(m_chain->context())};
    m_chainstate = WITH_LOCK(cs_main, return &ValidatedChainstate(*node.chainman));
    node.validation_signals->RegisterValidationInterface(this);
    const CBlockLocator locator{GetDB().ReadBestBlock()};

    LOCK(cs_main);
    const CBlockIndex* best{nullptr};
    std::optional<interfaces::BlockRef> position;
    if (!locator.IsNull()) {
        // The first hash in the locator is the exact block the index had reached. If it is
        // unknown, the index does not fall back on the older entries but asks for a rebuild.
        best = FollowedChainstate().m_blockman.LookupBlockIndex(locator.vHave.front());
        if (!best)
            return InitError(Untranslated(strprintf("best block of %s not found. Please rebuild the index.", m_name)));
        position = {best->GetBlockHash(), best->nHeight};
    }
    SetBestBlockIndex(best);
    if (AllowPrune()) HoldPruningBack(FollowedChainstate(), m_name, best);
    if (!CustomInit(position)) return false;

    // An index with no position on a chain with no blocks counts as synced, since both pointers
    // are null.
    m_synced = best == FollowedChainstate().m_chain.Tip();
    m_init = true;
    return true;
}

bool BaseIndex::StartBackgroundSync()
{
    if (!m_init) throw std::logic_error{"Error: Cannot start a non-initialized index"};
    // The thread has been started already; assigning over a joinable `std::thread` would terminate
    // the process.
    if (m_thread_sync.joinable()) return true;
    m_thread_sync = std::thread{util::TraceThread, m_thread_name, [this] { Sync(); }};
    return true;
}

void BaseIndex::Interrupt()
{
    m_interrupt.Interrupt();
}

void BaseIndex::Stop()
{
    const node::NodeContext* const node{m_chain->context()};
    // Unregistering comes before the join. The null checks allow for a node context or signals
    // that are already gone.
    if (node && node->validation_signals) node->validation_signals->UnregisterValidationInterface(this);
    if (m_thread_sync.joinable()) m_thread_sync.join();
}

bool BaseIndex::BlockUntilSyncedToCurrentChain() const
{
    // Waiting for notifications would not help here, because the callbacks skip their work until
    // the sync thread has caught up.
    if (!m_synced) return false;
    {
        LOCK(cs_main);
        const CBlockIndex* const tip{FollowedChainstate().m_chain.Tip()};
        if (!tip || ChainContains(m_best_block_index, *tip)) return true;
    }
    LogInfo("%s is catching up on block notifications", m_name);
    // Runs after `cs_main` has been released, so that notification handlers that need the lock can
    // finish.
    m_chain->waitForNotifications();
    return true;
}

IndexSummary BaseIndex::GetSummary() const
{
    const bool synced{m_synced};
    // Read once, so that the height and the hash describe the same block even if the index
    // advances meanwhile.
    const CBlockIndex* const best{m_best_block_index};
    if (!best) return {m_name, synced, 0, m_chain->getBlockHash(0)};
    return {m_name, synced, best->nHeight, best->GetBlockHash()};
}

void BaseIndex::BlockConnected(const kernel::ChainstateRole& role, const std::shared_ptr<const CBlock>& block,
                               const CBlockIndex* entry)
{
    if (!role.validated || !m_synced) return;

    const CBlockIndex* const best{m_best_block_index};
    if (!best && entry->nHeight != 0) {
        return FatalError(strprintf("First block connected is not the genesis block (height=%d)", entry->nHeight));
    }
    // The queue may still hold blocks that the sync thread has appended, or of a branch that it has left behind.
    if (best && entry->nHeight == 0) return;
    // With the best block at height 100, block 101 passes if its parent is that block. Block 99 of
    // another branch passes if its parent is the best block's ancestor at 98, so a reorganisation
    // gets through. A block that would leave a gap does not.
    if (best && best->GetAncestor(entry->nHeight - 1) != entry->pprev) {
        LogWarning("Block %s does not connect to an ancestor of known best chain (tip=%s); not updating index",
                   entry->GetBlockHash().GetHex(), best->GetBlockHash().GetHex());
        return;
    }
    // The position moves only if the block was processed, so a failure leaves it at the last good
    // block.
    if (Advance(best, *entry, block.get())) SetBestBlockIndex(entry);
}

void BaseIndex::ChainStateFlushed(const kernel::ChainstateRole& role, const CBlockLocator& locator)
{
    if (!role.validated || !m_synced || locator.IsNull()) return;

    const uint256& hash{locator.vHave.front()};
    const CBlockIndex* const flushed{WITH_LOCK(cs_main, return FollowedChainstate().m_blockman.LookupBlockIndex(hash))};
    if (!flushed) return FatalError(strprintf("First block (hash=%s) in locator was not found", hash.GetHex()));

    const CBlockIndex* const best{m_best_block_index};
    // A flush that comes while a block is being connected is announced before that block.
    if (best && !ChainContains(best, *flushed) && !ChainContains(flushed, *best)) {
        LogWarning("Locator contains block (hash=%s) not on known best chain (tip=%s); not writing index locator",
                   hash.GetHex(), best->GetBlockHash().GetHex());
        return;
    }
    Commit();
}

void BaseIndex::SetBestBlockIndex(const CBlockIndex* block)
{
    // A pruning node may only run indexes that can cope with missing blocks. The prune lock is not
    // moved here but in `Commit`, as a restart resumes from the stored position, not from this
    // one.
    Assert(!FollowedChainstate().m_blockman.IsPruneMode() || AllowPrune());
    m_best_block_index = block;
}

void BaseIndex::Commit()
{
    const CBlockIndex* const best{m_best_block_index};
    const CBlockIndex* const flushed{WITH_LOCK(cs_main, return FollowedChainstate().m_last_flushed_block)};
    // The index on disk must never be ahead of the chainstate on disk, or after a crash it would
    // know blocks that the chainstate does not. With the index at 105 and the last flush at 100,
    // nothing is written, and a later flush tries again.
    if (best && !ChainContains(flushed, *best)) {
        LogDebug(QZLog::COINDB,
                 "Skipping commit, index is ahead of flushed chainstate (index height %d, last flush at height %d)",
                 best->nHeight, flushed ? flushed->nHeight : -1);
        return;
    }
    const auto write{[&] {
        CDBBatch batch{GetDB()};
        if (!CustomCommit(batch)) return false;
        // Goes into the same batch as the data from `CustomCommit`, so that the stored position
        // and the data it vouches for are written together.
        GetDB().WriteBestBlock(batch, GetLocatorByHash(best->GetBlockHash()));
        GetDB().WriteBatch(batch);
        return true;
    }};
    if (!best || !Attempt(write)) {
        LogError("Failed to commit latest %s state", m_name);
        return;
    }
    // Reached only after a successful write: releasing older blocks sooner could prune some that
    // the stored position still needs.
    if (AllowPrune()) HoldPruningBack(FollowedChainstate(), m_name, best);
}

CBlockLocator BaseIndex::GetLocatorByHash(const uint256& block_hash) const
{
    CBlockLocator locator;
    const bool found{m_chain->findBlock(block_hash, interfaces::FoundBlock{}.locator(locator))};
    Assert(found);
    Assert(!locator.IsNull());
    return locator;
}

// Always returns false, so that a caller can log and fail in one statement.
bool BaseIndex::ReportUnreadableState() const
{
    LogError("Cannot read current %s state; index may be corrupted", m_name);
    return false;
}

bool BaseIndex::Attempt(const std::function<bool()>& step) const
{
    try {
        // A thrown `std::exception` is logged and ends up as the same false that a failing step
        // returns, so callers have one kind of failure to handle.
        return step();
    } catch (const std::exception& error) {
        LogError("%s: %s", m_name, error.what());
        return false;
    }
}

void BaseIndex::FatalError(const std::string& message)
{
    // Makes the callbacks ignore further blocks and flushes while the node shuts down.
    m_synced = false;
    node::NodeContext& node{*m_chain->context()};
    node::AbortNode(node.shutdown_request, node.exit_status, Untranslated(message), node.warnings.get());
}
