#pragma once

#include "consensus/chain_params.h"
#include "consensus/validation_state.h"
#include "kernel/chainstate_manager_options.h"
#include "kernel/cs_main.h"
#include "primitives/block.h"
#include "storage/block_manager.h"
#include "util/arith_uint256.h"
#include "util/result.h"
#include "util/signal_interrupt.h"
#include "util/time.h"
#include "validation/chainstate.h"
#include "validation/connect_timings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

template <typename Check>
class CCheckQueue;
class CScriptCheck;
class ValidationCache;
class VersionBitsStateCache;
struct MempoolAcceptResult;

namespace node {
class SnapshotMetadata;
} // namespace node

inline constexpr int MAX_SCRIPT_CHECK_THREADS{15};

/// What came of comparing a snapshot with the coins that validation arrived at.
enum class SnapshotCompletionResult {
    COMPLETED,
    NOT_READY, ///< There is no unconfirmed snapshot, or its base has not been reached.
    NO_ASSUMEUTXO_DATA,
    STATS_UNAVAILABLE,
    HASH_DIFFERS,
};

/// The one object through which the node validates and stores the chain. It owns the block index and the block files,
/// which all chain states share, and the chain states themselves.
class ChainstateManager
{
public:
    using Options = kernel::ChainstateManagerOptions;
    /// From the hash of a missing block to where its children lie.
    using UnknownParentMap = std::multimap<uint256, FlatFilePos>;
    /// What a scan of a file for blocks met in it.
    struct FileScan {
        /// Records framed as blocks of this network, known or not.
        int found{0};
        /// Whether the file held a byte other than zero.
        bool held_data{false};
        /// The `errno` of the read that ended the scan short of the file's end, or 0.
        int read_error{0};
    };

    /// There is no chain state yet. `interrupt` must outlive the manager. Throws `dbwrapper_error`.
    ChainstateManager(const util::SignalInterrupt& interrupt, Options options,
                      node::BlockManager::Options blockman_options);
    ~ChainstateManager();

    const CChainParams& GetParams() const { return m_options.chainparams; }
    const Consensus::Params& GetConsensus() const { return GetParams().GetConsensus(); }
    kernel::Notifications& GetNotifications() const { return m_options.notifications; }
    const arith_uint256& MinimumChainWork() const { return *Assert(m_options.minimum_chain_work); }
    const uint256& AssumedValidBlock() const { return *Assert(m_options.assumed_valid_block); }
    CCheckQueue<CScriptCheck>& GetCheckQueue() const { return *m_script_check_queue; }
    ValidationCache& GetValidationCache() const { return *m_validation_cache; }
    VersionBitsStateCache& GetVersionBitsCache() const { return *m_version_bits_cache; }

    /// The chain state that follows the network's tip. There must be one.
    Chainstate& CurrentChainstate() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The same, taking `cs_main` for the lookup.
    Chainstate& ActiveChainstate() const;
    CChain& ActiveChain() const EXCLUSIVE_LOCKS_REQUIRED(cs_main) { return CurrentChainstate().m_chain; }
    int ActiveHeight() const EXCLUSIVE_LOCKS_REQUIRED(cs_main) { return ActiveChain().Height(); }
    /// Null while the chain is empty. Takes `cs_main`.
    CBlockIndex* ActiveTip() const;

    /// The chain state that is still validating up to a snapshot's base, or null.
    Chainstate* HistoricalChainstate() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Its tip and its target.
    std::optional<std::pair<const CBlockIndex*, const CBlockIndex*>> GetHistoricalBlockRange() const
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// There must be no chain state yet. `mempool` may be null. The caller opens the coins database.
    Chainstate& CreateFirstChainstate(CTxMemPool* mempool) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Makes a snapshot chain state the current one and gives it the mempool, which must be empty. The former one
    /// becomes historical.
    Chainstate& AddChainstate(std::unique_ptr<Chainstate> chainstate) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void ClearChainstates() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Divides the cache totals, in favour of whichever chain state has the most to catch up.
    void MaybeRebalanceCaches() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Marks the blocks up to a snapshot's base, whose coins the snapshot has vouched for, as validated with their
    /// witness data, as their connection would have; the entries that change wait in the dirty set for a flush.
    void AssumeSnapshotHistory(CBlockIndex& base) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Loads the block index, unless a reindex is pending. False when it is damaged or the node is interrupted.
    [[nodiscard]] bool LoadBlockIndexEntries() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Stores the genesis block, unless the index has it.
    [[nodiscard]] bool LoadGenesisBlock();

    /// Adds headers to the index, in order, up to the first that is refused. `min_work_proven` vouches that their
    /// chain has enough work to be worth the memory. `last_entry` receives the last one accepted.
    bool ProcessNewBlockHeaders(std::span<const CBlockHeader> headers, bool min_work_proven,
                                BlockValidationState& state, const CBlockIndex** last_entry = nullptr)
        LOCKS_EXCLUDED(cs_main);
    /// `entry` receives the header's entry whenever it has one, even one that is marked as failed.
    bool AcceptBlockHeader(const CBlockHeader& header, BlockValidationState& state, CBlockIndex** entry,
                           bool min_work_proven) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Shows the progress of a download of headers that are not being stored.
    void ReportHeadersPresync(int64_t height, int64_t timestamp) LOCKS_EXCLUDED(cs_main);
    /// Tells the host of the best header if that has changed, and returns whether it had.
    bool NotifyHeaderTip() LOCKS_EXCLUDED(cs_main);
    /// Searches the whole index for the best header.
    void RecomputeBestHeader() EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// The way in for every new block: checks it, stores it and activates the best chain. Without `force_processing`
    /// a block that could not become the tip soon is passed over. `new_block` tells whether this call stored it.
    /// With `write_behind`, for a block from a peer that nobody waits for, the call may return before the block's
    /// bytes are in its file; a failure to write them is then reported only as the fatal error.
    ///
    /// True does not mean that the block is valid: listen to `BlockChecked` for the verdict.
    bool ProcessNewBlock(const std::shared_ptr<const CBlock>& block, bool force_processing, bool min_work_proven,
                         bool* new_block, bool write_behind = false) LOCKS_EXCLUDED(cs_main);
    /// Checks and stores a block without connecting it. With `position`, it already lies there in our block files.
    bool AcceptBlock(const std::shared_ptr<const CBlock>& block, BlockValidationState& state, CBlockIndex** entry,
                     bool requested, const FlatFilePos* position, bool* new_block, bool min_work_proven,
                     bool write_behind = false) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Records that a block lies at `position`, and offers the chain states every block that can now be connected.
    void ReceivedBlockTransactions(const CBlock& block, CBlockIndex* entry, const FlatFilePos& position)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Accepts the blocks of a file, and returns what the scan met in it. For one of our own block files both pointers
    /// are given, and `position` holds its number; for any other file neither is.
    FileScan LoadExternalBlockFile(AutoFile& file, FlatFilePos* position = nullptr,
                                   UnknownParentMap* blocks_with_unknown_parent = nullptr) LOCKS_EXCLUDED(cs_main);
    /// Where a test asked for it, on the import's thread, waits while the import's hold file exists and names no height
    /// or one that `height` reaches, or until the node is asked to stop; the import has just taken from a file, or
    /// connected, the block at `height`.
    void HoldImport(int height) const LOCKS_EXCLUDED(cs_main);
    /// Activates the best chain of every chain state in use. False at the first failure, of which the host has been
    /// told, once, as a fatal error: in the chain state's own words where it told of it itself.
    [[nodiscard]] bool ActivateAllBestChains() LOCKS_EXCLUDED(cs_main);
    /// Whether a chain state that `ActivateAllBestChains` moves holds a stored block with more work than its tip, which
    /// that would connect.
    bool HasStoredBlocksBeyondTheTips() const LOCKS_EXCLUDED(cs_main);

    /// Offers a transaction to the mempool of the current chain state; with `test_accept` it only asks.
    [[nodiscard]] MempoolAcceptResult ProcessTransaction(const CTransactionRef& tx, bool test_accept = false)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Adds the witness commitment to the coinbase of a block that follows `prev`, unless it has one.
    void GenerateCoinbaseCommitment(CBlock& block, const CBlockIndex* prev) const;
    /// Gives a coinbase that has a commitment but no witness its reserved value.
    void AddWitnessReservedValue(CBlock& block, const CBlockIndex* prev) const;

    /// Loads the coins of a snapshot file, which stands after its header, into a new current chain state.
    /// Returns the base block. A failure leaves nothing of the snapshot behind. One load may run at a time.
    [[nodiscard]] util::Result<CBlockIndex*> ActivateSnapshot(AutoFile& file, const node::SnapshotMetadata& metadata,
                                                              bool in_memory) LOCKS_EXCLUDED(cs_main);
    /// Deletes the directory that the clean-up of a validated snapshot set aside to delete, left by a run that stopped
    /// before it had deleted it or that failed to. Nothing reads it, so a failure is only warned of. Called at each
    /// start, with the first chain state alone, so that the next clean-up finds the name free. Where the first chain
    /// state's own directory is missing beside a snapshot's, the run stopped or failed between the clean-up's two
    /// renames, and the directory set aside is the validated chain state, whole: it takes its name back, so that the
    /// start confirms the snapshot and cleans up again. A failure of that rename is fatal, and thrown.
    void RemoveSetAsideChainstateDir() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Restores the snapshot chain state that an earlier run left on disk; null if there is none.
    Chainstate* LoadAssumeutxoChainstate() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Confirms or rejects the snapshot once `validated` has reached its base. A rejection is fatal.
    SnapshotCompletionResult MaybeValidateSnapshot(Chainstate& validated, Chainstate& snapshot)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// If the snapshot is confirmed: destroys all chain states and makes its database the ordinary one.
    bool ValidatedSnapshotCleanup(Chainstate& validated, Chainstate& snapshot) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Destroys a chain state whose database is closed, and deletes its directory.
    [[nodiscard]] bool DeleteChainstate(Chainstate& chainstate) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// Whether the node is still catching up. Once false it stays so. Takes no lock.
    bool IsInitialBlockDownload() const { return m_initial_download.load(std::memory_order_relaxed); }
    /// Leaves initial download if the tip is recent and has enough work.
    void UpdateIBDStatus() EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    SynchronizationState GetSynchronizationState(bool initial_download) const;
    /// The share of all transactions to date that lie up to `entry`, which may be null.
    double GuessVerificationProgress(const CBlockIndex* entry) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// The share of those up to the target of the historical chain state, which must exist.
    double GetBackgroundVerificationProgress(const CBlockIndex& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// By how many blocks the best header extends the tip; nothing if it does not. Takes `cs_main`.
    std::optional<int> HeadersAheadOfTip() const;

    /// Draws whether this is an occasion on which the options ask for a check.
    bool ShouldCheckBlockIndex() const;
    /// On such an occasion, walks the whole index and stops the process if an invariant is broken.
    void CheckBlockIndex() const;

    const util::SignalInterrupt& m_interrupt;
    /// With every optional field filled in.
    const Options m_options;
    node::BlockManager m_blockman;
    /// Run, without `cs_main`, when the historical chain state has reached its target. May be empty.
    std::function<void()> m_snapshot_download_completed;

    /// The header with the most work that is not known to be invalid.
    CBlockIndex* m_best_header GUARDED_BY(cs_main){nullptr};
    /// What all chain states together may use, in bytes.
    size_t m_total_coinstip_cache{0};
    size_t m_total_coinsdb_cache{0};
    /// In the order of their creation.
    std::vector<std::unique_ptr<Chainstate>> m_chainstates GUARDED_BY(cs_main);

private:
    friend class Chainstate;

    /// Those whose tips `ActivateAllBestChains` moves: not one that a failed snapshot closed, nor one that has done its
    /// work.
    std::vector<Chainstate*> ChainstatesToActivate() const EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /// The base block, if a snapshot taken there could become the current chain state now.
    util::Result<CBlockIndex*> CheckSnapshotUsable(const uint256& base_hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Loads `snapshot` and, on success, takes it over as the current chain state.
    util::Result<CBlockIndex*> LoadSnapshot(std::unique_ptr<Chainstate>& snapshot, AutoFile& file,
                                            const node::SnapshotMetadata& metadata, bool in_memory)
        LOCKS_EXCLUDED(cs_main);
    /// Fills the coins of a chain state that no other thread knows of yet, and checks their hash.
    util::Result<void> PopulateAndValidateSnapshot(Chainstate& snapshot, AutoFile& file,
                                                   const node::SnapshotMetadata& metadata) LOCKS_EXCLUDED(cs_main);

    /// The checks of a header that is new and not the genesis header.
    bool CheckNewHeader(const CBlockHeader& header, const uint256& hash, BlockValidationState& state)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool IsWorthStoringUnrequested(const CBlockIndex& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    bool StoreBlock(const std::shared_ptr<const CBlock>& block, BlockValidationState& state, CBlockIndex& entry,
                    const FlatFilePos* position, bool write_behind) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Counts the transactions up to `first` and up to each block that was waiting for it, and offers them as tips.
    void LinkBlocks(CBlockIndex& first) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void NoteInvalidChain(CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    /// Keeps validation from running far ahead of the listeners.
    void WaitForSlowListeners() const LOCKS_EXCLUDED(cs_main);

    const std::unique_ptr<CCheckQueue<CScriptCheck>> m_script_check_queue;
    const std::unique_ptr<ValidationCache> m_validation_cache;
    const std::unique_ptr<VersionBitsStateCache> m_version_bits_cache;
    std::atomic<bool> m_initial_download{true};
    ConnectTimings m_timings GUARDED_BY(cs_main);
    bool m_loading_snapshot GUARDED_BY(cs_main){false};

    /// The block with the most work that is known to be invalid.
    CBlockIndex* m_best_invalid GUARDED_BY(cs_main){nullptr};
    const CBlockIndex* m_last_notified_header GUARDED_BY(cs_main){nullptr};
    std::optional<MockableSteadyClock::time_point> m_last_presync_report GUARDED_BY(cs_main);

    /// Arriving blocks count up, and precious ones count down.
    int32_t m_next_sequence_id GUARDED_BY(cs_main){SEQ_ID_INIT_FROM_DISK + 1};
    int32_t m_next_precious_sequence_id GUARDED_BY(cs_main){-1};
};
