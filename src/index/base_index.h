#pragma once

#include "interfaces/block_ref.h"
#include "kernel/block_info.h"
#include "kernel/cs_main.h"
#include "storage/db_wrapper.h"
#include "util/fs.h"
#include "util/thread_interrupt.h"
#include "util/uint256.h"
#include "validation/signals.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class Chainstate;
class ChainstateManager;

namespace interfaces {
class Chain;
} // namespace interfaces

struct IndexSummary {
    std::string name;
    bool synced{false};
    /// An empty index names the genesis block.
    int best_block_height{0};
    uint256 best_block_hash;
};

/// The directory that holds all indexes of the selected network.
fs::path IndexesDirectory();

/// The chain state that indexes follow: the current one, unless that rests on a snapshot which is not yet confirmed.
Chainstate& ValidatedChainstate(const ChainstateManager& chainman) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/// Keeps an optional index in step with the validated chain; a derived class supplies only what is stored.
///
/// A thread of its own brings the index up to the tip, and validation events carry it on from there, so the `Custom`
/// members never run at the same time as each other. The stored position never runs ahead of the flushed chain state:
/// after a crash the blocks behind it are appended again. A failure to follow the chain shuts the node down.
///
/// The owner calls `Interrupt` and `Stop` before it destroys an index that it has initialized.
class BaseIndex : public CValidationInterface
{
public:
    /// What must be read from disk for the `Custom` members, besides a block that is being appended.
    struct Options {
        bool connect_undo_data{false};
        bool disconnect_data{false};
        bool disconnect_undo_data{false};
    };

    /// An index's database, which also holds its position.
    class DB : public CDBWrapper
    {
    public:
        DB(const fs::path& path, size_t cache_size, bool in_memory, bool wipe, bool obfuscate, bool bloom);
        virtual ~DB() = default;

        /// Empty if none is stored.
        virtual CBlockLocator ReadBestBlock() const;
        virtual void WriteBestBlock(CDBBatch& batch, const CBlockLocator& locator);

        /// Leaves `value` alone if there is no such record. False only for a record that does not decode.
        [[nodiscard]] bool ReadIfPresent(const auto& key, auto& value) const
        {
            return ReadOrThrow(key, value) || !Exists(key);
        }
    };

    BaseIndex(std::unique_ptr<interfaces::Chain> chain, std::string name, std::string thread_name);
    virtual ~BaseIndex();

    /// Restores the stored position and starts listening. It may be called again after `Stop`.
    [[nodiscard]] bool Init();
    /// Throws `std::logic_error` unless `Init` has succeeded. A second call without a `Stop` between does nothing.
    [[nodiscard]] bool StartBackgroundSync();
    /// Asks the sync thread to commit and end, without waiting for it.
    void Interrupt();
    /// Stops listening and waits for the sync thread.
    void Stop();

    /// False while the index is catching up. Otherwise waits until it holds the block that is now the tip.
    bool BlockUntilSyncedToCurrentChain() const LOCKS_EXCLUDED(cs_main);

    IndexSummary GetSummary() const;
    const std::string& GetName() const { return m_name; }

    virtual Options CustomOptions() const { return {}; }

protected:
    /// Whether the index can do without old blocks. If so, it keeps those that it has yet to read from being pruned.
    virtual bool AllowPrune() const = 0;
    virtual DB& GetDB() const = 0;

    /// Loads the state that belongs to the committed position, which an empty index lacks. Runs under `cs_main`.
    [[nodiscard]] virtual bool CustomInit(const std::optional<interfaces::BlockRef>& /*best_block*/) { return true; }
    /// Adds the child of the best block.
    [[nodiscard]] virtual bool CustomAppend(const interfaces::BlockInfo& /*block*/) { return true; }
    /// Takes the best block out.
    [[nodiscard]] virtual bool CustomRemove(const interfaces::BlockInfo& /*block*/) { return true; }
    /// Adds what must be stored together with the position. False abandons the commit.
    [[nodiscard]] virtual bool CustomCommit(CDBBatch& /*batch*/) { return true; }

    /// The chain state that the index follows, once `Init` has been called.
    Chainstate& FollowedChainstate() const { return *Assert(m_chainstate.load()); }
    /// The block must be in the block index.
    CBlockLocator GetLocatorByHash(const uint256& block_hash) const;
    /// Logs that the stored state is unusable, and returns false for `CustomInit` to pass on.
    bool ReportUnreadableState() const;

private:
    void BlockConnected(const kernel::ChainstateRole& role, const std::shared_ptr<const CBlock>& block,
                        const CBlockIndex* entry) override;
    void ChainStateFlushed(const kernel::ChainstateRole& role, const CBlockLocator& locator) override;

    /// The body of the sync thread.
    void Sync();
    /// Appends blocks until there is none left. False if it was interrupted or has failed.
    bool CatchUp();
    /// The block to append after `last`. If there is none, the index commits and becomes synced.
    const CBlockIndex* NextBlockOrFinish(const CBlockIndex* last);

    /// Appends `entry`, first rewinding from `last` to its parent. A failure has been reported as fatal.
    [[nodiscard]] bool Advance(const CBlockIndex* last, const CBlockIndex& entry, const CBlock* block);
    /// Reads the block from disk if it is not given.
    [[nodiscard]] bool ProcessBlock(const CBlockIndex& entry, const CBlock* block);
    [[nodiscard]] bool Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip);
    [[nodiscard]] bool RemoveBlock(const CBlockIndex& entry);

    void SetBestBlockIndex(const CBlockIndex* block);
    /// Stores the best block as the position, if the chain state has flushed it.
    void Commit();

    /// Runs one of the steps that write. An exception, as from a full disk, is logged and counts as failure.
    bool Attempt(const std::function<bool()>& step) const;
    /// Shuts the node down. Until then the index ignores all events, since it may hold half a block.
    void FatalError(const std::string& message);

    std::atomic<bool> m_init{false};
    /// Whether validation events, rather than the sync thread, move the index.
    std::atomic<bool> m_synced{false};
    /// Null for an empty index. While catching up it is brought up to date only now and then.
    std::atomic<const CBlockIndex*> m_best_block_index{nullptr};
    std::thread m_thread_sync;
    CThreadInterrupt m_interrupt;
    const std::unique_ptr<interfaces::Chain> m_chain;
    std::atomic<Chainstate*> m_chainstate{nullptr};
    const std::string m_name;
    const std::string m_thread_name;
};
