/*
 * Decides which chain state plays which part, and keeps the best header and the best invalid block
 * up to date. The parts are not stored but follow from each chain state's marks: without a target
 * it is current, with a target block but no target UTXO hash it is historical, and a failed one is
 * neither. Setting a target therefore changes the part, which is how `AddChainstate` hands over to
 * a snapshot. The chain states and the header records are guarded by `cs_main`, while the two
 * waits at the end must be entered without it.
 */
#include "validation/chainstate_manager.h"

#include "logging/log.h"
#include "mempool/mempool.h"
#include "util/check.h"
#include "util/fs_helpers.h"
#include "util/parse.h"
#include "util/text.h"
#include "util/thread.h"
#include "util/time.h"
#include "validation/block_import.h"
#include "validation/check_queue.h"
#include "validation/script_check.h"
#include "validation/signals.h"
#include "validation/version_bits.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr size_t SCRIPT_CHECK_BATCH_SIZE{128};
/// Each queued event may keep a whole block in memory.
constexpr size_t MAX_PENDING_EVENTS{10};

// Fills only options that are absent, so an explicit zero stands. `MinimumChainWork` and
// `AssumedValidBlock` assert that theirs are set.
ChainstateManager::Options WithNetworkDefaults(ChainstateManager::Options options)
{
    const Consensus::Params& params{options.chainparams.GetConsensus()};
    if (!options.check_block_index) options.check_block_index = options.chainparams.DefaultConsistencyChecks() ? 1 : 0;
    if (!options.minimum_chain_work) options.minimum_chain_work = UintToArith256(params.nMinimumChainWork);
    if (!options.assumed_valid_block) options.assumed_valid_block = params.hashAssumeValid;
    return options;
}

} // namespace

// Members are initialized in the order of their declaration, so `m_options` must stay declared
// ahead of the queue and the caches that read it. The thread count is clamped: 20 becomes 15, and
// -1 becomes 0.
ChainstateManager::ChainstateManager(const util::SignalInterrupt& interrupt, Options options,
                                     node::BlockManager::Options blockman_options)
    : m_interrupt{interrupt},
      m_options{WithNetworkDefaults(std::move(options))},
      m_blockman{interrupt, std::move(blockman_options)},
      m_script_check_queue{std::make_unique<CCheckQueue<CScriptCheck>>(
          SCRIPT_CHECK_BATCH_SIZE, std::clamp(m_options.script_check_threads, 0, MAX_SCRIPT_CHECK_THREADS))},
      m_validation_cache{
          std::make_unique<ValidationCache>(m_options.script_execution_cache_bytes, m_options.signature_cache_bytes)},
      m_version_bits_cache{std::make_unique<VersionBitsStateCache>()}
{}

// Defined here because the header only declares the types that the `unique_ptr` members own. The
// lock is released before the members are destroyed.
ChainstateManager::~ChainstateManager()
{
    LOCK(cs_main);
    m_version_bits_cache->Clear();
}

Chainstate& ChainstateManager::CurrentChainstate() const
{
    for (const auto& chainstate : m_chainstates) {
        if (chainstate && chainstate->m_assumeutxo != Assumeutxo::FAILED && !chainstate->m_target_blockhash) {
            return *chainstate;
        }
    }
    // Reached when no chain state exists yet or each one has failed or has a target. Callers get a
    // reference and cannot be told of this.
    std::abort();
}

Chainstate& ChainstateManager::ActiveChainstate() const
{
    // The lock covers the lookup alone; the reference is good only until the chain state is
    // destroyed.
    LOCK(cs_main);
    return CurrentChainstate();
}

CBlockIndex* ChainstateManager::ActiveTip() const
{
    LOCK(cs_main);
    return ActiveChain().Tip();
}

Chainstate* ChainstateManager::HistoricalChainstate() const
{
    for (const auto& chainstate : m_chainstates) {
        if (!chainstate || chainstate->m_assumeutxo == Assumeutxo::FAILED) continue;
        // A target UTXO hash marks a chain state that has already reached its target, so it counts
        // as neither historical nor current.
        if (chainstate->m_target_blockhash && !chainstate->m_target_utxohash) return chainstate.get();
    }
    return nullptr;
}

std::optional<std::pair<const CBlockIndex*, const CBlockIndex*>> ChainstateManager::GetHistoricalBlockRange() const
{
    const Chainstate* historical{HistoricalChainstate()};
    if (!historical) return std::nullopt;
    // The tip is null while the historical chain is still empty.
    return std::pair{historical->m_chain.Tip(), historical->TargetBlock()};
}

Chainstate& ChainstateManager::CreateFirstChainstate(CTxMemPool* mempool)
{
    Assert(m_chainstates.empty());
    return *m_chainstates.emplace_back(std::make_unique<Chainstate>(mempool, m_blockman, *this));
}

Chainstate& ChainstateManager::AddChainstate(std::unique_ptr<Chainstate> chainstate)
{
    Chainstate& previous{CurrentChainstate()};
    Assert(previous.m_assumeutxo == Assumeutxo::VALIDATED);
    // From here until the new chain state is appended there may be no current one, so nothing in
    // between may call `CurrentChainstate`.
    previous.SetTargetBlockHash(*Assert(chainstate->m_from_snapshot_blockhash));
    // A block stored before the target was set may wait to be connected on a branch that does not lead to it.
    std::erase_if(previous.setBlockIndexCandidates, [&](const CBlockIndex* entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        return !previous.LeadsToTarget(*entry);
    });
    m_chainstates.push_back(std::move(chainstate));

    Chainstate& current{CurrentChainstate()};
    Assert(&current == m_chainstates.back().get());
    // The pool moves to a chain state with other coins, so it must hold no transactions that were
    // checked against the old ones. The exchange leaves `previous` without a pool.
    Assert(!previous.m_mempool || previous.m_mempool->size() == 0);
    Assert(!current.m_mempool);
    current.m_mempool = std::exchange(previous.m_mempool, nullptr);
    return current;
}

void ChainstateManager::ClearChainstates()
{
    m_chainstates.clear();
}

bool ChainstateManager::LoadBlockIndexEntries()
{
    // A pending reindex builds the index from the block files instead.
    if (!m_blockman.m_blockfiles_indexed) return true;
    if (!m_blockman.LoadBlockIndexDB(CurrentChainstate().m_from_snapshot_blockhash)) return false;
    m_blockman.RemoveLeftoverPrunedFiles();

    std::vector<CBlockIndex*> entries{m_blockman.GetAllBlockIndices()};
    std::ranges::sort(entries, {}, &CBlockIndex::nHeight);
    for (CBlockIndex* entry : entries) {
        if (m_interrupt.IsSet()) return false;
        // Failed entries never become the best header. With works of 10, 12 and 11, where the 12
        // has failed, the best header is the 11 and the best invalid block the 12.
        if (entry->nStatus & BLOCK_FAILED_VALID) {
            NoteInvalidChain(*entry);
        } else if (entry->IsValid(BLOCK_VALID_TREE) &&
                   (!m_best_header || node::CBlockIndexWorkComparator{}(m_best_header, entry))) {
            m_best_header = entry;
        }
    }
    return true;
}

void ChainstateManager::RecomputeBestHeader()
{
    // Starting from the tip lets it win a tie, since only strictly more work replaces it. It is
    // null for an empty chain, and the first entry that has not failed is then taken.
    m_best_header = ActiveChain().Tip();
    for (auto& [hash, entry] : m_blockman.m_block_index) {
        if (entry.nStatus & BLOCK_FAILED_VALID) continue;
        if (!m_best_header || entry.nChainWork > m_best_header->nChainWork) m_best_header = &entry;
    }
}

void ChainstateManager::NoteInvalidChain(CBlockIndex& entry)
{
    if (!m_best_invalid || entry.nChainWork > m_best_invalid->nChainWork) m_best_invalid = &entry;
}

// Must not run under `cs_main`: a listener that needs the lock could never finish, and the wait
// would not end.
void ChainstateManager::WaitForSlowListeners() const
{
    ValidationSignals* signals{m_options.signals};
    if (!signals) return;
    if (signals->PendingCallbackCount() > MAX_PENDING_EVENTS) signals->SyncWithHandOver();
    signals->WaitForListenersToHoldAtMost(MAX_PENDING_EVENTS);
}

void ChainstateManager::HoldImport(int height) const
{
    constexpr std::chrono::milliseconds POLL{10};
    const fs::path& file{m_options.import_hold};
    std::error_code error;
    // Another thread that connects blocks during the import, for a block of its own, is not held.
    if (file.empty() || !m_blockman.m_importing || GetInternalThreadName() != node::IMPORT_THREAD_NAME) return;
    const auto [read, text]{ReadBinaryFileContents(file, /*maximum=*/64)};
    if (!read) return;
    const std::string_view named{TrimStringView(text)};
    // An empty file holds at any height. If it names 500, height 499 passes while 500 and 501 are
    // held. Text that is not a number falls back to `height + 1` and so never holds.
    if (!named.empty() && ToIntegral<int>(named).value_or(height + 1) > height) return;
    LogInfo("The import holds at height %d while %s exists", height, PathToUtf8String(file));
    // The file's text is not read again, so only removing the file or an interrupt ends the wait.
    // With `error` passed, a failed lookup counts as a missing file instead of throwing.
    while (fs::exists(file, error) && !m_interrupt.IsSet()) {
        SleepUninterruptible(POLL);
    }
    LogInfo("The import goes on from height %d", height);
}
