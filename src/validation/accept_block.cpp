#include "kernel/fatal_error.h"
#include "logging/log.h"
#include "util/check.h"
#include "util/client_version.h"
#include "validation/block_checks.h"
#include "validation/block_rules.h"
#include "validation/chainstate_manager.h"
#include "validation/header_checks.h"
#include "validation/signals.h"

#include <algorithm>
#include <queue>
#include <stdexcept>

namespace {

uint64_t ExpectedChainTxCount(const CBlockIndex& entry)
{
    return entry.nTx + (entry.pprev ? entry.pprev->m_chain_tx_count : 0);
}

/// A count that is already set stems from a pruned block's first arrival or from a snapshot's parameters.
bool HasWrongChainTxCount(const CBlockIndex& entry)
{
    return entry.HaveNumChainTxs() && entry.m_chain_tx_count != ExpectedChainTxCount(entry);
}

void WarnOfWrongChainTxCount(const CBlockIndex& entry)
{
    LogWarning("Internal bug detected: block %d has unexpected m_chain_tx_count %i that should be %i (%s %s). Please "
               "report this issue here: %s\n",
               entry.nHeight, entry.m_chain_tx_count, ExpectedChainTxCount(entry), build::PRODUCT_NAME,
               FullVersionString(), build::BUG_REPORT_URL);
}

bool IsSnapshotBase(const ChainstateManager& chainman, const CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return std::ranges::any_of(chainman.m_chainstates, [&](const auto& chainstate) {
        return chainstate && chainstate->m_from_snapshot_blockhash == entry.GetBlockHash();
    });
}

/// Whether a block whose header is in the index failed one of the two checks that come before the merkle root's
/// because of damage to this copy: in its merged-mining proof, or in the transactions that a signet's solution signs.
bool IsDamagedCopy(const CBlock& block, const BlockValidationState& state)
{
    BlockValidationState merkle_state;
    return state.GetResult() == BlockValidationResult::BLOCK_INVALID_HEADER ||
           !CheckBlockMerkleRoot(block, merkle_state);
}

bool ConnectOnTrial(Chainstate& chainstate, const CBlock& block, BlockValidationState& state, CBlockIndex& tip)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const uint256 hash{block.GetHash()};
    CBlockIndex entry{block};
    entry.phashBlock = &hash;
    entry.pprev = &tip;
    entry.nHeight = tip.nHeight + 1;
    CCoinsViewCache view{&chainstate.CoinsTip()};
    return chainstate.ConnectBlock(block, state, &entry, view, /*just_check=*/true);
}

} // namespace

bool ChainstateManager::ProcessNewBlock(const std::shared_ptr<const CBlock>& block, bool force_processing,
                                        bool min_work_proven, bool* new_block, bool write_behind)
{
    bool stored_here{false};
    bool& stored{new_block ? *new_block : stored_here};
    stored = false;
    {
        LOCK(cs_main);
        // Checked first, so that no failure of `CheckBlock` is ever recorded against the header: a way to mutate a
        // block that we do not know of must not split us off the chain.
        BlockValidationState state;
        if (!CheckBlock(*block, state, GetConsensus()) ||
            !AcceptBlock(block, state, nullptr, force_processing, nullptr, &stored, min_work_proven, write_behind)) {
            if (m_options.signals) m_options.signals->BlockChecked(block, state);
            LogError("%s: AcceptBlock FAILED (%s)\n", __func__, state.ToString());
            return false;
        }
    }
    NotifyHeaderTip();

    // Nobody has checked the witnesses of a second copy, so its scripts must not decide the fate of the stored one.
    const std::shared_ptr<const CBlock> checked_copy{stored ? block : nullptr};
    if (BlockValidationState state; !ActiveChainstate().ActivateBestChain(state, checked_copy)) {
        LogError("%s: ActivateBestChain failed (%s)\n", __func__, state.ToString());
        return false;
    }
    Chainstate* historical{WITH_LOCK(cs_main, return HistoricalChainstate())};
    if (!historical) return true;
    const bool had_base{WITH_LOCK(cs_main, return historical->ReachedTarget())};
    if (BlockValidationState state; !historical->ActivateBestChain(state, checked_copy)) {
        LogError("%s: [background] ActivateBestChain failed (%s)\n", __func__, state.ToString());
        return false;
    }
    // Connecting the base of the snapshot gave it undo data, so the current chain state may now follow a fork below it
    // that it had to pass over, rather than only once another block arrives.
    if (had_base || !WITH_LOCK(cs_main, return historical->ReachedTarget())) return true;
    if (BlockValidationState state; !ActiveChainstate().ActivateBestChain(state)) {
        LogError("%s: ActivateBestChain failed (%s)\n", __func__, state.ToString());
        return false;
    }
    return true;
}

bool ChainstateManager::AcceptBlock(const std::shared_ptr<const CBlock>& block, BlockValidationState& state,
                                    CBlockIndex** entry_out, bool requested, const FlatFilePos* position,
                                    bool* new_block, bool min_work_proven, bool write_behind)
{
    if (new_block) *new_block = false;
    CBlockIndex* entry{nullptr};
    const bool header_accepted{AcceptBlockHeader(*block, state, &entry, min_work_proven)};
    if (entry_out) *entry_out = entry;
    CheckBlockIndex();
    if (!header_accepted) return false;

    if (entry->nStatus & BLOCK_HAVE_DATA) return true;
    if (!requested && !IsWorthStoringUnrequested(*entry)) return true;

    Chainstate& chainstate{CurrentChainstate()};
    if (!CheckBlock(*block, state, GetConsensus()) ||
        !ContextualCheckBlock(*block, state, GetConsensus(), entry->pprev)) {
        if (state.IsInvalid() && !IsDamagedCopy(*block, state)) chainstate.RecordInvalidBlock(entry, state);
        LogError("%s: %s\n", __func__, state.ToString());
        return false;
    }

    // Peers may hear of a block that extends the tip before it is stored or connected.
    if (m_options.signals && !IsInitialBlockDownload() && chainstate.m_chain.Tip() == entry->pprev) {
        m_options.signals->NewPoWValidBlock(entry, block);
    }

    if (new_block) *new_block = true;
    if (!StoreBlock(block, state, *entry, position, write_behind)) return false;
    chainstate.UpdatePruneHold(entry);

    // The block files have grown, so it may be time to prune. A failure has been reported as fatal.
    BlockValidationState flush_state;
    chainstate.FlushStateToDisk(flush_state, FlushStateMode::NONE);
    CheckBlockIndex();
    return true;
}

bool ChainstateManager::IsWorthStoringUnrequested(const CBlockIndex& entry) const
{
    const bool was_pruned{entry.nTx != 0};
    const CBlockIndex* tip{ActiveChain().Tip()};
    const bool behind_tip{tip && entry.nChainWork < tip->nChainWork};
    // A block from far ahead would keep its whole file from being pruned.
    const bool too_far_ahead{entry.nHeight > ActiveHeight() + MIN_BLOCKS_TO_KEEP};
    return !was_pruned && !behind_tip && !too_far_ahead && entry.nChainWork >= MinimumChainWork();
}

bool ChainstateManager::StoreBlock(const std::shared_ptr<const CBlock>& block, BlockValidationState& state,
                                   CBlockIndex& entry, const FlatFilePos* position, bool write_behind)
{
    try {
        if (position) m_blockman.UpdateBlockInfo(*block, entry.nHeight, *position);
        const FlatFilePos stored_at{position       ? *position
                                    : write_behind ? m_blockman.WriteBlockBehind(block, entry.nHeight)
                                                   : m_blockman.WriteBlock(*block, entry.nHeight)};
        if (stored_at.IsNull()) {
            return state.Error(strprintf("%s: Failed to find position to write new block to disk", "AcceptBlock"));
        }
        ReceivedBlockTransactions(*block, &entry, stored_at);
        return true;
    } catch (const std::runtime_error& error) {
        return ReportFatalError(GetNotifications(), state,
                                Untranslated(strprintf("System error while saving block to disk: %s", error.what())));
    }
}

void ChainstateManager::ReceivedBlockTransactions(const CBlock& block, CBlockIndex* entry, const FlatFilePos& position)
{
    entry->nTx = static_cast<uint32_t>(block.vtx.size());
    if (HasWrongChainTxCount(*entry) && !IsSnapshotBase(*this, *entry)) {
        WarnOfWrongChainTxCount(*entry);
        entry->m_chain_tx_count = 0;
    }

    entry->nFile = position.nFile;
    entry->nBlockDataPos = position.nPos;
    entry->nUndoDataPos = 0;
    entry->nStatus |= BLOCK_HAVE_DATA;
    if (BuriedDeploymentActiveAt(*entry, GetConsensus(), Consensus::DEPLOYMENT_SEGWIT)) {
        entry->nStatus |= BLOCK_OPT_WITNESS;
    }
    entry->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
    m_blockman.m_dirty_blockindex.insert(entry);

    if (!entry->pprev || entry->pprev->HaveNumChainTxs()) {
        LinkBlocks(*entry);
    } else if (entry->pprev->IsValid(BLOCK_VALID_TREE)) {
        m_blockman.AddUnlinkedBlock(*entry);
    }
}

void ChainstateManager::LinkBlocks(CBlockIndex& first)
{
    std::queue<CBlockIndex*> queue;
    for (queue.push(&first); !queue.empty(); queue.pop()) {
        CBlockIndex* const entry{queue.front()};
        if (HasWrongChainTxCount(*entry)) WarnOfWrongChainTxCount(*entry);
        entry->m_chain_tx_count = ExpectedChainTxCount(*entry);

        // The sequence ID orders the candidate sets, where a snapshot's base or a pruned block may already be.
        for (const auto& chainstate : m_chainstates)
            chainstate->setBlockIndexCandidates.erase(entry);
        entry->nSequenceId = m_next_sequence_id++;
        for (const auto& chainstate : m_chainstates)
            chainstate->AddCandidateIfBetter(entry);

        const auto [begin, end]{m_blockman.m_blocks_unlinked.equal_range(entry)};
        for (auto child{begin}; child != end; ++child)
            queue.push(child->second);
        m_blockman.m_blocks_unlinked.erase(begin, end);
    }
}

bool ChainstateManager::LoadGenesisBlock()
{
    LOCK(cs_main);
    const CBlock& genesis{GetParams().GenesisBlock()};
    if (m_blockman.LookupBlockIndex(genesis.GetHash())) return true;

    try {
        const FlatFilePos position{m_blockman.WriteBlock(genesis, 0)};
        if (position.IsNull()) {
            LogError("Writing genesis block to disk failed");
            return false;
        }
        ReceivedBlockTransactions(genesis, m_blockman.AddToBlockIndex(genesis, m_best_header), position);
        return true;
    } catch (const std::runtime_error& error) {
        LogError("Failed to write genesis block: %s", error.what());
        return false;
    }
}

BlockValidationState TestBlockValidity(Chainstate& chainstate, const CBlock& block, bool check_pow,
                                       bool check_merkle_root)
{
    BlockValidationState state;
    CBlockIndex& tip{*Assert(chainstate.m_chain.Tip())};
    if (block.hashPrevBlock != tip.GetBlockHash()) {
        state.Invalid(BlockValidationResult::BLOCK_RESULT_UNSET, "inconclusive-not-best-prevblk");
        return state;
    }

    const Consensus::Params& params{chainstate.m_chainman.GetConsensus()};
    const bool passed{CheckBlock(block, state, params, check_pow, check_merkle_root) &&
                      ContextualCheckBlockHeader(block, state, params, tip) &&
                      ContextualCheckBlock(block, state, params, &tip) &&
                      ConnectOnTrial(chainstate, block, state, tip)};
    if (passed != state.IsValid()) ThrowUnreachable();
    return state;
}
