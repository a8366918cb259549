#pragma once

#include "coins/coins_cache.h"
#include "consensus/block_index.h"
#include "consensus/chain.h"
#include "consensus/validation_state.h"
#include "kernel/chainstate_role.h"
#include "kernel/cs_main.h"
#include "primitives/block.h"
#include "storage/block_manager.h"
#include "util/fs.h"
#include "util/result.h"
#include "util/sync.h"
#include "util/time.h"
#include "util/uint256.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CCoinsViewDB;
class ChainstateManager;
class CoinsViews;
class CTxMemPool;
class DisconnectedBlockTransactions;
struct CTxUndo;

/// How far the coins of a chain state can be trusted.
enum class Assumeutxo {
    VALIDATED, ///< They were built by validating blocks, or their snapshot has been confirmed.
    ASSUMED,   ///< They come from a snapshot that is not yet confirmed.
    FAILED,    ///< Their snapshot proved wrong, and the chain state is out of use.
};

/// When a flush writes. In every mode it also does so when it has found block files to prune.
enum class FlushStateMode : uint8_t {
    NONE,
    IF_NEEDED,   ///< When the coins cache is over its limit.
    PERIODIC,    ///< When it is nearly full, or about an hour has passed.
    FORCE_FLUSH, ///< Always, and it empties the coins cache.
    FORCE_SYNC,  ///< Always, and the cache stays filled.
};

enum class CoinsCacheSizeState {
    OK,
    LARGE,
    CRITICAL,
};

enum DisconnectResult {
    DISCONNECT_OK,
    DISCONNECT_UNCLEAN, ///< The block is undone, but the view was not as the block had left it.
    DISCONNECT_FAILED,  ///< The view is of no further use.
};

/// A set of unspent outputs and the chain of blocks that it results from. The node has one, or two while a snapshot is
/// being validated: the current one follows the network's tip, and the historical one works up to the snapshot's base.
///
/// The lock order is `m_chainstate_mutex`, `cs_main`, the mempool's lock, then the block manager's `m_write_mutex`, a
/// leaf that waits for pending block writes under any of them. Members that return a `bool` and take a state
/// leave the reason for a failure there.
class Chainstate
{
public:
    /// `mempool` may be null. It and the two managers must outlive the chain state.
    Chainstate(CTxMemPool* mempool, node::BlockManager& blockman, ChainstateManager& chainman,
               std::optional<uint256> from_snapshot_blockhash = std::nullopt);
    ~Chainstate();

    /// The directory of the coins database.
    fs::path StorageDir() const;

    /// Opens the coins database, in place of any that was open. Throws `dbwrapper_error`.
    void OpenCoinsDB(size_t cache_size_bytes, bool in_memory, bool wipe) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Puts the in-memory cache over the open database.
    void InitCoinsCache(size_t cache_size_bytes) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Closes the database and drops the cache, writing nothing.
    void ResetCoinsViews() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool HasCoinsViews() const EXCLUSIVE_LOCKS_REQUIRED(cs_main) { return m_coins_views != nullptr; }
    /// Whether both the database and the cache exist.
    bool CanFlushToDisk() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// The coins at the tip. The view asked for must exist.
    CCoinsViewCache& CoinsTip() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    CCoinsViewDB& CoinsDB() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    CCoinsViewErrorCatcher& CoinsErrorCatcher() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Closes the database of a snapshot that proved wrong, and moves its directory aside.
    [[nodiscard]] util::Result<void> InvalidateCoinsDBOnDisk() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Null unless this is the current chain state of a node with a mempool.
    CTxMemPool* GetMempool() const { return m_mempool; }
    /// The lock of that mempool, or null. `LOCK` takes either.
    RecursiveMutex* MempoolMutex() const;

    /// Null unless the coins come from a snapshot.
    const CBlockIndex* SnapshotBase() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The block at which a historical chain state stops; null for any other.
    const CBlockIndex* TargetBlock() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void SetTargetBlock(const CBlockIndex* block) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// For when the block index has not been loaded yet.
    void SetTargetBlockHash(const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Whether the tip is the target. A tip off the way to it has not reached it: the data directory of an earlier
    /// version may hold such a chain state, which goes back to the target's branch once that has more work.
    bool ReachedTarget() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Whether `entry` lies on the way to the target; true of every block when there is no target.
    bool LeadsToTarget(const CBlockIndex& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The highest block of the chain above `fork`, an entry of the chain, that cannot be disconnected because its
    /// block or undo data is not on disk (it was pruned, or lies under a snapshot); null if the chain can be taken
    /// back to `fork`. A switch or a rewind that would pass such a block must not begin.
    const CBlockIndex* FindUndoObstacle(const CBlockIndex& fork) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Whether the chain could be switched to `entry`, as far as undoing the blocks above their fork is concerned.
    bool CanSwitchTo(const CBlockIndex& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    kernel::ChainstateRole GetRole() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    std::string ToString() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Completes a flush of the coins database that was cut short. Call it before the cache is created.
    [[nodiscard]] bool ReplayBlocks();
    /// Sets the chain from the best block of the coins, which must have one, before any candidates are collected.
    /// False if the block index lacks that block.
    [[nodiscard]] bool LoadChainTip() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Whether some block of the chain was stored without the witness rules that apply to it.
    bool NeedsWitnessRevalidation() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// The last block that the chain shares with the locator's; failing that the genesis block, or null.
    const CBlockIndex* FindForkInGlobalIndex(const CBlockLocator& locator) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Whether the tip is recent enough for new transactions to say something about fees.
    bool IsTipCurrentForFees() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Makes `entry` a candidate, unless it is worse than the tip or leads away from the target.
    void AddCandidateIfBetter(CBlockIndex* entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void FillCandidatesFromIndex() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ClearCandidates() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { setBlockIndexCandidates.clear(); }

    /// Validates `block` against `view`, which must be at its predecessor, and applies it there. After a failure the
    /// view must be discarded. With `just_check` nothing is stored, and the work and the merkle root are not checked.
    ///
    /// Unless just checking, `while_verifying`, if given, is called once the transactions are applied to `view` and
    /// only the scripts that the workers still verify and the undo write can refuse the block: the caller may write
    /// `view` down meanwhile, at its best block set to the block's, but must take that back should the call fail.
    [[nodiscard]] bool ConnectBlock(const CBlock& block, BlockValidationState& state, CBlockIndex* entry,
                                    CCoinsViewCache& view, bool just_check = false,
                                    const std::function<void()>& while_verifying = {})
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Takes `view`, which must be at `block`, back to its predecessor.
    DisconnectResult DisconnectBlock(const CBlock& block, const CBlockIndex* entry, CCoinsViewCache& view)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Moves the tip to the valid chain with the most work, releasing `cs_main` at every improvement. `block`, if
    /// given, saves reading that one back. Invalid blocks are marked and passed over: only a local error fails.
    bool ActivateBestChain(BlockValidationState& state, std::shared_ptr<const CBlock> block = nullptr)
        LOCKS_EXCLUDED(m_chainstate_mutex, cs_main);

    /// Marks a block and its descendants as failed, and rewinds the chain below it. It connects nothing in their
    /// place. False for the genesis block, on a local error and when interrupted.
    bool InvalidateBlock(BlockValidationState& state, CBlockIndex* entry) LOCKS_EXCLUDED(m_chainstate_mutex, cs_main);
    /// Clears the failure of a block, its ancestors and its descendants, and activates the best chain. The result is
    /// that of the activation.
    bool ReconsiderBlock(BlockValidationState& state, CBlockIndex* entry) LOCKS_EXCLUDED(m_chainstate_mutex, cs_main);
    /// Treats a block as if it had arrived before all others of equal work, until the next restart, and activates the
    /// best chain. The result is that of the activation.
    bool PreciousBlock(BlockValidationState& state, CBlockIndex* entry) LOCKS_EXCLUDED(m_chainstate_mutex, cs_main);
    /// Marks `entry` as failed, unless `state` only says that our copy of the block was mutated.
    void RecordInvalidBlock(CBlockIndex* entry, const BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Prunes and writes as `mode` asks. A manual prune height above 0 prunes all that may go up to there.
    /// A failure has been reported as fatal.
    bool FlushStateToDisk(BlockValidationState& state, FlushStateMode mode, int manual_prune_height = 0);
    /// These two only log a failure.
    void ForceFlushStateToDisk(bool wipe_cache = true);
    void PruneAndFlush();

    /// The first and the last height that may be pruned, the last being no more than `last_height`.
    std::pair<int, int> GetPruneRange(int last_height) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Where the best chain of headers leaves the active one, when it has more work (or as much, while it is the held
    /// chain) and the node keeps every block that switching to it undoes; null otherwise.
    const CBlockIndex* ForkOfFollowableBetterChain() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Begins, renews or ends the pruning hold (`node::PruneHold`) after the best header or the tip has moved, or after
    /// `arrived` was stored, which renews the hold if it is a block of the held chain whose ancestors are all stored.
    void UpdatePruneHold(const CBlockIndex* arrived = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The highest block that pruning may take while the hold stands: the fork of the held chain. Nothing when there
    /// is no hold, or once it has ended.
    std::optional<int> PruneHoldHeight() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// How full the coins cache is. It may borrow what the mempool leaves unused.
    CoinsCacheSizeState GetCoinsCacheSizeState() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    CoinsCacheSizeState GetCoinsCacheSizeState(size_t max_coins_cache_bytes, size_t max_mempool_bytes)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Returns whether the flush that goes with it succeeded.
    bool ResizeCoinsCaches(size_t coinstip_bytes, size_t coinsdb_bytes) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Empties `disconnected`, offering its transactions to the mempool if `add_to_mempool`, and removes from the pool
    /// what the new tip no longer allows; with no tip at all, as when not even the genesis block could be connected, it
    /// only drops them. The caller has held the pool's lock since before the tip moved.
    void MaybeUpdateMempoolForReorg(DisconnectedBlockTransactions& disconnected, bool add_to_mempool)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    node::BlockManager& m_blockman;
    ChainstateManager& m_chainman;
    /// Guarded by `cs_main`.
    CChain m_chain;

    Assumeutxo m_assumeutxo GUARDED_BY(cs_main);
    /// The base block of the snapshot that the coins come from.
    const std::optional<uint256> m_from_snapshot_blockhash;
    /// Change it through `SetTargetBlock` or `SetTargetBlockHash`.
    std::optional<uint256> m_target_blockhash GUARDED_BY(cs_main);
    /// The hash of the coins at the target, once that is reached. The chain state has then done its work.
    std::optional<uint256> m_target_utxohash GUARDED_BY(cs_main);

    /// The blocks that are as good as the tip or better, and whose ancestors' transactions are all known.
    std::set<CBlockIndex*, node::CBlockIndexWorkComparator> setBlockIndexCandidates GUARDED_BY(cs_main);

    size_t m_coinsdb_cache_size_bytes GUARDED_BY(cs_main){0};
    size_t m_coinstip_cache_size_bytes GUARDED_BY(cs_main){0};
    /// The block whose coins are in the database.
    const CBlockIndex* m_last_flushed_block GUARDED_BY(cs_main){nullptr};
    /// The unfollowable chain's warning is in force.
    bool m_warned_unfollowable GUARDED_BY(cs_main){false};
    /// The warning that the pruning hold lets the block files pass the target is in force.
    bool m_warned_prune_hold GUARDED_BY(cs_main){false};
    /// The end of the current pruning hold has been logged in this run.
    bool m_logged_prune_hold_end GUARDED_BY(cs_main){false};

private:
    /// It hands the mempool from one chain state to another.
    friend class ChainstateManager;

    struct ConnectedBlock {
        const CBlockIndex* entry;
        std::shared_ptr<const CBlock> block;
    };
    struct ActivationPass;
    struct FlushPlan;
    using BlocksByWork = std::multimap<arith_uint256, CBlockIndex*>;

    /// `ActivateBestChain`, for a change of the chain that holds `m_chainstate_mutex` already.
    bool ActivateBestChainLocked(BlockValidationState& state, std::shared_ptr<const CBlock> block)
        EXCLUSIVE_LOCKS_REQUIRED(m_chainstate_mutex) LOCKS_EXCLUDED(cs_main);
    /// Clears the failure of a block, its ancestors and its descendants.
    void ResetBlockFailureFlags(CBlockIndex* entry) EXCLUSIVE_LOCKS_REQUIRED(m_chainstate_mutex, cs_main);

    /// Logs when script verification goes on or off. `reason` is empty when it is off.
    void LogScriptCheckChange(const CBlockIndex& entry, std::string_view reason) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Applies a stored block without validating it, over coins that may hold some of its effects already.
    bool RollforwardBlock(const CBlockIndex* entry, CCoinsViewCache& view) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool RollBack(const CBlockIndex& old_tip, const CBlockIndex& fork, CCoinsViewCache& view)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool RollForward(int fork_height, const CBlockIndex& new_tip, CCoinsViewCache& view)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Moves towards `most_work`, which it looks for if null, until the tip is no worse than it was.
    ActivationPass RunActivationPass(BlockValidationState& state, CBlockIndex*& most_work,
                                     const std::shared_ptr<const CBlock>& block) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Tells listeners of a pass that has moved the tip. False if the host asks to stop.
    bool AnnounceNewTip(const CBlockIndex* old_tip) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool ActivateBestChainStep(BlockValidationState& state, CBlockIndex& most_work,
                               const std::shared_ptr<const CBlock>& block, bool& invalid_found,
                               std::vector<ConnectedBlock>& connected) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Connects blocks on the way to `most_work` until the tip has more work than `old_tip`, or one fails.
    bool ConnectTowards(BlockValidationState& state, CBlockIndex& most_work, const CBlockIndex* old_tip,
                        const std::shared_ptr<const CBlock>& block, std::vector<ConnectedBlock>& connected,
                        DisconnectedBlockTransactions& disconnected) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The best candidate that can be connected, or null. It drops the better ones that cannot.
    CBlockIndex* FindMostWorkChain() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void DropCandidateBranch(CBlockIndex& candidate, CBlockIndex& obstacle) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Drops a candidate whose fork off the chain lies below a block that cannot be undone, and says so.
    void DropUnreachableBranch(CBlockIndex& candidate, const CBlockIndex& fork, const CBlockIndex& obstacle)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void PruneBlockIndexCandidates() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// `block` is read from disk if it is null.
    bool ConnectTip(BlockValidationState& state, CBlockIndex* entry, std::shared_ptr<const CBlock> block,
                    std::vector<ConnectedBlock>& connected, DisconnectedBlockTransactions& disconnected)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool ConnectToCoinsTip(BlockValidationState& state, CBlockIndex& entry, const std::shared_ptr<const CBlock>& block)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void AdvanceTip(CBlockIndex& entry, const std::shared_ptr<const CBlock>& block,
                    DisconnectedBlockTransactions& disconnected) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool DisconnectTip(BlockValidationState& state, DisconnectedBlockTransactions* disconnected)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void UpdateTip(const CBlockIndex& tip) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Sets the failure flag of one entry and takes it out of the candidates.
    void MarkFailed(CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void InvalidChainFound(CBlockIndex* entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Marks the descendants of `entry` as failed.
    void SetBlockFailureFlags(const CBlockIndex* entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void CheckForkWarningConditions() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Warns, once until it no longer holds, that the best header's chain has more work than the tip but forks off
    /// below a block of the active chain whose data this pruned node no longer has, whether or not the branch's blocks
    /// have come; withdraws the warning once the node is on the best chain that it can follow.
    void CheckUnfollowableChainWarning() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Whether the block of the active chain that cannot be undone lies under a snapshot not validated yet, which the
    /// validation of the blocks below it will let the node undo.
    bool IsUnderUnvalidatedSnapshot(const CBlockIndex& obstacle) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The blocks off the chain that may compete once it is rewound to `new_tip`.
    BlocksByWork CollectRivals(const CBlockIndex& new_tip) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Header acceptance calls this for every new entry, which joins the rivals of a running invalidation.
    void NoteNewBlockIndex(CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Disconnects the tip and marks it as failed, with those of the rivals that descend from it.
    bool InvalidateTip(BlockValidationState& state, bool add_to_mempool) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Makes `entry` a candidate if it can be connected and is no worse than the tip.
    void ReconsiderCandidate(CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Warns, once until it no longer holds, that the pruning hold keeps block files that an automatic pass would
    /// delete to stay under the target; `holds_back` says whether the last pass found it so.
    void SetPruneHoldWarning(bool holds_back) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Gives the warning in force the hold's chain and end as they now are, or takes it back if the hold no longer
    /// keeps files over the target.
    void RenewPruneHoldWarning() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Whether the hold keeps files that an automatic pass over the prune range from `first` to `last` would delete to
    /// bring the block files under the target.
    bool PruneHoldKeepsFilesOverTarget(int first, int last) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    FlushPlan PlanFlush(FlushStateMode mode, int manual_prune_height) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The files that the flush deletes, and in `reason` why, for the log.
    std::set<int> SelectFilesToPrune(int manual_prune_height, std::string& reason) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// These two are false, with the reason in `state`, when the disk is too full, which is fatal, and when a block
    /// could not be stored, which was reported as fatal already.
    bool WriteBlocksAndIndex(BlockValidationState& state, const FlushPlan& plan) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool WriteCoins(BlockValidationState& state, const FlushPlan& plan) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void AfterFullFlush() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Lets one change of the chain run at a time. An activation or an invalidation releases `cs_main` along the way,
    /// and a block reconsidered or preferred between two of its steps would leave the failure marks half changed.
    Mutex m_chainstate_mutex;
    /// Only while an invalidation runs: the blocks that may compete with the chain as it is rewound, by chain work.
    /// Blocks that arrive while it has released `cs_main` join them, so that each is weighed at every step.
    std::optional<BlocksByWork> m_invalidation_rivals GUARDED_BY(cs_main);
    CTxMemPool* m_mempool;
    std::unique_ptr<CoinsViews> m_coins_views GUARDED_BY(cs_main);
    mutable const CBlockIndex* m_cached_snapshot_base GUARDED_BY(cs_main){nullptr};
    mutable const CBlockIndex* m_cached_target_block GUARDED_BY(cs_main){nullptr};
    std::optional<std::string_view> m_last_script_check_reason GUARDED_BY(cs_main);
    /// Empty until the first flush of any mode.
    std::optional<NodeClock::time_point> m_next_periodic_write GUARDED_BY(cs_main);
};

/// Validates `block` as the successor of the tip, and stores nothing.
BlockValidationState TestBlockValidity(Chainstate& chainstate, const CBlock& block, bool check_pow,
                                       bool check_merkle_root) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/// Prunes the block files that may go up to `height`. It only logs a failure.
void PruneBlockFilesManual(Chainstate& chainstate, int height);

/// Flushes the cache that a snapshot is being loaded into, and logs how long that took.
void FlushSnapshotToDisk(CCoinsViewCache& coins_cache, bool snapshot_loaded);

/// Spends the inputs of `tx`, which must all exist, into `undo`, and adds its outputs.
void UpdateCoins(const CTransaction& tx, CCoinsViewCache& view, CTxUndo& undo, int height);

/// Puts a spent coin back at `outpoint`.
DisconnectResult ApplyTxInUndo(Coin&& coin, CCoinsViewCache& view, const COutPoint& outpoint);
