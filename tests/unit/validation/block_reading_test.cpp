#include "validation/block_reading.h"

#include "consensus/chain_params.h"
#include "consensus/limits.h"
#include "consensus/weight.h"
#include "serialize/integers.h"
#include "serialize/streams.h"
#include "unit/support/block_draft.h"
#include "util/random.h"
#include "validation/block_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <string>
#include <vector>

using enum BlockValidationResult;

namespace {

std::string Describe(const BlockValidationState& state)
{
    if (state.IsValid()) return "valid";
    return state.GetRejectReason() + (state.GetResult() == BLOCK_MUTATED ? " (mutated)" : "");
}

struct Draft : BlockDraft {
    Draft() : BlockDraft{CChainParams::RegTest({})->GetConsensus().nMergedMiningChainId} {}

    void AddWitness(size_t size) { txs[1].vin[0].scriptWitness.stack = {std::vector<uint8_t>(size)}; }
    void AddScript(size_t size, size_t tx = 2)
    {
        const std::vector<uint8_t> bytes(size, OP_1);
        txs[tx].vout[0].scriptPubKey = CScript(bytes.begin(), bytes.end());
    }

    void AddProof(size_t padding)
    {
        CMutableTransaction parent_coinbase{txs[0]};
        parent_coinbase.vin[0].scriptWitness.stack = {std::vector<uint8_t>(padding)};
        header.SetAuxpow(std::make_unique<CAuxPow>(MakeTransactionRef(parent_coinbase)));
    }

    /// Grows the witness until the block weighs `weight`.
    void WeighExactly(int64_t weight)
    {
        Commit();
        const size_t witness{txs[1].vin[0].scriptWitness.stack.front().size()};
        AddWitness(witness + (weight - GetBlockWeight(Block())));
        txs[0].vout.pop_back();
        Commit();
    }

    std::vector<std::byte> Payload() const
    {
        DataStream stream;
        stream << WITH_WITNESS(Block());
        return {stream.begin(), stream.end()};
    }

    /// What the checks of a whole block say of it, read whole: the rest of it is valid, so they fail only on a limit.
    std::string Verdict(std::span<const std::byte> payload) const
    {
        CBlock block;
        SpanReader{payload} >> WITH_WITNESS(block);
        BlockValidationState state;
        if (CheckBlock(block, state, params, /*check_pow=*/false))
            (void)ContextualCheckBlock(block, state, params, &prev);
        return Describe(state);
    }

    Consensus::Params params{CChainParams::RegTest({})->GetConsensus()};
};

/// The verdict of the bounded read, and whether it kept the block as the whole read does.
std::string ReadVerdict(std::span<const std::byte> payload)
{
    CBlock block;
    BlockValidationState state;
    if (!ReadBlockWithinLimits(payload, block, state)) {
        EXPECT_TRUE(block.vtx.empty());
        return Describe(state);
    }
    CBlock whole;
    SpanReader{payload} >> WITH_WITNESS(whole);
    EXPECT_EQ(block.GetHash(), whole.GetHash());
    EXPECT_EQ(block.vtx.size(), whole.vtx.size());
    for (size_t i{0}; i < std::min(block.vtx.size(), whole.vtx.size()); ++i)
        EXPECT_EQ(block.vtx[i]->GetWitnessHash(), whole.vtx[i]->GetWitnessHash());
    return Describe(state);
}

std::vector<std::byte> Spoiled(std::vector<std::byte> bytes, size_t from)
{
    std::fill(bytes.begin() + from, bytes.end(), std::byte{0xff});
    return bytes;
}

TEST(BlockReading, AReadStopsWhereTheBlockOutgrowsTheLimitsWithTheVerdictOfTheWholeChecks)
{
    struct Case {
        std::string verdict;
        std::function<void(Draft&)> change;
        /// Past the most bytes that a block may take, the read cannot tell the witnesses from the rest, so it names the
        /// limit that is broken for certain.
        std::string read_verdict{verdict};
    };
    const std::vector<Case> cases{
        {"valid", [](Draft& d) { d.Commit(); }},
        {"valid", [](Draft& d) { d.AddWitness(3'000'000), d.Commit(), d.AddProof(1); }},
        {"valid", [](Draft& d) { d.AddWitness(3'000'000), d.WeighExactly(MAX_BLOCK_WEIGHT); }},
        {"bad-blk-weight", [](Draft& d) { d.AddWitness(3'000'000), d.WeighExactly(MAX_BLOCK_WEIGHT + 1); }},
        {"bad-blk-weight (mutated)", [](Draft& d) { d.AddWitness(3'000'000), d.Commit(), d.AddProof(300'000); }},
        {"bad-blk-weight", [](Draft& d) { d.AddWitness(4'000'000), d.Commit(), d.AddProof(1); }},
        {"bad-blk-length (mutated)", [](Draft& d) { d.AddProof(1'000'000); }},
        // The proof alone reaches past the most that any block may take.
        {"bad-blk-length (mutated)", [](Draft& d) { d.AddProof(5'000'000); }},
        {"bad-blk-length", [](Draft& d) { d.AddScript(1'000'000); }},
        {"bad-blk-length", [](Draft& d) { d.AddScript(30'000'000); }, "bad-blk-weight"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        Draft draft;
        c.change(draft);
        const std::vector<std::byte> payload{draft.Payload()};
        EXPECT_EQ(draft.Verdict(payload), c.verdict);
        EXPECT_EQ(ReadVerdict(payload), c.read_verdict);
    }
}

TEST(BlockReading, WhereTheSizeReachesTheLimitExactly)
{
    // Outside the witnesses a byte weighs four, so a block of a quarter of the limit weighs it, and one more byte
    // breaks both limits.
    Draft draft;
    draft.AddScript(500'000);
    const size_t missing{MAX_BLOCK_WEIGHT / WITNESS_SCALE_FACTOR - GetSerializeSize(WITHOUT_WITNESS(draft.Block()))};
    for (const auto& [script, verdict] :
         {std::pair{500'000 + missing, "valid"}, {500'001 + missing, "bad-blk-length"}}) {
        draft.AddScript(script);
        const std::vector<std::byte> payload{draft.Payload()};
        EXPECT_EQ(draft.Verdict(payload), verdict);
        EXPECT_EQ(ReadVerdict(payload), verdict);
    }
}

TEST(BlockReading, NothingBeyondWhereTheLimitIsPassedIsRead)
{
    // Bytes that could not be read follow the transaction that makes the block too large.
    Draft draft;
    draft.AddScript(2'000'000, /*tx=*/1);
    const std::vector<std::byte> payload{draft.Payload()};
    const std::vector<std::byte> spoiled{
        Spoiled(payload, payload.size() - CTransaction{draft.txs[2]}.ComputeTotalSize())};
    EXPECT_EQ(ReadVerdict(spoiled), "bad-blk-length");
    EXPECT_THROW(Draft{}.Verdict(spoiled), std::ios_base::failure);

    // A count of transactions that the limits do not allow is refused before a transaction is read.
    DataStream counted;
    counted << draft.header;
    WriteCompactSize(counted, MAX_BLOCK_WEIGHT / WITNESS_SCALE_FACTOR + 1);
    EXPECT_EQ(ReadVerdict(std::span{counted.data(), counted.size()}), "bad-blk-length");
    DataStream allowed;
    allowed << draft.header;
    WriteCompactSize(allowed, MAX_BLOCK_WEIGHT / WITNESS_SCALE_FACTOR);
    CBlock block;
    BlockValidationState state;
    EXPECT_THROW((void)ReadBlockWithinLimits(std::span{allowed.data(), allowed.size()}, block, state),
                 std::ios_base::failure);

    // A payload that ends early, or holds nonsense, within the limits fails as the whole read does.
    std::vector<std::byte> cut{Draft{}.Payload()};
    cut.pop_back();
    EXPECT_THROW((void)ReadBlockWithinLimits(cut, block, state), std::ios_base::failure);
    EXPECT_THROW((void)ReadBlockWithinLimits(Spoiled(cut, 81), block, state), std::ios_base::failure);
    EXPECT_THROW((void)ReadBlockWithinLimits({}, block, state), std::ios_base::failure);
}

TEST(BlockReading, SeededBlocksAroundTheLimitsMeetTheVerdictsOfTheWholeChecks)
{
    FastRandomContext rng{/*deterministic=*/true};
    const auto around{[&](size_t size) { return size - size / 8 + rng.UniformBelow(size / 4); }};
    for (int round{0}; round < 60; ++round) {
        SCOPED_TRACE(round);
        Draft draft;
        if (rng.DrawBool()) draft.AddWitness(around(3'600'000));
        if (rng.DrawBool()) draft.AddScript(around(rng.DrawBool() ? 200'000 : 950'000));
        draft.Commit();
        if (rng.DrawBool()) draft.AddProof(around(rng.DrawBool() ? 1'000 : 300'000));
        const std::vector<std::byte> payload{draft.Payload()};
        const std::string whole{draft.Verdict(payload)};
        const std::string read{ReadVerdict(payload)};
        // Read in order, a block may break the weight limit before its size breaks the other; and where the read stops,
        // the proof may weigh enough to have taken the block over the limit, whatever the rest would have added.
        if (whole.starts_with("bad-blk-length") && read.starts_with("bad-blk-weight")) continue;
        EXPECT_TRUE(read == whole || read == whole + " (mutated)") << read << " / " << whole;
    }
}

} // namespace
