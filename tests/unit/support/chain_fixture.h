#pragma once

#include "consensus/chain_params.h"
#include "interfaces/warnings.h"
#include "kernel/mempool_options.h"
#include "kernel/notifications.h"
#include "primitives/block.h"
#include "unit/support/temp_directory.h"
#include "util/signal_interrupt.h"
#include "validation/chainstate_load.h"
#include "validation/chainstate_manager.h"

#include <memory>
#include <string>
#include <vector>

class CScheduler;
class CTxMemPool;
class ValidationSignals;

using BlockRef = std::shared_ptr<const CBlock>;

/// A standard output script that anyone can spend, and which every coinbase of the fixture pays to.
CScript AnyoneCanSpendScript();

/// Spends `inputs`, which must pay to that script, into outputs of these values that pay to it again.
CMutableTransaction SpendAnyone(const std::vector<COutPoint>& inputs, const std::vector<CAmount>& values);

/// Spends one such output of `parent` into a single new one.
CTransactionRef SpendAnyone(const CTransactionRef& parent, CAmount fee, uint32_t index = 0);

struct ChainOptions {
    CChainParams::RegTestOptions regtest{};
    /// Takes the place of the network's list of snapshots.
    std::vector<AssumeutxoData> snapshots{};
    kernel::MemPoolOptions mempool{.sanity_check_ratio = 1};
    int script_check_threads{0};
    uint64_t prune_target{0};
    /// For benchmarks: the block index goes unchecked, and the validation caches and coin fetchers are a daemon's.
    bool like_daemon{false};
};

/// The chain half of a regtest node in a temporary directory: scheduler, signals, mempool and chain state manager, with
/// all consistency checks on. It mocks the clock to shortly after the genesis block, so the same calls always give the
/// same chain. Several may exist at once.
class ChainFixture
{
public:
    enum class Rebuild { NOTHING, CHAINSTATE, EVERYTHING };

    /// Starts at the genesis block.
    explicit ChainFixture(ChainOptions options = {});
    ~ChainFixture();

    /// Flushes and closes everything, as a shutdown does.
    void Stop();
    /// Loads and verifies what is on disk and, if that succeeds, imports these files and activates the best chain.
    node::ChainstateLoadResult Start(Rebuild rebuild = Rebuild::NOTHING, const std::vector<fs::path>& imports = {});
    /// Both. Throws unless the start succeeds.
    void Restart(Rebuild rebuild = Rebuild::NOTHING, const std::vector<fs::path>& imports = {});

    /// None of these three outlasts a stop.
    ChainstateManager& Chainman() const { return *m_chainman; }
    CTxMemPool& Mempool() const { return *m_mempool; }
    ValidationSignals& Signals() const { return *m_signals; }

    const CChainParams& GetParams() const { return *m_params; }
    const fs::path& DataDir() const { return m_dir.Path(); }
    const std::vector<std::string>& FatalErrors() const { return m_notifications.fatal_errors; }

    CBlockIndex& Tip() const;
    /// The entry of a block whose header is known.
    CBlockIndex& Entry(const BlockRef& block) const;
    bool HaveCoin(const COutPoint& outpoint) const;
    /// Flushes the current chain state and hashes its coins.
    uint256 UtxoHash() const;

    /// A valid block on `prev` that claims the subsidy and no fees. No two blocks built here are the same.
    CBlock BuildBlock(const CBlockIndex& prev, const std::vector<CTransactionRef>& txs = {});
    /// Renews the merkle root and the proof of work of a block that has been changed.
    void Seal(CBlock& block) const;
    /// Offers a block as a miner would, and returns what `ProcessNewBlock` does.
    bool Submit(const BlockRef& block) const;

    /// Builds a block on `prev` or on the tip and submits it. Throws if it is not even stored.
    BlockRef MineOn(const CBlockIndex& prev, const std::vector<CTransactionRef>& txs = {});
    BlockRef Mine(const std::vector<CTransactionRef>& txs = {}) { return MineOn(Tip(), txs); }
    std::vector<BlockRef> MineBlocks(int count);
    /// Mines until `count` new coinbases can be spent in the next block, and returns them.
    std::vector<CTransactionRef> MatureCoinbases(int count);

    /// From now on, the warnings that validation raises and withdraws are kept in `warnings`, as a node keeps them;
    /// null drops them again.
    void ReportWarningsTo(node::Warnings* warnings) { m_notifications.warnings = warnings; }

private:
    struct RecordingNotifications final : kernel::Notifications {
        void fatalError(const bilingual_str& message) override { fatal_errors.push_back(message.untranslated); }
        void warningSet(kernel::Warning id, const bilingual_str& message) override
        {
            if (warnings) warnings->Set(id, message);
        }
        void warningUnset(kernel::Warning id) override
        {
            if (warnings) warnings->Unset(id);
        }
        std::vector<std::string> fatal_errors;
        node::Warnings* warnings{nullptr};
    };

    const ChainOptions m_options;
    const TempDirectory m_dir;
    const std::unique_ptr<const CChainParams> m_params;
    util::SignalInterrupt m_interrupt;
    RecordingNotifications m_notifications;
    std::unique_ptr<CScheduler> m_scheduler;
    std::unique_ptr<ValidationSignals> m_signals;
    std::unique_ptr<CTxMemPool> m_mempool;
    std::unique_ptr<ChainstateManager> m_chainman;
    int64_t m_blocks_built{0};
};
