/*
 * Drives the two-pass header sync with a generated chain of 200 headers on genesis. The first pass
 * only commits to the headers and adds up their work; once that suffices, the peer has to send
 * them again from the start. The second pass checks them against the commitments and holds back a
 * window of headers before releasing any. The tests cover the normal path, a chain swapped between
 * the passes, oversized proofs and the conditions that end the first pass.
 */
#include "validation/headers_presync.h"

#include "consensus/block_index.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using State = HeadersSyncState::State;

/// Regtest, where each header is worth 2 and every height gets a commitment.
class HeadersPresyncTest : public testing::Test
{
protected:
    static constexpr size_t LENGTH{200};
    static constexpr size_t WINDOW{100};

    HeadersPresyncTest()
    {
        // The index entry keeps only a pointer to its hash, so `genesis_hash` must live as long as
        // `genesis`.
        genesis.phashBlock = &genesis_hash;
        // The clock limits how many headers a sync will take, so the tests fix it; the destructor
        // undoes this for later tests.
        SetMockTime(int64_t{genesis.nTime});
    }
    ~HeadersPresyncTest() override { SetMockTime(0s); }

    std::vector<CBlockHeader> MakeChain(uint32_t nonce) const
    {
        std::vector<CBlockHeader> headers(LENGTH);
        uint256 prev{genesis_hash};
        for (CBlockHeader& header : headers) {
            header = {{4, prev, {}, genesis.nTime, genesis.nBits, nonce}, nullptr};
            header.SetAuxpow(std::make_unique<CAuxPow>());
            // Each hash becomes the next header's parent, so a different nonce yields a chain that
            // differs at every height.
            prev = header.GetHash();
        }
        return headers;
    }

    // The required work is 2 * 200 = 400, which only the whole chain reaches; 199 headers give
    // 398.
    HeadersSyncState Begin() const { return {0, consensus, {1, WINDOW}, genesis, 2 * LENGTH}; }

    const std::unique_ptr<const CChainParams> params{CChainParams::RegTest({})};
    // A copy that is not const, because one test changes a rule before it begins another sync. The
    // members below depend on this order: the chain is built from `genesis_hash` and `genesis`.
    Consensus::Params consensus{params->GetConsensus()};
    const uint256 genesis_hash{consensus.hashGenesisBlock};
    CBlockIndex genesis{params->GenesisBlock()};
    const std::vector<CBlockHeader> chain{MakeChain(0)};
    const std::span<const CBlockHeader> all{chain};
};

TEST_F(HeadersPresyncTest, AChainWithEnoughWorkIsReleasedWholeOnTheSecondPass)
{
    HeadersSyncState sync{Begin()};
    EXPECT_TRUE(sync.ProcessNextHeaders(all.first(199), true).request_more);
    EXPECT_EQ(sync.NextRequestLocator().vHave, (std::vector{chain[198].GetHash(), genesis_hash}));
    // An empty message is refused but does not end the sync, as the next call continues it.
    EXPECT_FALSE(sync.ProcessNextHeaders({}, false).success);
    EXPECT_TRUE(sync.ProcessNextHeaders(all.last(1), false).request_more);
    EXPECT_EQ(sync.GetState(), State::REDOWNLOAD);
    EXPECT_EQ(sync.NextRequestLocator().vHave.front(), genesis_hash);

    // The first 100 headers just fill the window. Three more push three out, and the last 97
    // complete the work, which releases everything still held: 200 - 3 = 197.
    EXPECT_TRUE(sync.ProcessNextHeaders(all.first(WINDOW), true).ready_headers.empty());
    EXPECT_EQ(sync.ProcessNextHeaders(all.subspan(WINDOW, 3), true).ready_headers.size(), 3u);
    const auto rest{sync.ProcessNextHeaders(all.subspan(WINDOW + 3), true)};
    EXPECT_TRUE(rest.success);
    EXPECT_EQ(sync.GetState(), State::FINISHED);
    ASSERT_EQ(rest.ready_headers.size(), LENGTH - 3);
    EXPECT_EQ(rest.ready_headers.back().GetHash(), chain.back().GetHash());
    // Shared pointers compare by address, so this is the very proof object that was received.
    EXPECT_EQ(rest.ready_headers.back().auxpow, chain.back().auxpow);
}

TEST_F(HeadersPresyncTest, PaddingInTheParentsWitnessIsNotKept)
{
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back().scriptWitness.stack.emplace_back(100'000);
    std::vector<CBlockHeader> padded{chain};
    // The following headers still link to this one, as its hash does not cover the proof.
    padded.front().auxpow = std::make_shared<CAuxPow>(MakeTransactionRef(coinbase));

    HeadersSyncState sync{Begin()};
    ASSERT_TRUE(sync.ProcessNextHeaders(all, true).request_more);
    const auto released{sync.ProcessNextHeaders(padded, true).ready_headers};
    ASSERT_EQ(released.size(), LENGTH);
    EXPECT_FALSE(released.front().auxpow->m_parent_coinbase->HasWitness());
    // The transaction hash leaves out the witness, so it is unchanged by the stripping.
    EXPECT_EQ(released.front().auxpow->m_parent_coinbase->GetHash(), coinbase.GetHash());
}

TEST_F(HeadersPresyncTest, SwitchingChainsBetweenThePassesReleasesNothing)
{
    HeadersSyncState sync{Begin()};
    sync.ProcessNextHeaders(all, true);
    // Same length and work but other hashes, so only the commitments from the first pass can
    // reveal the switch.
    const auto result{sync.ProcessNextHeaders(MakeChain(1), true)};
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.ready_headers.empty());
    EXPECT_TRUE(sync.NextRequestLocator().IsNull());
}

TEST_F(HeadersPresyncTest, PaddedProofsCannotFillTheBuffer)
{
    const auto survives_padding = [&](size_t bytes) {
        CMutableTransaction coinbase;
        // The same number of bytes goes into the witness and the output script, so counting both
        // would double the total.
        coinbase.vin.emplace_back().scriptWitness.stack.emplace_back(bytes);
        coinbase.vout.emplace_back().scriptPubKey.resize(bytes);
        const auto proof{std::make_shared<CAuxPow>(std::make_shared<const CTransaction>(coinbase))};
        HeadersSyncState sync{Begin()};
        sync.ProcessNextHeaders(all, true);
        return std::ranges::all_of(chain, [&](CBlockHeader header) {
            header.auxpow = proof;
            return sync.ProcessNextHeaders({&header, 1}, true).success;
        });
    };
    // Only the hundred headers that are held back count towards the 256 MiB, and not their witnesses.
    EXPECT_TRUE(survives_padding(2'000'000));
    EXPECT_FALSE(survives_padding(3'000'000));
}

TEST_F(HeadersPresyncTest, TheFirstPassEndsOnAChainThatCannotProveItself)
{
    const auto too_short{Begin().ProcessNextHeaders(all.first(199), false)};
    // A message that is not full means the peer has no more headers. That is no error, but with
    // too little work there is nothing left to ask for.
    EXPECT_TRUE(too_short.success);
    EXPECT_FALSE(too_short.request_more);
    EXPECT_FALSE(Begin().ProcessNextHeaders(all.subspan(1), true).success);

    // Thirty-three seconds leave room for 198 blocks.
    SetMockTime(int64_t{genesis.nTime} - 7200 + 33);
    // The 7200 seconds cancel out against the allowance for clocks that run behind, leaving 33
    // seconds at six blocks each: 198 pass and the 199th is too many.
    EXPECT_TRUE(Begin().ProcessNextHeaders(all.first(198), true).success);
    EXPECT_FALSE(Begin().ProcessNextHeaders(all.first(199), true).success);

    // With the exception for minimum difficulty off, a sudden jump to a much harder target is
    // refused.
    consensus.fMinDifficultyBlocks = false;
    CBlockHeader harder{chain.front()};
    harder.nBits = 0x1d00ffff;
    EXPECT_FALSE(Begin().ProcessNextHeaders({&harder, 1}, true).success);

    // One second beyond the allowance, the clock lies too far before genesis for a sync to begin,
    // so the constructor throws.
    SetMockTime(int64_t{genesis.nTime} - 7201);
    EXPECT_THROW(Begin(), HeadersSyncState::SystemClockError);
}

} // namespace
