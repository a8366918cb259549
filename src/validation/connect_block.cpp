#include "coins/undo.h"
#include "consensus/limits.h"
#include "consensus/tx_verify.h"
#include "kernel/fatal_error.h"
#include "logging/log.h"
#include "util/check.h"
#include "validation/block_checks.h"
#include "validation/block_rules.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"
#include "validation/check_queue.h"
#include "validation/script_check.h"

#include <deque>
#include <functional>
#include <optional>

using enum BlockValidationResult;
using Stage = ConnectTimings::Stage;

namespace {

/// How much work, in seconds of mining, must bury a block before its scripts may be taken on trust. Whoever wanted to
/// talk users into assuming an invalid block would have to mine that much on top of it.
constexpr int64_t MIN_ASSUME_VALID_DEPTH_SECONDS{14 * 24 * 60 * 60};

/// Above this height, a coinbase from before heights were required could happen to state the height of a new block.
constexpr int LAST_HEIGHT_WITH_UNIQUE_COINBASE{1'983'701};

/// Why the scripts of this block must be verified; empty if they need not be.
std::string_view ScriptCheckReason(const ChainstateManager& chainman, const CBlockIndex& entry)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (chainman.AssumedValidBlock().IsNull()) return "assumevalid=0 (always verify)";
    const CBlockIndex* assumed{chainman.m_blockman.LookupBlockIndex(chainman.AssumedValidBlock())};
    if (!assumed) return "assumevalid hash not in headers";
    if (assumed->nHeight < entry.nHeight) return "block height above assumevalid height";
    if (assumed->GetAncestor(entry.nHeight) != &entry) return "block not in assumevalid chain";

    const CBlockIndex& best{*chainman.m_best_header};
    if (best.GetAncestor(entry.nHeight) != &entry) return "block not in best header chain";
    if (best.nChainWork < chainman.MinimumChainWork()) return "best header chainwork below minimumchainwork";
    if (GetBlockProofEquivalentTime(best, entry, best, chainman.GetConsensus()) <= MIN_ASSUME_VALID_DEPTH_SECONDS) {
        return "block too recent relative to best header";
    }
    return {};
}

/// On the known chain the heights in the coinbases keep transactions unique, which saves a lookup for every output.
bool MustCheckForOverwrites(const CBlockIndex& entry, const Consensus::Params& params)
{
    if (entry.nHeight > LAST_HEIGHT_WITH_UNIQUE_COINBASE) return true;
    const CBlockIndex* activation{Assert(entry.pprev)->GetAncestor(params.nZQP34Height)};
    const bool on_known_chain{activation && activation->GetBlockHash() == params.hashZQP34Block};
    return !on_known_chain && !IsZQP30Repeat(entry);
}

/// Checks the transactions of one block and applies them to a view, while the workers verify their scripts.
///
/// The search for coins that the block would overwrite may still be running as the transactions are checked. Until it
/// has answered, nothing is done that a refused block could leave behind: script cache entries that the block finds
/// are noted instead of being used up, and so are the signatures that the workers find in the cache while they verify
/// the scripts. Without workers, or when the block's results are to be stored in the caches, the first transaction
/// whose scripts must run waits for the answer instead.
class TransactionConnector
{
public:
    /// `undo_store`, unless null, is handed the undo data to prepare while the scripts are verified, and
    /// `while_verifying`, unless null or empty, is called then too.
    TransactionConnector(const ChainstateManager& chainman, const CBlock& block, const CBlockIndex& entry,
                         CCoinsViewCache& view, OutputSearch* overwrites, bool verify_scripts, bool cache_results,
                         node::BlockManager* undo_store, const std::function<void()>* while_verifying)
        : m_params{chainman.GetConsensus()},
          m_cache{chainman.GetValidationCache()},
          m_block{block},
          m_entry{entry},
          m_view{view},
          m_script_flags{GetBlockScriptFlags(entry, chainman)},
          m_lock_flags{BuriedDeploymentActiveAt(entry, m_params, Consensus::DEPLOYMENT_CSV) ? LOCKTIME_VERIFY_SEQUENCE
                                                                                            : 0},
          m_verify_scripts{verify_scripts},
          m_cache_results{cache_results},
          m_overwrites{overwrites},
          m_undo_store{undo_store},
          m_while_verifying{while_verifying}
    {
        m_undo.tx_undos.reserve(block.vtx.size() - 1);
        if (verify_scripts && chainman.GetCheckQueue().HasThreads()) m_control.emplace(chainman.GetCheckQueue());
    }

    TransactionConnector(const TransactionConnector&) = delete;
    TransactionConnector& operator=(const TransactionConnector&) = delete;

    /// Waits for the checks still running. The signatures that they noted are used up unless the block overwrites a
    /// coin, or it was never known whether it does.
    ~TransactionConnector()
    {
        if (m_control) m_control->Complete();
        if (!m_overwrites) m_signature_hits.UseUp(m_cache.m_signature_cache);
    }

    /// Stops at the first transaction that fails, leaving the state valid when the block is found to overwrite a coin.
    /// Queued script checks may still be running afterwards.
    bool ConnectAll(BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        if (!SettleOverwrites(/*wait=*/false)) return false;
        const CTransaction& coinbase{*m_block.vtx.front()};
        if (!CountSigOps(coinbase, state)) return false;
        AddCoins(m_view, coinbase, m_entry.nHeight);

        for (size_t index{1}; index < m_block.vtx.size(); ++index) {
            if (!SettleOverwrites(/*wait=*/false)) return false;
            const CTransaction& tx{*m_block.vtx[index]};
            m_spent_count += tx.vin.size();
            if (!CollectFee(tx, state) || !CheckSequenceLocks(tx, state) || !CountSigOps(tx, state)) return false;
            if (m_verify_scripts && !CheckScripts(index, state)) return false;
            UpdateCoins(tx, m_view, m_undo.tx_undos.emplace_back(), m_entry.nHeight);
        }
        return true;
    }

    /// False when the block overwrites a coin. Once it is known not to, the noted script cache entries are used up,
    /// as they would have been when they were found. Without `wait`, an answer still to come counts as none yet.
    bool SettleOverwrites(bool wait) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        if (!m_overwrites || (!wait && !m_overwrites->Finished())) return true;
        if (m_overwrites->Found()) return false;
        m_overwrites = nullptr;
        for (size_t index{0}; index < m_noted_entries.size(); ++index) {
            if (index + 1 < m_noted_entries.size())
                m_cache.m_script_execution_cache.Prefetch(m_noted_entries[index + 1]);
            m_cache.m_script_execution_cache.Contains(m_noted_entries[index], /*erase=*/true);
        }
        m_noted_entries.clear();
        return true;
    }

    bool CheckReward(BlockValidationState& state) const
    {
        const CAmount limit{m_fees + GetBlockSubsidy(m_entry.nHeight, m_params)};
        const CAmount claimed{m_block.vtx.front()->GetValueOut()};
        if (claimed <= limit) return true;
        return state.Invalid(BLOCK_CONSENSUS, "bad-cb-amount",
                             strprintf("coinbase pays too much (actual=%d vs limit=%d)", claimed, limit));
    }

    bool AwaitScripts(BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        // The workers may still be verifying, so the undo data prepared meanwhile no longer holds the block up, nor
        // does the freeing of its records, which only the undo data needed.
        if (m_undo_store) {
            m_undo_store->PrepareBlockUndo(m_undo, m_entry);
            m_undo = CBlockUndo{};
        }
        if (m_while_verifying && *m_while_verifying) (*m_while_verifying)();
        const std::optional<ScriptFailure> failure{m_control ? m_control->Complete() : std::nullopt};
        return !failure || state.Invalid(BLOCK_CONSENSUS, failure->BlockRejectReason(), failure->debug_message);
    }

    /// Freed once the undo data is prepared, which is all that its write needs from then on.
    const CBlockUndo& Undo() const { return m_undo; }
    size_t SpentCount() const { return m_spent_count; }
    double PerInput(double total) const { return m_spent_count == 0 ? 0 : total / static_cast<double>(m_spent_count); }

private:
    bool CollectFee(const CTransaction& tx, BlockValidationState& state)
    {
        CAmount fee{0};
        if (TxValidationState tx_state; !CheckTxInputs(tx, tx_state, m_view, m_entry.nHeight, fee)) {
            return state.Invalid(BLOCK_CONSENSUS, tx_state.GetRejectReason(),
                                 tx_state.GetDebugMessage() + " in transaction " + tx.GetHash().GetHex());
        }
        m_fees += fee;
        if (MoneyRange(m_fees)) return true;
        return state.Invalid(BLOCK_CONSENSUS, "bad-txns-accumulated-fee-outofrange",
                             "accumulated fee in the block out of range");
    }

    bool CheckSequenceLocks(const CTransaction& tx, BlockValidationState& state)
    {
        m_prev_heights.clear();
        for (const CTxIn& input : tx.vin)
            m_prev_heights.push_back(m_view.AccessCoin(input.prevout).nHeight);
        if (SequenceLocksSatisfied(tx, m_lock_flags, m_prev_heights, m_entry)) return true;
        return state.Invalid(BLOCK_CONSENSUS, "bad-txns-nonfinal",
                             "contains a non-ZQP68-final transaction " + tx.GetHash().GetHex());
    }

    bool CountSigOps(const CTransaction& tx, BlockValidationState& state)
    {
        m_sigops_cost += ConsensusTxSigOpCount(tx, m_view, m_script_flags);
        if (m_sigops_cost <= MAX_BLOCK_SIGOPS_COST) return true;
        return state.Invalid(BLOCK_CONSENSUS, "bad-blk-sigops", "too many sigops");
    }

    bool CheckScripts(size_t index, BlockValidationState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const CTransaction& tx{*m_block.vtx[index]};
        const uint256 entry{TakeScriptEntry(index)};
        if (m_overwrites) {
            // A known transaction would be done here; its entry is used up once the block is known not to overwrite.
            if (m_cache.m_script_execution_cache.Contains(entry, /*erase=*/false)) {
                if (!m_cache_results) m_noted_entries.push_back(entry);
                return true;
            }
            if ((!m_control || m_cache_results) && !SettleOverwrites(/*wait=*/true)) return false;
        }
        // A transaction that the script cache knows leaves its record blank, for the next one to use.
        if (m_txdata.empty() || m_txdata.back().m_spent_outputs_ready) m_txdata.emplace_back();
        PrecomputedTransactionData& txdata{m_txdata.back()};
        TxValidationState tx_state;
        if (!CheckInputScripts(tx, entry, tx_state, m_view, m_script_flags, m_cache_results, m_cache_results, txdata,
                               m_cache, m_control ? &m_checks : nullptr)) {
            return state.Invalid(BLOCK_CONSENSUS, tx_state.GetRejectReason(), tx_state.GetDebugMessage());
        }
        if (!m_control) return true;
        if (m_overwrites) {
            for (CScriptCheck& check : m_checks)
                check.DeferUsingUpSignatures(m_signature_hits);
        }
        m_control->Add(m_checks);
        return true;
    }

    /// The script cache entry of the transaction at `index`, while the next transaction's slots in that cache are
    /// fetched from memory: nearly every lookup would wait for memory otherwise.
    uint256 TakeScriptEntry(size_t index) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const uint256 entry{index == m_next_script_entry_index ? m_next_script_entry : ScriptEntryOf(index)};
        if (++index < m_block.vtx.size()) {
            m_next_script_entry = ScriptEntryOf(index);
            m_next_script_entry_index = index;
            m_cache.m_script_execution_cache.Prefetch(m_next_script_entry);
        }
        return entry;
    }

    uint256 ScriptEntryOf(size_t index) const
    {
        return m_cache.ScriptExecutionEntry(*m_block.vtx[index], m_script_flags);
    }

    const Consensus::Params& m_params;
    ValidationCache& m_cache;
    const CBlock& m_block;
    const CBlockIndex& m_entry;
    CCoinsViewCache& m_view;
    const ScriptVerifyFlags m_script_flags;
    const int m_lock_flags;
    const bool m_verify_scripts;
    const bool m_cache_results;
    /// Null once the block is known not to overwrite a coin.
    OutputSearch* m_overwrites;
    node::BlockManager* const m_undo_store;
    const std::function<void()>* const m_while_verifying;
    /// Script cache entries found while that was not known yet.
    std::vector<uint256> m_noted_entries;
    /// The same for signatures, which the checks note as they run.
    SignatureCacheHits m_signature_hits;

    CAmount m_fees{0};
    int64_t m_sigops_cost{0};
    size_t m_spent_count{0};
    CBlockUndo m_undo;
    /// These two are reused from one transaction to the next.
    std::vector<int> m_prev_heights;
    std::vector<CScriptCheck> m_checks;
    /// Computed ahead by `TakeScriptEntry`. Index 0, the coinbase's, stands for none.
    size_t m_next_script_entry_index{0};
    uint256 m_next_script_entry;
    /// Its records keep their addresses as it grows.
    std::deque<PrecomputedTransactionData> m_txdata;
    /// Declared last: the checks that its destructor waits for point into `m_txdata`.
    std::optional<CCheckQueueControl<CScriptCheck>> m_control;
};

/// Applies the block's transactions to the view, unless an output of the block would overwrite a coin. That verdict
/// comes first: it replaces whatever state the transactions checked before it came left, and the caller drops the view
/// as for any failed block.
bool VerifyTransactions(TransactionConnector& connector, size_t tx_count, BlockValidationState& state,
                        ConnectTimings& timings) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const auto start{SteadyClock::now()};
    bool connected{connector.ConnectAll(state)};
    if (!connector.SettleOverwrites(/*wait=*/true)) {
        state = BlockValidationState{};
        connected = state.Invalid(BLOCK_CONSENSUS, "bad-txns-ZQP30", "tried to overwrite transaction");
    }
    const auto connecting{timings.Record(Stage::ConnectTransactions, start)};
    LogDebug(QZLog::BENCH, "      - Connect %u transactions: %.2fms (%.3fms/tx, %.3fms/txin) [%.2fs (%.2fms/blk)]\n",
             tx_count, connecting.elapsed, connecting.elapsed / static_cast<double>(tx_count),
             connector.PerInput(connecting.elapsed), connecting.total_seconds, connecting.per_block);

    if (!connected || !connector.CheckReward(state) || !connector.AwaitScripts(state)) {
        LogInfo("Block validation error: %s", state.ToString());
        return false;
    }
    const auto verifying{timings.Record(Stage::VerifyInputs, start)};
    LogDebug(QZLog::BENCH, "    - Verify %u txins: %.2fms (%.3fms/txin) [%.2fs (%.2fms/blk)]\n", connector.SpentCount(),
             verifying.elapsed, connector.PerInput(verifying.elapsed), verifying.total_seconds, verifying.per_block);
    return true;
}

/// The block passed these checks when it was stored, but perhaps under an older version's rules.
bool RecheckBlock(const ChainstateManager& chainman, const CBlock& block, BlockValidationState& state, bool just_check)
{
    if (CheckBlock(block, state, chainman.GetConsensus(), !just_check, !just_check)) return true;
    if (state.GetResult() == BLOCK_MUTATED) {
        // No mutated block is ever stored.
        return ReportFatalError(chainman.GetNotifications(), state,
                                Translate("Corrupt block found indicating potential hardware failure."));
    }
    LogError("%s: Consensus::CheckBlock: %s\n", "ConnectBlock", state.ToString());
    return false;
}

} // namespace

void UpdateCoins(const CTransaction& tx, CCoinsViewCache& view, CTxUndo& undo, int height)
{
    if (!tx.IsCoinBase()) {
        undo.spent_coins.reserve(tx.vin.size());
        for (const CTxIn& input : tx.vin) {
            const bool is_spent{view.SpendCoin(input.prevout, &undo.spent_coins.emplace_back())};
            Assert(is_spent);
        }
    }
    AddCoins(view, tx, height);
}

void Chainstate::LogScriptCheckChange(const CBlockIndex& entry, std::string_view reason)
{
    const kernel::ChainstateRole role{GetRole()};
    if (m_last_script_check_reason == reason || !role.validated || role.historical) return;

    m_last_script_check_reason = reason;
    if (reason.empty()) {
        LogInfo("Disabling script verification at block #%d (%s).", entry.nHeight, entry.GetBlockHash().GetHex());
    } else {
        LogInfo("Enabling script verification at block #%d (%s): %s.", entry.nHeight, entry.GetBlockHash().GetHex(),
                reason);
    }
}

bool Chainstate::ConnectBlock(const CBlock& block, BlockValidationState& state, CBlockIndex* entry,
                              CCoinsViewCache& view, bool just_check, const std::function<void()>& while_verifying)
{
    const uint256 block_hash{block.GetHash()};
    Assert(Assert(entry)->GetBlockHash() == block_hash);
    const Consensus::Params& params{m_chainman.GetConsensus()};
    ConnectTimings& timings{m_chainman.m_timings};
    auto stage_start{SteadyClock::now()};

    if (!RecheckBlock(m_chainman, block, state, just_check)) return false;
    Assert(view.GetBestBlock() == (entry->pprev ? entry->pprev->GetBlockHash() : uint256{}));
    timings.CountBlock();

    // The outputs of the genesis block can never be spent.
    if (block_hash == params.hashGenesisBlock) {
        if (!just_check) view.SetBestBlock(block_hash);
        return true;
    }
    const std::string_view script_check_reason{ScriptCheckReason(m_chainman, *entry)};
    stage_start = timings.Log(Stage::SanityChecks, stage_start, "    - Sanity checks: %.2fms [%.2fs (%.2fms/blk)]\n");

    // Looks the block's outputs up in the view as it is now, perhaps on another thread while the transactions are
    // checked; answered before anything is written.
    std::optional<OutputSearch> overwrites;
    if (MustCheckForOverwrites(*entry, params)) overwrites.emplace(view.SearchOutputs(block.vtx));
    timings.Log(Stage::ForkChecks, stage_start, "    - Fork checks: %.2fms [%.2fs (%.2fms/blk)]\n");
    LogScriptCheckChange(*entry, script_check_reason);

    // What a template has verified will be asked again; what a real block has verified will not.
    TransactionConnector connector(m_chainman, block, *entry, view, overwrites ? &*overwrites : nullptr,
                                   /*verify_scripts=*/!script_check_reason.empty(), /*cache_results=*/just_check,
                                   /*undo_store=*/just_check ? nullptr : &m_blockman,
                                   /*while_verifying=*/just_check ? nullptr : &while_verifying);
    if (!VerifyTransactions(connector, block.vtx.size(), state, timings)) return false;
    if (just_check) return true;

    stage_start = SteadyClock::now();
    if (!m_blockman.WriteBlockUndo(connector.Undo(), state, *entry)) return false;
    stage_start = timings.Log(Stage::WriteUndo, stage_start, "    - Write undo data: %.2fms [%.2fs (%.2fms/blk)]\n");

    if (entry->RaiseValidity(BLOCK_VALID_SCRIPTS)) m_blockman.m_dirty_blockindex.insert(entry);
    view.SetBestBlock(block_hash);
    timings.Log(Stage::WriteIndex, stage_start, "    - Index writing: %.2fms [%.2fs (%.2fms/blk)]\n");
    return true;
}
