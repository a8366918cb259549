#include "mining/block_assembler.h"

#include "common/args.h"
#include "consensus/limits.h"
#include "consensus/pow.h"
#include "consensus/tx_verify.h"
#include "consensus/weight.h"
#include "consensus/witness_commitment.h"
#include "logging/log.h"
#include "mempool/mempool.h"
#include "mining/block_time.h"
#include "primitives/merkle.h"
#include "util/check.h"
#include "util/format.h"
#include "util/time.h"
#include "validation/block_checks.h"
#include "validation/block_rules.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace node {
namespace {

constexpr int32_t BASE_BLOCK_VERSION{4};
constexpr size_t USUAL_MAX_CHUNK_COUNT{64};
/// Selection gives up when more chunks than this have failed in a row and the block is within the margin of full.
constexpr int64_t MAX_CONSECUTIVE_FAILURES{1000};
constexpr uint64_t FULL_BLOCK_MARGIN{4000};
/// Up to here a height is pushed as a single byte, which is too short for a coinbase's input script.
constexpr int MAX_ONE_BYTE_HEIGHT{16};

int32_t ChooseBaseVersion(const CChainParams& params)
{
    if (!params.MineBlocksOnDemand()) return BASE_BLOCK_VERSION;
    // Start-up has checked the range.
    return gArgs.GetIntegerArg<int32_t>("-blockversion", BASE_BLOCK_VERSION);
}

FeeFrac PerVirtualByte(const FeePerWeight& rate)
{
    return {rate.fee, (rate.size + WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR};
}

CMutableTransaction BuildCoinbase(const CoinbaseTemplate& recipe, int height, const CScript& payout_script,
                                  const Consensus::Params& consensus)
{
    CMutableTransaction tx;
    tx.version = recipe.version;
    tx.nLockTime = recipe.lock_time;
    tx.vin.emplace_back(COutPoint{}, recipe.script_sig_prefix, recipe.sequence);
    if (height <= MAX_ONE_BYTE_HEIGHT) tx.vin.front().scriptSig << OP_0;

    tx.vout.emplace_back(recipe.reward_total, payout_script);
    if (consensus.nPremineAmount > 0 && height == consensus.nPremineHeight) {
        tx.vout.front().nValue -= consensus.nPremineAmount;
        tx.vout.emplace_back(consensus.nPremineAmount,
                             CScript(consensus.premineScript.begin(), consensus.premineScript.end()));
    }
    return tx;
}

void RecordWitnessCommitment(const CBlock& block, CoinbaseTemplate& recipe)
{
    const CTransaction& coinbase{*block.vtx.front()};
    if (coinbase.HasWitness()) {
        const auto& witness_stack{coinbase.vin.front().scriptWitness.stack};
        Assert(witness_stack.size() == 1 && witness_stack[0].size() == WITNESS_RESERVED_VALUE_SIZE);
        recipe.witness_reserved_value = uint256{witness_stack[0]};
    }
    if (const auto index{FindWitnessCommitment(block)}) recipe.required_outputs.push_back(coinbase.vout.at(*index));
}

/// The checks that the block has passed no longer count either.
void NoteChangedTransactions(CBlock& block)
{
    block.hashMerkleRoot = BlockMerkleRoot(block);
    block.m_block_checked = false;
    block.m_witness_commitment_checked = false;
    block.m_merkle_root_checked = false;
    block.m_transactions_checked = false;
}

} // namespace

BlockAssembler::BlockAssembler(Chainstate& chainstate, const CTxMemPool* mempool, MiningOptions options)
    : m_chainstate{chainstate},
      m_chainman{chainstate.m_chainman},
      m_mempool{options.use_mempool ? mempool : nullptr},
      m_options{FinalizeBlockCreateOptions(std::move(options))}
{}

std::unique_ptr<CBlockTemplate> BlockAssembler::CreateNewBlock()
{
    const auto started{SteadyClock::now()};
    LOCK(cs_main);
    const CBlockIndex& prev{*Assert(m_chainstate.m_chain.Tip())};
    resetBlock(prev);
    if (m_mempool) addChunks(*m_mempool);
    const auto selected{SteadyClock::now()};
    m_last_block_tx_count = m_block_tx_count;
    m_last_block_weight = m_block_weight;

    AddCoinbase(prev);
    LogDebug(QZLog::MINING, "CreateNewBlock(): block weight: %u txs: %u fees: %ld sigops %d\n",
             GetBlockWeight(m_template->block), m_block_tx_count, m_fees, m_block_sigops_cost);
    FillHeader(prev);
    if (m_options.test_block_validity) CheckTemplate();

    const auto checked{SteadyClock::now()};
    LogDebug(QZLog::BENCH, "CreateNewBlock() chunks: %.2fms, validity: %.2fms (total %.2fms)\n",
             Ticks<MillisecondsDouble>(selected - started), Ticks<MillisecondsDouble>(checked - selected),
             Ticks<MillisecondsDouble>(checked - started));
    return std::move(m_template);
}

void BlockAssembler::resetBlock(const CBlockIndex& prev)
{
    m_template = std::make_unique<CBlockTemplate>();
    // The coinbase's place; it can be built only when the fees are known.
    m_template->block.vtx.emplace_back();
    nHeight = prev.nHeight + 1;
    m_lock_time_cutoff = prev.GetMedianTimePast();
    m_block_weight = *Assert(m_options.block_reserved_weight);
    m_block_sigops_cost = m_options.coinbase_output_max_additional_sigops;
    m_block_tx_count = 0;
    m_fees = 0;
}

void BlockAssembler::addChunks(const CTxMemPool& pool)
{
    CTxMemPool::ChunkWalk walk{pool};
    AssertLockHeld(pool.cs);
    std::vector<CTxMemPool::txiter> chunk;
    chunk.reserve(USUAL_MAX_CHUNK_COUNT);

    for (int64_t failures{0};; chunk.clear()) {
        const FeeFrac rate{PerVirtualByte(pool.GetBlockBuilderChunk(chunk))};
        if (chunk.empty() || CFeeRate{rate.fee, rate.size} < *m_options.block_min_fee_rate) return;

        if (TestChunkBlockLimits(chunk) && TestChunkTransactions(chunk)) {
            walk.Include();
            for (const CTxMemPoolEntry* entry : chunk)
                AddToBlock(*entry);
            m_template->chunk_feerates.push_back(rate);
            failures = 0;
        } else {
            walk.Skip();
            const bool nearly_full{m_block_weight + FULL_BLOCK_MARGIN > *m_options.block_max_weight};
            if (++failures > MAX_CONSECUTIVE_FAILURES && nearly_full) return;
        }
    }
}

bool BlockAssembler::TestChunkBlockLimits(Chunk chunk) const
{
    uint64_t weight{m_block_weight};
    uint64_t sigops_cost{m_block_sigops_cost};
    for (const CTxMemPoolEntry* entry : chunk) {
        weight += entry->GetTxWeight();
        sigops_cost += entry->GetSigOpCost();
    }
    return weight < *Assert(m_options.block_max_weight) && sigops_cost < uint64_t{MAX_BLOCK_SIGOPS_COST};
}

bool BlockAssembler::TestChunkTransactions(Chunk chunk) const
{
    return std::ranges::all_of(
        chunk, [this](const CTxMemPoolEntry* entry) { return IsFinalTx(entry->GetTx(), nHeight, m_lock_time_cutoff); });
}

void BlockAssembler::AddToBlock(const CTxMemPoolEntry& entry)
{
    m_template->block.vtx.push_back(entry.GetSharedTx());
    m_template->tx_fees.push_back(entry.GetFee());
    m_template->tx_sigop_costs.push_back(entry.GetSigOpCost());
    m_block_weight += entry.GetTxWeight();
    m_block_sigops_cost += entry.GetSigOpCost();
    ++m_block_tx_count;
    m_fees += entry.GetFee();

    if (*m_options.log_tx_feerates) {
        LogInfo("fee rate %s txid %s\n", CFeeRate(entry.GetBoundedFee(), entry.GetTxSize()).ToString(),
                entry.GetTxid().ToString());
    }
}

void BlockAssembler::AddCoinbase(const CBlockIndex& prev)
{
    Assert(nHeight > 0);
    const Consensus::Params& consensus{m_chainman.GetConsensus()};
    CoinbaseTemplate& recipe{m_template->coinbase};
    recipe.version = CMutableTransaction{}.version;
    // The lock time ties the coinbase to its height, and counts only if the sequence is not final.
    recipe.sequence = CTxIn::MAX_SEQUENCE_NONFINAL;
    recipe.lock_time = static_cast<uint32_t>(nHeight - 1);
    recipe.script_sig_prefix << int64_t{nHeight};
    recipe.reward_total = m_fees + GetBlockSubsidy(nHeight, consensus);

    CBlock& block{m_template->block};
    block.vtx.front() = MakeTransactionRef(BuildCoinbase(recipe, nHeight, m_options.coinbase_output_script, consensus));
    m_chainman.GenerateCoinbaseCommitment(block, &prev);
    RecordWitnessCommitment(block, recipe);
}

void BlockAssembler::FillHeader(const CBlockIndex& prev)
{
    const Consensus::Params& consensus{m_chainman.GetConsensus()};
    CBlockHeader& header{m_template->block};
    header.SetBaseVersion(ChooseBaseVersion(m_chainman.GetParams()), consensus.nMergedMiningChainId);
    header.hashPrevBlock = prev.GetBlockHash();
    UpdateTime(header, consensus, prev);
    header.nBits = GetNextWorkRequired(&prev, header, consensus);
}

void BlockAssembler::CheckTemplate() const
{
    const BlockValidationState state{
        TestBlockValidity(m_chainstate, m_template->block, /*check_pow=*/false, /*check_merkle_root=*/false)};
    if (!state.IsValid()) throw std::runtime_error{strprintf("TestBlockValidity failed: %s", state.ToString())};
}

void CompleteBlockWithCoinbase(CBlock& block, CTransactionRef coinbase, uint32_t version, uint32_t time, uint32_t nonce)
{
    if (block.vtx.empty()) block.vtx.emplace_back();
    block.vtx.front() = std::move(coinbase);
    block.nVersion = static_cast<int32_t>(version);
    block.nTime = time;
    block.nNonce = nonce;
    NoteChangedTransactions(block);
}

void RegenerateWitnessCommitment(CBlock& block, ChainstateManager& chainman)
{
    CMutableTransaction coinbase{*block.vtx.at(0)};
    if (const auto index{FindWitnessCommitment(block)}) coinbase.vout.erase(coinbase.vout.begin() + *index);
    block.vtx.front() = MakeTransactionRef(std::move(coinbase));

    const CBlockIndex* prev{WITH_LOCK(cs_main, return chainman.m_blockman.LookupBlockIndex(block.hashPrevBlock))};
    chainman.GenerateCoinbaseCommitment(block, prev);
    NoteChangedTransactions(block);
}

} // namespace node
