/*
 * Changes a small valid block and checks the reason and the kind of the refusal. A table of cases
 * goes through one helper, which gives each case a fresh draft, applies its change and runs three
 * checks in turn. The kind matters as much as the reason: a mutated result blames the copy
 * received, a consensus result the block itself. The last tests call the mutation check and the
 * subsidy directly.
 */
#include "validation/block_checks.h"

#include "consensus/chain_params.h"
#include "consensus/witness_commitment.h"
#include "primitives/merkle.h"
#include "unit/support/block_draft.h"
#include "util/time.h"
#include "validation/block_rules.h"
#include "validation/header_checks.h"

#include <gtest/gtest.h>

#include <functional>

using enum BlockValidationResult;

namespace {

CScript RepeatedScript(size_t size, uint8_t opcode)
{
    const std::vector<uint8_t> bytes(size, opcode);
    return CScript(bytes.begin(), bytes.end());
}

/// The rules are those of regtest, which a test may change.
struct Draft : BlockDraft {
    Draft() : BlockDraft{CChainParams::RegTest({})->GetConsensus().nMergedMiningChainId} {}

    void AddWitness(size_t size = 1) { txs[1].vin[0].scriptWitness.stack = {std::vector<uint8_t>(size)}; }

    // Uses a copy of the draft's coinbase as the parent's, with a witness of the given size, so
    // the proof grows while the block's own transactions stay as they are.
    void AddProof(size_t padding)
    {
        CMutableTransaction parent_coinbase{txs[0]};
        parent_coinbase.vin[0].scriptWitness.stack = {std::vector<uint8_t>(padding)};
        header.SetAuxpow(std::make_unique<CAuxPow>(MakeTransactionRef(parent_coinbase)));
    }

    void RequirePremine(CAmount amount)
    {
        params.nPremineHeight = 17;
        params.nPremineAmount = amount;
        params.premineScript = {OP_1};
    }

    BlockValidationState Check() const
    {
        const CBlock block{Block()};
        BlockValidationState state;
        // Stops at the first check that fails, which is the one that names the reason. Proof of
        // work is left out, so a draft need not meet its target.
        const bool valid{CheckBlock(block, state, params, /*check_pow=*/false) &&
                         ContextualCheckBlockHeader(block, state, params, prev) &&
                         ContextualCheckBlock(block, state, params, &prev)};
        EXPECT_EQ(valid, state.IsValid());
        return state;
    }

    Consensus::Params params{CChainParams::RegTest({})->GetConsensus()};
};

struct Case {
    std::string reason;
    BlockValidationResult result;
    std::function<void(Draft&)> change;
};

void ExpectVerdicts(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases.data());
        Draft draft;
        // The entry has no ancestors to retarget from.
        draft.params.fMinDifficultyBlocks = false;
        c.change(draft);
        const BlockValidationState state{draft.Check()};
        EXPECT_EQ(state.GetRejectReason(), c.reason);
        EXPECT_EQ(state.GetResult(), c.result);
    }
}

TEST(BlockChecks, EachRuleOfTheBodyHasItsReason)
{
    // Repeating the last transaction can leave the merkle root as it was, so that refusal blames
    // the copy. An output script may bring 20'000 signature checks, and one more breaks the limit.
    // The lock time equals the median time of the past, here that of the lone previous entry, and
    // so has not passed yet; the sequence below the maximum makes it count.
    ExpectVerdicts({
        {"", BLOCK_RESULT_UNSET, [](Draft&) {}},
        {"bad-blk-length", BLOCK_CONSENSUS, [](Draft& d) { d.txs.clear(); }},
        {"bad-blk-length", BLOCK_CONSENSUS,
         [](Draft& d) { d.txs[1].vout[0].scriptPubKey = RepeatedScript(999'900, 0); }},
        {"bad-cb-missing", BLOCK_CONSENSUS, [](Draft& d) { d.txs.erase(d.txs.begin()); }},
        {"bad-cb-multiple", BLOCK_CONSENSUS, [](Draft& d) { d.txs[2] = d.txs[0]; }},
        {"bad-txns-vout-negative", BLOCK_CONSENSUS, [](Draft& d) { d.txs[2].vout[0].nValue = -2; }},
        {"bad-txns-duplicate", BLOCK_MUTATED, [](Draft& d) { d.txs.push_back(d.txs[2]); }},
        {"", BLOCK_RESULT_UNSET, [](Draft& d) { d.txs[1].vout[0].scriptPubKey = RepeatedScript(20'000, OP_CHECKSIG); }},
        {"bad-blk-sigops", BLOCK_CONSENSUS,
         [](Draft& d) { d.txs[1].vout[0].scriptPubKey = RepeatedScript(20'001, OP_CHECKSIG); }},
        {"bad-txns-nonfinal", BLOCK_CONSENSUS,
         [](Draft& d) { d.txs[1].vin[0].nSequence = d.txs[1].nLockTime = d.prev.nTime; }},
        {"bad-cb-height", BLOCK_CONSENSUS, [](Draft& d) { d.txs[0].vin[0].scriptSig = CScript{} << 18; }},
        {"", BLOCK_RESULT_UNSET, [](Draft& d) { d.RequirePremine(COIN); }},
        {"bad-cb-premine", BLOCK_CONSENSUS, [](Draft& d) { d.RequirePremine(COIN - 1); }},
        {"bad-cb-premine", BLOCK_CONSENSUS, [](Draft& d) { d.RequirePremine(COIN), d.params.premineScript = {OP_2}; }},
    });
}

TEST(BlockChecks, WitnessesMustBeTheCommittedOnes)
{
    // The draft stands at height 17, so with a segwit height of 18 its commitment comes too early.
    // A witness of 4'000'000 bytes added after the commitment is refused as not matching, which
    // blames the copy; once committed, the same size counts against the block.
    ExpectVerdicts({
        {"", BLOCK_RESULT_UNSET, [](Draft& d) { d.AddWitness(), d.Commit(); }},
        {"", BLOCK_RESULT_UNSET, [](Draft& d) { d.Commit(), d.AddWitness(), d.Commit(); }},
        {"unexpected-witness", BLOCK_MUTATED, [](Draft& d) { d.AddWitness(); }},
        {"unexpected-witness", BLOCK_MUTATED, [](Draft& d) { d.Commit(), d.params.nSegwitHeight = 18; }},
        {"bad-witness-merkle-match", BLOCK_MUTATED, [](Draft& d) { d.Commit(), d.AddWitness(4'000'000); }},
        {"bad-witness-nonce-size", BLOCK_MUTATED,
         [](Draft& d) { d.Commit(), d.txs[0].vin[0].scriptWitness.stack[0].push_back(0); }},
        {"bad-blk-weight", BLOCK_CONSENSUS, [](Draft& d) { d.AddWitness(4'000'000), d.Commit(); }},
    });
}

TEST(BlockChecks, APaddedProofCondemnsOnlyTheCopy)
{
    // The proof lies outside the block hash, so padding it leaves the hash as it was. 3'000'000
    // bytes of witness fit the weight limit of 4'000'000, but a proof of 300'000 at four each adds
    // 1'200'000 and exceeds it. Without the proof that block would fit, so only the copy is at
    // fault; with 4'000'000 of witness it would not.
    ExpectVerdicts({
        {"", BLOCK_RESULT_UNSET, [](Draft& d) { d.AddWitness(3'000'000), d.Commit(), d.AddProof(1); }},
        {"bad-blk-weight", BLOCK_MUTATED, [](Draft& d) { d.AddWitness(3'000'000), d.Commit(), d.AddProof(300'000); }},
        {"bad-blk-weight", BLOCK_CONSENSUS, [](Draft& d) { d.AddWitness(4'000'000), d.Commit(), d.AddProof(1); }},
        {"bad-blk-length", BLOCK_MUTATED, [](Draft& d) { d.AddProof(1'000'000); }},
    });
}

TEST(BlockChecks, AHeaderMustFitItsPlace)
{
    const auto late_legacy{[](Draft& d) { d.header.nVersion = 1, d.params.nMergedMiningStartHeight = 17; }};
    const auto old_version{[](Draft& d) { d.header.nVersion = 0x10103, d.header.SetAuxpowFlag(false); }};
    // The clock stands at the previous block's time, so 7200 seconds ahead is the last time
    // accepted.
    SetMockTime(1'700'000'000);
    ExpectVerdicts({
        {"late-legacy-block", BLOCK_INVALID_HEADER, late_legacy},
        {"bad-diffbits", BLOCK_INVALID_HEADER, [](Draft& d) { --d.header.nBits; }},
        {"time-too-old", BLOCK_INVALID_HEADER, [](Draft& d) { d.header.nTime = d.prev.nTime; }},
        {"", BLOCK_RESULT_UNSET, [](Draft& d) { d.header.nTime = d.prev.nTime + 7200; }},
        {"time-too-new", BLOCK_TIME_FUTURE, [](Draft& d) { d.header.nTime = d.prev.nTime + 7201; }},
        {"bad-version(0x00010003)", BLOCK_INVALID_HEADER, old_version},
        {"bad-version(0xffffffff)", BLOCK_INVALID_HEADER, [](Draft& d) { d.AddProof(1), d.header.nVersion = -1; }},
    });
    SetMockTime(0);
}

TEST(BlockChecks, RecognisesMutatedBlocks)
{
    Draft draft;
    draft.Commit();
    EXPECT_FALSE(IsBlockMutated(draft.Block(), true));
    // With false no witness is expected, so the nonce that the commitment puts in the coinbase is
    // enough to condemn the block.
    EXPECT_TRUE(IsBlockMutated(draft.Block(), false));

    CBlock shortened{draft.Block()};
    shortened.vtx.pop_back();
    EXPECT_TRUE(IsBlockMutated(shortened, true));

    draft.txs.erase(draft.txs.begin());
    EXPECT_FALSE(IsBlockMutated(draft.Block(), true));
    // 64 bytes without witness is the size of two joined hashes in the merkle tree, so such a
    // transaction could pass for an inner node.
    draft.txs[0].vout[0].scriptPubKey = RepeatedScript(4, OP_1);
    ASSERT_EQ(CTransaction{draft.txs[0]}.ComputeStrippedSize(), 64U);
    EXPECT_TRUE(IsBlockMutated(draft.Block(), true));
}

TEST(BlockRules, TheSubsidyHalvesAndCarriesThePremineOnce)
{
    Consensus::Params params;
    params.nHalvingInterval = 10;
    params.nInitialSubsidy = 1000;
    params.nPremineHeight = 11;
    params.nPremineAmount = 7;
    // Height 100 is ten halvings on, and 1000 >> 10 is 0. Height 640 makes 64 halvings, where
    // shifting a 64-bit amount would be undefined.
    for (const auto& [height, subsidy] : {std::pair{9, 1000}, {10, 500}, {11, 507}, {12, 500}, {100, 0}, {640, 0}})
        EXPECT_EQ(GetBlockSubsidy(height, params), subsidy) << height;
}

} // namespace
