/*
 * Runs a regtest node inside a temporary directory and mines blocks on it for tests. `Restart`
 * stops what is running and starts again over the same files, which is also how the constructor
 * brings the node up. Mining goes from building a block on a chosen parent, through sealing it
 * with proof of work, to submitting it to the chainstate manager. The outputs it creates need no
 * signature, so tests can spend them freely.
 */
#include "unit/support/chain_fixture.h"

#include "common/system.h"
#include "consensus/limits.h"
#include "consensus/pow.h"
#include "crypto/sha256.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "primitives/merkle.h"
#include "util/scheduler.h"
#include "util/translation.h"
#include "validation/block_import.h"
#include "validation/block_rules.h"
#include "validation/signals.h"
#include "validation/snapshot_hash.h"

#include <stdexcept>
#include <utility>

namespace {

constexpr kernel::CacheSizes CACHE_SIZES{64 << 20};
constexpr int32_t BASE_VERSION{4};
// As a whole script, OP_1 leaves a true value on the stack, so it succeeds without a signature.
constexpr unsigned char WITNESS_SCRIPT{OP_1};

// Chain parameters and mock time belong to the process, not to a fixture. The first live fixture
// sets them and the last one resets the time, so a second fixture alongside does not disturb the
// first.
int g_live_fixtures{0};

class FixtureParams final : public CChainParams
{
public:
    // An empty list of snapshots keeps those that regtest has itself.
    explicit FixtureParams(const ChainOptions& options) : CChainParams{*RegTest(options.regtest)}
    {
        if (!options.snapshots.empty()) assumeutxoData = options.snapshots;
    }
};

} // namespace

// A pay-to-witness-script-hash output: OP_0 and the SHA-256 of the one-byte script. Whoever spends
// it has only to reveal that script.
CScript AnyoneCanSpendScript()
{
    std::vector<unsigned char> program(CSHA256::OUTPUT_SIZE);
    CSHA256{}.Write(&WITNESS_SCRIPT, 1).Finalize(program.data());
    return CScript{} << OP_0 << program;
}

// Whatever the inputs hold beyond `values` becomes the fee. Nothing is checked here, so a test can
// also build a transaction that spends too much.
CMutableTransaction SpendAnyone(const std::vector<COutPoint>& inputs, const std::vector<CAmount>& values)
{
    CMutableTransaction tx;
    for (const COutPoint& input : inputs)
        tx.vin.emplace_back(input).scriptWitness.stack = {{WITNESS_SCRIPT}};
    for (const CAmount value : values)
        tx.vout.emplace_back(value, AnyoneCanSpendScript());
    return tx;
}

// Makes a single output of what the fee leaves: 5000 with a fee of 200 becomes 4800. An `index`
// that the parent lacks throws.
CTransactionRef SpendAnyone(const CTransactionRef& parent, CAmount fee, uint32_t index)
{
    return MakeTransactionRef(SpendAnyone({{parent->GetHash(), index}}, {parent->vout.at(index).nValue - fee}));
}

ChainFixture::ChainFixture(ChainOptions options)
    : m_options{std::move(options)}, m_params{std::make_unique<FixtureParams>(m_options)}
{
    if (g_live_fixtures++ == 0) {
        InstallChainParams(CChainParams::RegTest(m_options.regtest));
        // Blocks are built one second apart, so 3600 of them fit between the genesis block and
        // this clock.
        SetMockTime(std::chrono::seconds{m_params->GenesisBlock().nTime} + 1h);
    }
    fs::create_directories(m_dir / "blocks");
    Restart();
}

ChainFixture::~ChainFixture()
{
    Stop();
    if (--g_live_fixtures == 0) SetMockTime(0s);
}

void ChainFixture::Stop()
{
    // The scheduler is the first thing that `Start` creates and the last that is reset here, so it
    // tells whether there is anything to stop. This makes a second call harmless and lets a
    // half-finished start be cleaned up.
    if (!m_scheduler) return;
    m_scheduler->RequestStop();
    // A start that failed on the mempool options never got as far as a manager.
    if (m_chainman) {
        LOCK(cs_main);
        for (const auto& chainstate : m_chainman->m_chainstates) {
            if (chainstate->CanFlushToDisk()) chainstate->ForceFlushStateToDisk();
        }
    }
    // Callbacks still queued may use the manager and the mempool, so they run before either goes.
    // The rest is destroyed in the reverse order of creation, because the manager points to the
    // mempool and the signals, the mempool to the signals, and the signals to the scheduler.
    m_signals->FlushBackgroundCallbacks();
    m_chainman.reset();
    m_mempool.reset();
    m_signals.reset();
    m_scheduler.reset();
}

// Returns early on failure and leaves the parts built so far in place; `Restart` clears them with
// `Stop`. Blocks are imported last, once the chainstate is loaded and verified.
node::ChainstateLoadResult ChainFixture::Start(Rebuild rebuild, const std::vector<fs::path>& imports)
{
    m_scheduler = std::make_unique<CScheduler>();
    m_scheduler->m_service_thread = std::thread{&CScheduler::ServiceQueue, m_scheduler.get()};
    m_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(*m_scheduler));

    kernel::MemPoolOptions mempool_options{m_options.mempool};
    mempool_options.signals = m_signals.get();
    bilingual_str error;
    m_mempool = std::make_unique<CTxMemPool>(mempool_options, error);
    if (!error.empty()) return {node::ChainstateLoadStatus::FAILURE_FATAL, error};

    ChainstateManager::Options chain_options{
        .chainparams = *m_params,
        .datadir = DataDir(),
        .check_block_index = m_options.like_daemon ? 0 : 1,
        .notifications = m_notifications,
        .signals = m_signals.get(),
        .script_check_threads = m_options.script_check_threads,
    };
    // Like the daemon, the node takes its thread count from the cores and keeps the default cache
    // sizes. Otherwise it uses 2 prefetching threads and caches of 1 MiB each.
    if (m_options.like_daemon) {
        chain_options.prevout_fetch_threads = DefaultPrevoutFetchThreads(GetNumCores());
    } else {
        chain_options.prevout_fetch_threads = 2;
        chain_options.script_execution_cache_bytes = chain_options.signature_cache_bytes = 1 << 20;
    }
    m_chainman = std::make_unique<ChainstateManager>(
        m_interrupt, std::move(chain_options),
        node::BlockManager::Options{
            .chainparams = *m_params,
            .prune_target = m_options.prune_target,
            .fast_prune = m_options.regtest.fastprune,
            .blocks_dir = m_dir / "blocks",
            .notifications = m_notifications,
            .block_tree_db_params = {.path = m_dir / "blocks" / "index",
                                     .cache_size = CACHE_SIZES.block_tree_db,
                                     .wipe_existing = rebuild == Rebuild::EVERYTHING},
        });

    // Any rebuild wipes the chainstate, but `Rebuild::EVERYTHING` alone also wipes the block index
    // above.
    const node::ChainstateLoadOptions load_options{
        .mempool = m_mempool.get(),
        .wipe_chainstate_db = rebuild != Rebuild::NOTHING,
        .prune = m_options.prune_target > 0,
        .check_level = 4,
    };
    node::ChainstateLoadResult result{node::LoadChainstate(*m_chainman, CACHE_SIZES, load_options)};
    if (result.status == node::ChainstateLoadStatus::SUCCESS)
        result = VerifyLoadedChainstate(*m_chainman, load_options);
    const auto log_warning{[](const bilingual_str& warning) { LogWarning("%s", warning.untranslated); }};
    if (result.status != node::ChainstateLoadStatus::SUCCESS) return result;
    // A failed import is logged and leaves the result a success, so a test has to look at the
    // chain to notice it.
    if (const auto imported{node::ImportBlocks(*m_chainman, imports, log_warning)}; !imported) {
        LogError("%s", imported.error().untranslated);
    }
    return result;
}

// The old node must close its databases before the new one opens them. After a failed start the
// node is stopped again before the throw, so no half-built node remains.
void ChainFixture::Restart(Rebuild rebuild, const std::vector<fs::path>& imports)
{
    Stop();
    const node::ChainstateLoadResult result{Start(rebuild, imports)};
    if (result.status == node::ChainstateLoadStatus::SUCCESS) return;
    Stop();
    throw std::runtime_error{result.message.untranslated};
}

CBlockIndex& ChainFixture::Tip() const
{
    return *Assert(m_chainman->ActiveTip());
}

// The block must already be in the index, or the assertion fails. The entry belongs to the
// manager, so a `Restart` leaves the reference dangling.
CBlockIndex& ChainFixture::Entry(const BlockRef& block) const
{
    LOCK(cs_main);
    return *Assert(m_chainman->m_blockman.LookupBlockIndex(block->GetHash()));
}

bool ChainFixture::HaveCoin(const COutPoint& outpoint) const
{
    LOCK(cs_main);
    return m_chainman->CurrentChainstate().CoinsTip().HaveCoin(outpoint);
}

uint256 ChainFixture::UtxoHash() const
{
    Chainstate& chainstate{m_chainman->ActiveChainstate()};
    // Coins that are still in memory have to reach the database first for the hash to cover them.
    chainstate.ForceFlushStateToDisk();
    return ComputeSnapshotHash(chainstate).value();
}

CBlock ChainFixture::BuildBlock(const CBlockIndex& prev, const std::vector<CTransactionRef>& txs)
{
    const Consensus::Params& consensus{m_params->GetConsensus()};
    const int height{prev.nHeight + 1};
    CMutableTransaction coinbase;
    // The height is required in a coinbase. The counter makes two blocks on the same parent differ
    // even when they hold the same transactions.
    coinbase.vin.emplace_back(COutPoint{}, CScript{} << int64_t{height} << ++m_blocks_built);
    // Claims the subsidy alone; the fees of `txs` are left unclaimed.
    coinbase.vout.emplace_back(GetBlockSubsidy(height, consensus), AnyoneCanSpendScript());

    CBlock block;
    block.SetBaseVersion(BASE_VERSION, consensus.nMergedMiningChainId);
    block.hashPrevBlock = prev.GetBlockHash();
    block.nTime = prev.nTime + 1;
    block.nBits = GetNextWorkRequired(&prev, block, consensus);
    block.vtx = {MakeTransactionRef(std::move(coinbase))};
    block.vtx.insert(block.vtx.end(), txs.begin(), txs.end());
    // The commitment covers the witnesses of all the transactions and changes the coinbase, so it
    // comes after they are added and before the merkle root is computed.
    m_chainman->GenerateCoinbaseCommitment(block, &prev);
    Seal(block);
    return block;
}

// The root is part of the hashed header, so it is set before the search for a nonce. A test that
// alters a block afterwards has to seal it again. On regtest about every second hash meets the
// target, so the search is short.
void ChainFixture::Seal(CBlock& block) const
{
    block.hashMerkleRoot = BlockMerkleRoot(block);
    while (!CheckProofOfWork(block.GetHash(), block.nBits, m_params->GetConsensus()))
        ++block.nNonce;
}

// Forced processing takes blocks that do not lead the chain too, so true does not mean that the
// block became the tip.
bool ChainFixture::Submit(const BlockRef& block) const
{
    return m_chainman->ProcessNewBlock(block, /*force_processing=*/true, /*min_work_proven=*/true,
                                       /*new_block=*/nullptr);
}

BlockRef ChainFixture::MineOn(const CBlockIndex& prev, const std::vector<CTransactionRef>& txs)
{
    BlockRef block{std::make_shared<const CBlock>(BuildBlock(prev, txs))};
    if (!Submit(block)) throw std::runtime_error{"the block was refused"};
    return block;
}

std::vector<BlockRef> ChainFixture::MineBlocks(int count)
{
    std::vector<BlockRef> blocks;
    while (std::ssize(blocks) < count)
        blocks.push_back(Mine());
    return blocks;
}

std::vector<CTransactionRef> ChainFixture::MatureCoinbases(int count)
{
    std::vector<CTransactionRef> coinbases;
    for (const BlockRef& block : MineBlocks(count))
        coinbases.push_back(block->vtx.front());
    // With a maturity of 100, 99 more blocks are enough: the last coinbase is then 99 below the
    // tip and 100 below the next block, which may spend it.
    MineBlocks(COINBASE_MATURITY - 1);
    return coinbases;
}
