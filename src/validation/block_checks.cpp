/*
 * Judges a block in two stages: CheckBlock applies the rules that need no context, and
 * ContextualCheckBlock those that depend on the parent. The order matters, since the later steps
 * take the first transaction to be a coinbase without testing it again. Successful checks are
 * marked on the block and skipped next time, while failures are worked out afresh. The result
 * separates BLOCK_CONSENSUS, a fault of the block itself, from BLOCK_MUTATED, a fault that may lie
 * only in the copy received.
 */
#include "validation/block_checks.h"

#include "consensus/limits.h"
#include "consensus/signet.h"
#include "consensus/tx_check.h"
#include "consensus/tx_verify.h"
#include "consensus/weight.h"
#include "consensus/witness_commitment.h"
#include "crypto/hash.h"
#include "logging/log.h"
#include "primitives/merkle.h"
#include "util/check.h"
#include "validation/block_rules.h"
#include "validation/header_checks.h"

#include <algorithm>
#include <ranges>

using enum BlockValidationResult;

namespace {

/// A transaction of this size could also be read as an inner node of the merkle tree.
constexpr unsigned int MERKLE_NODE_SIZE{64};

// The proof lies outside the witnesses, so its bytes count at the full scale. The leading `::` is
// needed to reach the function of the header, because the plain name would find only this one.
BlockValidationResult BlameForExcess(const CBlock& block, uint64_t weight)
{
    return ::BlameForExcess(weight, block.IsAuxpow() ? GetSerializeSize(*block.auxpow) * WITNESS_SCALE_FACTOR : 0);
}

bool CheckSizeLimits(const CBlock& block, BlockValidationState& state)
{
    BlockValidationResult result{BLOCK_CONSENSUS};
    // Each transaction takes at least one byte outside the witnesses, so the count alone can rule
    // out a block before it is serialised. An empty block fails here too, which lets
    // CheckTransactions take the first element.
    if (!block.vtx.empty() && block.vtx.size() * WITNESS_SCALE_FACTOR <= MAX_BLOCK_WEIGHT) {
        const uint64_t stripped_weight{GetSerializeSize(WITHOUT_WITNESS(block)) * WITNESS_SCALE_FACTOR};
        if (stripped_weight <= MAX_BLOCK_WEIGHT) return true;
        result = BlameForExcess(block, stripped_weight);
    }
    return state.Invalid(result, "bad-blk-length", "size limits failed");
}

// Must run after CheckSizeLimits, since `front()` on an empty list is undefined. Both callers keep
// that order through the short-circuiting `||`.
bool CheckTransactions(const CBlock& block, BlockValidationState& state)
{
    if (!block.vtx.front()->IsCoinBase()) {
        return state.Invalid(BLOCK_CONSENSUS, "bad-cb-missing", "first tx is not coinbase");
    }
    if (std::ranges::any_of(block.vtx | std::views::drop(1), &CTransaction::IsCoinBase)) {
        return state.Invalid(BLOCK_CONSENSUS, "bad-cb-multiple", "more than one coinbase");
    }

    int64_t legacy_sigops{0};
    for (const CTransactionRef& tx : block.vtx) {
        TxValidationState tx_state;
        if (!CheckTransaction(*tx, tx_state)) {
            // The failure is passed on as a consensus fault of the block, so a transaction refused
            // for any other kind of reason must not get this far.
            Assert(tx_state.GetResult() == TxValidationResult::TX_CONSENSUS);
            return state.Invalid(BLOCK_CONSENSUS, tx_state.GetRejectReason(),
                                 strprintf("Transaction check failed (tx hash %s) %s", tx->GetHash().GetHex(),
                                           tx_state.GetDebugMessage()));
        }
        legacy_sigops += CountLegacySigOps(*tx);
    }
    // Legacy operations are counted unscaled while the limit is a cost, so the sum is scaled up
    // before the two are compared.
    if (legacy_sigops * WITNESS_SCALE_FACTOR > MAX_BLOCK_SIGOPS_COST) {
        return state.Invalid(BLOCK_CONSENSUS, "bad-blk-sigops", "out-of-bounds SigOpCount");
    }
    return true;
}

// Once the deployment is active, lock times are measured against the median time of the preceding
// blocks, which the miner of this block cannot shift through its own timestamp.
bool AllTransactionsFinal(const CBlock& block, int height, const Consensus::Params& params, const CBlockIndex* prev)
{
    const bool by_median_time{BuriedDeploymentActiveAfter(prev, params, Consensus::DEPLOYMENT_CSV)};
    // The genesis block has no median time behind it, and reaches this check when it is imported.
    const int64_t cutoff{by_median_time && prev ? prev->GetMedianTimePast() : block.GetBlockTime()};
    return std::ranges::all_of(block.vtx, [&](const CTransactionRef& tx) { return IsFinalTx(*tx, height, cutoff); });
}

// The script must begin with the height as a script number push; whatever follows is free. Height
// 500 gives the bytes 02 f4 01, the length and then the number with its low byte first. The size
// is compared first, so that a short script is not read past its end.
bool StatesHeight(const CTransaction& coinbase, int height)
{
    CScript expected;
    expected << int64_t{height};
    const CScript& script{coinbase.vin.front().scriptSig};
    return script.size() >= expected.size() && std::equal(expected.begin(), expected.end(), script.begin());
}

// One single output must carry both the exact amount and the script. For a premine of 1000, two
// outputs of 600 and 400 do not count.
bool PaysPremine(const CTransaction& coinbase, const Consensus::Params& params)
{
    return std::ranges::any_of(coinbase.vout, [&](const CTxOut& output) {
        return output.nValue == params.nPremineAmount && std::ranges::equal(output.scriptPubKey, params.premineScript);
    });
}

} // namespace

// `proof_weight` must be part of `weight`, as the unsigned difference would wrap otherwise. If the
// limit were 4000, a weight of 4500 with a proof of 800 leaves 3700 and gives BLOCK_MUTATED; with
// a proof of 300 it leaves 4200 and gives BLOCK_CONSENSUS.
BlockValidationResult BlameForExcess(uint64_t weight, uint64_t proof_weight)
{
    return weight - proof_weight <= MAX_BLOCK_WEIGHT ? BLOCK_MUTATED : BLOCK_CONSENSUS;
}

bool CheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& params, bool check_pow,
                bool check_merkle_root)
{
    // This mark stands for a full pass, so it also answers callers that ask for fewer checks.
    if (block.m_block_checked) return true;

    if (!CheckBlockHeader(block, state, params, check_pow)) return false;
    if (params.fSignetBlocks && check_pow && !CheckSignetBlockSolution(block, params)) {
        return state.Invalid(BLOCK_CONSENSUS, "bad-signet-blksig", "signet block signature validation failure");
    }
    // Only once the transactions are known to be the header's can their faults be held against it.
    if (check_merkle_root && !CheckBlockMerkleRoot(block, state)) return false;
    // A caller that skips a check may still be building the block, so only a full check leaves marks on it.
    const bool full_check{check_pow && check_merkle_root};
    // A partial check neither reads nor sets the transaction mark, since a block under
    // construction may still change after it.
    if (full_check ? !CheckBlockTransactions(block, state)
                   : !CheckSizeLimits(block, state) || !CheckTransactions(block, state)) {
        return false;
    }

    if (full_check) block.m_block_checked = true;
    return true;
}

bool CheckBlockMerkleRoot(const CBlock& block, BlockValidationState& state)
{
    if (block.m_merkle_root_checked) return true;

    // A matching root is not enough. The tree pairs the last hash of an odd row with itself, so
    // the transactions a, b, c and a, b, c, c share one root; `mutated` reveals such a repeat.
    bool mutated{false};
    if (BlockMerkleRoot(block, &mutated) != block.hashMerkleRoot) {
        return state.Invalid(BLOCK_MUTATED, "bad-txnmrklroot", "hashMerkleRoot mismatch");
    }
    if (mutated) return state.Invalid(BLOCK_MUTATED, "bad-txns-duplicate", "duplicate transaction");
    block.m_merkle_root_checked = true;
    return true;
}

bool CheckBlockTransactions(const CBlock& block, BlockValidationState& state)
{
    if (block.m_transactions_checked) return true;
    // May have run earlier on its own; CheckBlock then finds the mark and does not repeat the
    // work.
    if (!CheckSizeLimits(block, state) || !CheckTransactions(block, state)) return false;
    block.m_transactions_checked = true;
    return true;
}

uint256 ComputeWitnessCommitment(const CBlock& block, std::span<const uint8_t> reserved_value)
{
    return Hash(BlockWitnessMerkleRoot(block), reserved_value);
}

bool CheckWitnessMalleation(const CBlock& block, bool expect_commitment, BlockValidationState& state)
{
    // The mark says that the witnesses match a commitment. It cannot answer a caller that expects
    // none, for whom any witness at all is a fault.
    if (expect_commitment && block.m_witness_commitment_checked) return true;

    // No position means either that no commitment is expected or that the coinbase holds none.
    // Both cases lead to the same rule: no transaction may carry a witness.
    const std::optional<size_t> position{expect_commitment ? FindWitnessCommitment(block) : std::nullopt};
    if (!position) {
        if (std::ranges::none_of(block.vtx, &CTransaction::HasWitness)) return true;
        return state.Invalid(BLOCK_MUTATED, "unexpected-witness",
                             strprintf("%s : unexpected witness data found", __func__));
    }

    const CTransaction& coinbase{*block.vtx.front()};
    Assert(!coinbase.vin.empty());
    const auto& stack{coinbase.vin.front().scriptWitness.stack};
    if (stack.size() != 1 || stack.front().size() != WITNESS_RESERVED_VALUE_SIZE) {
        return state.Invalid(BLOCK_MUTATED, "bad-witness-nonce-size",
                             strprintf("%s : invalid witness reserved value size", __func__));
    }
    // The reserved value comes from the coinbase's own witness and goes into the hash, so its size
    // had to be settled first.
    const uint256 commitment{ComputeWitnessCommitment(block, stack.front())};
    const CScript& script{coinbase.vout[*position].scriptPubKey};
    // The hash is compared with the bytes behind the commitment's header. This relies on
    // FindWitnessCommitment to pick only an output long enough to hold both.
    if (!std::equal(commitment.begin(), commitment.end(), script.begin() + WITNESS_COMMITMENT_HEADER.size())) {
        return state.Invalid(BLOCK_MUTATED, "bad-witness-merkle-match",
                             strprintf("%s : witness merkle commitment mismatch", __func__));
    }
    block.m_witness_commitment_checked = true;
    return true;
}

// A wrong root or a witness fault means mutated, and the reason is logged. The state is local, so
// callers learn only yes or no.
bool IsBlockMutated(const CBlock& block, bool check_witness_root)
{
    BlockValidationState state;
    if (CheckBlockMerkleRoot(block, state)) {
        // Two hashes of 32 bytes make 64, so a supposed transaction of that size may really be a
        // pair of inner nodes. An empty block has no such transaction and yields false. Leaving
        // here also keeps a first transaction without inputs away from the assertion in
        // CheckWitnessMalleation.
        if (block.vtx.empty() || !block.vtx.front()->IsCoinBase()) {
            // Invalid in any case, but it may be a valid block's tree cut off at a higher level.
            return std::ranges::any_of(
                block.vtx, [](const CTransactionRef& tx) { return tx->ComputeStrippedSize() == MERKLE_NODE_SIZE; });
        }
        if (CheckWitnessMalleation(block, check_witness_root, state)) return false;
    }
    LogDebug(QZLog::VALIDATION, "Block mutated: %s\n", state.ToString());
    return true;
}

bool ContextualCheckBlock(const CBlock& block, BlockValidationState& state, const Consensus::Params& params,
                          const CBlockIndex* prev)
{
    // A null parent means height 0. The height and premine rules below test `prev` as well, so the
    // genesis block passes them by.
    const int height{prev ? prev->nHeight + 1 : 0};
    const CTransaction& coinbase{*block.vtx.front()};

    if (!AllTransactionsFinal(block, height, params, prev)) {
        return state.Invalid(BLOCK_CONSENSUS, "bad-txns-nonfinal", "non-final transaction");
    }
    // The genesis coinbase is what it is, even where an option puts these two rules in force at height 0.
    if (prev && BuriedDeploymentActiveAfter(prev, params, Consensus::DEPLOYMENT_ZQP34) &&
        !StatesHeight(coinbase, height)) {
        return state.Invalid(BLOCK_CONSENSUS, "bad-cb-height", "block height mismatch in coinbase");
    }
    // An amount of zero switches the rule off; otherwise it binds at exactly one height.
    if (prev && params.nPremineAmount > 0 && height == params.nPremineHeight && !PaysPremine(coinbase, params)) {
        return state.Invalid(BLOCK_CONSENSUS, "bad-cb-premine", "premine output missing or wrong");
    }
    // The weight comes after the commitment, since until then the witnesses could be anyone's padding.
    if (!CheckWitnessMalleation(block, BuriedDeploymentActiveAfter(prev, params, Consensus::DEPLOYMENT_SEGWIT),
                                state)) {
        return false;
    }
    // CheckSizeLimits weighed only the data outside the witnesses, so a block can pass there and
    // still be too heavy here once they are included.
    if (const int64_t weight{GetBlockWeight(block)}; weight > MAX_BLOCK_WEIGHT) {
        return state.Invalid(BlameForExcess(block, weight), "bad-blk-weight",
                             strprintf("%s : weight limit failed", __func__));
    }
    return true;
}
