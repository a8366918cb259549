/*
 * Checks that blocks deserialized ahead of time on a worker give the same results as blocks read
 * in turn, and that this work stays within limits on count and memory. A payload moves into a work
 * object on Start, Finish waits and gives the bytes back, and TakeReading then hands over the
 * block, a refusal or a stored failure. The first test compares verdicts on sound and broken
 * blocks, the second looks at the readings themselves, and the last two cover the limits and the
 * lifetime of work objects.
 */
#include "peer/block_preparation.h"

#include "consensus/chain_params.h"
#include "consensus/header_pow.h"
#include "unit/support/block_draft.h"
#include "validation/block_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const Consensus::Params& Params()
{
    // Kept static because the returned reference points into it.
    static const auto params{CChainParams::RegTest({})};
    return params->GetConsensus();
}

/// With a witness, and a payload that meets its proof of work.
struct Draft : BlockDraft {
    Draft() : BlockDraft{Params().nMergedMiningChainId}
    {
        // Gives the block witness data, so it needs a commitment from Commit() to be valid once
        // the witness rules apply.
        txs[1].vin[0].scriptWitness.stack = {std::vector<uint8_t>(3, 7)};
    }

    std::vector<std::byte> Payload(bool keep_merkle_root = false) const
    {
        CBlock block{Block()};
        // Must come before the nonce search, since the proof of work covers the merkle root.
        if (keep_merkle_root) block.hashMerkleRoot = header.hashMerkleRoot;
        while (!CheckProofOfWork(block, Params()))
            ++block.nNonce;
        DataStream stream;
        stream << WITH_WITNESS(block);
        return {stream.begin(), stream.end()};
    }
};

/// Every verdict that the message thread reaches on a received block before it is connected, in its order.
std::string Verdicts(const CBlock& block, const CBlockIndex& prev)
{
    std::string verdicts{IsBlockMutated(block, /*check_witness_root=*/false) ? "mutated/" : "intact/"};
    verdicts += IsBlockMutated(block, /*check_witness_root=*/true) ? "mutated/" : "intact/";
    BlockValidationState state;
    // The contextual check runs only on a block that passed the first one, so the state keeps the
    // first rule broken. A good block with a witness gives "mutated/intact/Valid".
    if (CheckBlock(block, state, Params())) (void)ContextualCheckBlock(block, state, Params(), &prev);
    return verdicts + state.ToString();
}

std::shared_ptr<CBlock> Prepare(BlockPreparer& preparer, std::span<const std::byte> bytes)
{
    DataStream payload{bytes};
    const std::unique_ptr<PayloadWork> work{preparer.Start(payload)};
    // Start takes the bytes out of the payload; Finish must return the very same ones.
    EXPECT_TRUE(work && payload.empty());
    if (!work) return nullptr;
    const DataStream returned{work->Finish()};
    EXPECT_TRUE(std::ranges::equal(returned, bytes));
    // Start hands out the base type, and the reading is reachable only through the derived one,
    // hence the cast.
    const std::optional<BlockReading> reading{static_cast<PreparedBlock&>(*work).TakeReading()};
    EXPECT_TRUE(reading);
    return reading ? reading->block : nullptr;
}

} // namespace

TEST(BlockPreparation, ABlockReadAheadMeetsTheVerdictsOfOneReadInItsTurn)
{
    struct Case {
        /// Whether the block is mutated without and with the witness deployment, and the first rule that it breaks.
        std::string mutated;
        std::string reason;
        std::function<std::vector<std::byte>(Draft&)> payload;
    };
    // Applies the change before committing, so that the commitment covers it and the block breaks
    // only the intended rule. Cases that must break the commitment change the block after Commit()
    // or leave it out.
    const auto spoiled{[](std::function<void(Draft&)> change) {
        return [change](Draft& d) { return change(d), d.Commit(), d.Payload(); };
    }};
    // Without the witness deployment a block that carries a witness counts as mutated, which is
    // why even the valid first case begins with "mutated/intact/". The cases that clear the
    // witness are intact both ways.
    const std::vector<Case> cases{
        {"mutated/intact/", "Valid", spoiled([](Draft&) {})},
        {"mutated/mutated/", "bad-txnmrklroot",
         [](Draft& d) {
             return d.Commit(), d.header.hashMerkleRoot = uint256::ONE, d.Payload(/*keep_merkle_root=*/true);
         }},
        {"mutated/mutated/", "bad-txns-duplicate", spoiled([](Draft& d) { d.txs.push_back(d.txs[2]); })},
        {"mutated/mutated/", "bad-witness-merkle-match",
         [](Draft& d) { return d.Commit(), d.txs[1].vin[0].scriptWitness.stack[0][0] = 8, d.Payload(); }},
        {"mutated/mutated/", "unexpected-witness", [](Draft& d) { return d.Payload(); }},
        {"intact/intact/", "Valid", [](Draft& d) { return d.txs[1].vin[0].scriptWitness.stack.clear(), d.Payload(); }},
        {"mutated/intact/", "bad-txns-vout-negative", spoiled([](Draft& d) { d.txs[2].vout[0].nValue = -2; })},
        {"intact/intact/", "bad-cb-missing",
         [](Draft& d) { return d.txs[1].vin[0].scriptWitness.stack.clear(), d.txs.erase(d.txs.begin()), d.Payload(); }},
        {"intact/intact/", "bad-blk-length", [](Draft& d) { return d.txs.clear(), d.Payload(); }},
        {"mutated/intact/", "bad-cb-height",
         spoiled([](Draft& d) { d.txs[0].vin[0].scriptSig = CScript{} << 18 << OP_0; })},
    };

    BlockPreparer preparer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Draft draft;
        const std::vector<std::byte> bytes{c.payload(draft)};
        const std::shared_ptr<CBlock> prepared{Prepare(preparer, bytes)};
        ASSERT_TRUE(prepared);
        CBlock fresh;
        // A plain read of the same bytes serves as the reference.
        SpanReader{bytes} >> WITH_WITNESS(fresh);
        EXPECT_EQ(prepared->GetHash(), fresh.GetHash());
        const std::string expected{Verdicts(fresh, draft.prev)};
        // Checks the reference against the table first, so two equal but unintended verdicts
        // cannot pass.
        EXPECT_TRUE(expected.starts_with(c.mutated) && expected.find(c.reason) != std::string::npos) << expected;
        EXPECT_EQ(Verdicts(*prepared, draft.prev), expected);
    }
}

TEST(BlockPreparation, APayloadIsReadOnceWhateverItHolds)
{
    struct Case {
        std::string refusal;
        std::string failure;
        std::vector<std::byte> bytes;
    };
    Draft draft;
    draft.Commit();
    std::vector<std::byte> truncated{draft.Payload()};
    // One missing byte makes the read run out of data at the very end.
    truncated.pop_back();
    Draft oversized;
    const std::vector<uint8_t> script(2'000'000, OP_1);
    // Two million script bytes make the block too long, yet it still deserializes, so its reading
    // holds both a block and a refusal.
    oversized.txs[2].vout[0].scriptPubKey = CScript(script.begin(), script.end());
    const std::vector<Case> cases{
        {"", "", draft.Payload()},
        {"", "SpanReader::read(): end of data", truncated},
        {"bad-blk-length", "", oversized.Payload()},
    };

    BlockPreparer preparer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal + c.failure);
        DataStream payload{c.bytes};
        const std::unique_ptr<PayloadWork> work{preparer.Start(payload)};
        ASSERT_TRUE(work);
        (void)work->Finish();
        // The message thread reads the payload itself only when it is handed no reading, and throws a failure kept
        // here where its own read would have thrown.
        const std::optional<BlockReading> reading{static_cast<PreparedBlock&>(*work).TakeReading()};
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->refusal.GetRejectReason(), c.refusal);
        std::string thrown;
        try {
            if (reading->failure) std::rethrow_exception(reading->failure);
        } catch (const std::ios_base::failure& error) {
            thrown = error.what();
        }
        // Every string starts with an empty one, so the second half is what catches a failure
        // where none is expected. Only the start of the text is compared, as the library may
        // append to it.
        EXPECT_TRUE(thrown.starts_with(c.failure) && thrown.empty() == c.failure.empty()) << thrown;
        EXPECT_EQ(reading->block == nullptr, !c.failure.empty());
    }
}

TEST(BlockPreparation, PayloadsBeyondTheLimitStayWithTheirMessages)
{
    Draft draft;
    draft.Commit();
    const std::vector<std::byte> bytes{draft.Payload()};
    auto preparer{std::make_unique<BlockPreparer>()};

    CNetMessage message;
    message.m_payload = DataStream{bytes};
    const size_t memory{NetMessageMemoryUsage(message)};
    message.m_work = preparer->Start(message.m_payload);
    ASSERT_TRUE(message.m_work);
    EXPECT_TRUE(message.m_payload.empty());
    // The bytes have moved into the work object but still count towards the message, so its memory
    // use must not appear to drop.
    EXPECT_EQ(NetMessageMemoryUsage(message), memory);

    std::vector<std::unique_ptr<PayloadWork>> works;
    // Starts at 1 because the message above already holds one of the places.
    for (int i{1}; i < BlockPreparer::MAX_PREPARED_BLOCKS; ++i) {
        DataStream payload{bytes};
        works.push_back(preparer->Start(payload));
        ASSERT_TRUE(works.back());
    }
    DataStream over{bytes};
    // Over the limit, Start returns null and leaves the payload untouched, so the caller can still
    // read it itself.
    EXPECT_EQ(preparer->Start(over), nullptr);
    EXPECT_TRUE(std::ranges::equal(over, bytes));

    // A place is free again once both the message and the worker are done with it.
    (void)works.back()->Finish();
    works.pop_back();
    works.push_back(preparer->Start(over));
    EXPECT_TRUE(works.back());

    // Messages still queued when the preparer goes keep their payloads, and their blocks.
    preparer.reset();
    // Moving the bytes back must leave the same total, without counting them twice.
    message.m_payload = message.m_work->Finish();
    EXPECT_TRUE(std::ranges::equal(message.m_payload, bytes));
    EXPECT_EQ(NetMessageMemoryUsage(message), memory);
    for (const auto& work : works) {
        EXPECT_TRUE(std::ranges::equal(work->Finish(), bytes));
        EXPECT_TRUE(static_cast<PreparedBlock&>(*work).TakeReading().value().block);
    }
}

TEST(BlockPreparation, BlocksReadAheadHoldBoundedMemoryUntilTheyAreTakenOrDropped)
{
    // Empty witness items cost a byte each on the wire and a vector each in memory.
    Draft draft;
    // On a usual 64-bit platform an empty vector takes 24 bytes, so 700,000 items come to 16.8 MB
    // in memory for about 0.7 MB on the wire.
    draft.txs[1].vin[0].scriptWitness.stack.resize(700'000);
    draft.Commit();
    const std::vector<std::byte> bytes{draft.Payload()};
    const size_t usage{BlockMemoryUsage(draft.Block())};
    ASSERT_GT(usage, 16'000'000U);
    // Blocks are read while those waiting hold less than the limit.
    const size_t read_ahead{(BlockPreparer::MAX_PREPARED_MEMORY + usage - 1) / usage};
    // The division above rounds up, since a block is still read when the total is just below the
    // limit: with a limit of 100 and blocks of 30, reads start at 0, 30, 60 and 90, which makes 4.
    // This check ensures that some blocks are left unread.
    ASSERT_LT(read_ahead, size_t{BlockPreparer::MAX_PREPARED_BLOCKS});

    BlockPreparer preparer;
    std::vector<std::unique_ptr<PayloadWork>> works;
    for (int i{0}; i < BlockPreparer::MAX_PREPARED_BLOCKS; ++i) {
        DataStream payload{bytes};
        works.push_back(preparer.Start(payload));
        ASSERT_TRUE(works.back());
    }
    // Finishing every work first means the total is settled before it is compared; unread blocks
    // still return their bytes.
    for (const auto& work : works)
        EXPECT_TRUE(std::ranges::equal(work->Finish(), bytes));
    EXPECT_EQ(preparer.PreparedMemory(), read_ahead * usage);

    for (size_t i{0}; i < works.size(); ++i) {
        const std::optional<BlockReading> reading{static_cast<PreparedBlock&>(*works[i]).TakeReading()};
        // The earliest blocks have readings and the later ones have none, so taking from a later
        // work gives an empty result.
        EXPECT_EQ(reading.has_value(), i < read_ahead) << i;
        // Each taken reading gives back one block's memory. With 4 read ahead, the total falls to
        // 3, 2, 1 and 0 blocks, and the min keeps it at 0 from there on.
        EXPECT_EQ(preparer.PreparedMemory(), (read_ahead - std::min(i + 1, read_ahead)) * usage);
    }

    // Blocks that nobody takes give their memory back with their messages.
    works.clear();
    for (int i{0}; i < 2; ++i) {
        DataStream payload{bytes};
        works.push_back(preparer.Start(payload));
        (void)works.back()->Finish();
    }
    // Finish alone gives no memory back; here the works are destroyed without their readings being
    // taken, and that must release it.
    EXPECT_EQ(preparer.PreparedMemory(), 2 * usage);
    works.clear();
    EXPECT_EQ(preparer.PreparedMemory(), 0U);
}
