/*
 * Checks the two ways a block can be vouched for besides its own hash: the proof of work of a
 * merged-mined parent header, and the signature on a signet block. Each test first obtains a proof
 * that holds, then changes one thing at a time to find out what the proof covers.
 */
#include "consensus/chain_params.h"
#include "consensus/header_pow.h"
#include "consensus/pow.h"
#include "consensus/signet.h"
#include "keys/key.h"
#include "script/sighash.h"
#include "serialize/streams.h"
#include "unit/support/hex_script.h"

#include <gtest/gtest.h>

namespace {

TEST(HeaderProofOfWork, ExcusesTheGenesisHeaderAndNoOther)
{
    const auto main{CChainParams::Main()};
    CBlockHeader header{main->GenesisBlock()};
    // The genesis hash does not meet its own target, so the acceptance below can only come from
    // the exception. A new nonce changes the hash and ends it.
    ASSERT_FALSE(CheckProofOfWork(header.GetHash(), header.nBits, main->GetConsensus()));
    EXPECT_TRUE(CheckProofOfWork(header, main->GetConsensus()));
    ++header.nNonce;
    EXPECT_FALSE(CheckProofOfWork(header, main->GetConsensus()));
}

TEST(HeaderProofOfWork, AMergedMinedHeaderNeedsItsOwnProofWithEnoughWork)
{
    const auto regtest{CChainParams::RegTest({})};
    Consensus::Params params{regtest->GetConsensus()};
    CBlockHeader header;
    header.nBits = regtest->GenesisBlock().nBits;
    header.SetBaseVersion(4, params.nMergedMiningChainId);
    CPureBlockHeader& parent{CAuxPow::initAuxPow(header)};
    // Steps the parent's nonce until its hash meets the target or, for `false`, misses it. The
    // header itself stays unchanged, so the link between the two holds.
    const auto grind{[&](bool solved) {
        while (CheckProofOfWork(parent.GetHash(), header.nBits, params) != solved) {
            ++parent.nNonce;
        }
    }};
    grind(false);
    EXPECT_FALSE(CheckProofOfWork(header, params));
    grind(true);
    EXPECT_TRUE(CheckProofOfWork(header, params));

    CBlockHeader other{header};
    // The proof commits to the hash of the header, which the new time changes.
    ++other.nTime;
    EXPECT_FALSE(CheckProofOfWork(other, params));
    other = header;
    other.auxpow = nullptr;
    EXPECT_FALSE(CheckProofOfWork(other, params));

    params.fStrictMergedMiningChainId = true;
    // The header keeps the old chain id, so it is refused although its parent is still solved.
    ++params.nMergedMiningChainId;
    EXPECT_FALSE(CheckProofOfWork(header, params));
}

// Builds a block whose coinbase carries the solution in its witness commitment output, behind a
// four-byte prefix and within the same push.
CBlock BlockWithSolution(const std::vector<unsigned char>& solution)
{
    auto push{ParseHex("ecc7daa2")};
    push.insert(push.end(), solution.begin(), solution.end());
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back();
    coinbase.vout.emplace_back(0, ScriptFromHex("6a24aa21a9ed" + Repeat("00", 32)) << push);
    CBlock block;
    block.vtx.push_back(MakeTransactionRef(coinbase));
    return block;
}

TEST(Signet, ASolutionSignsEverythingButItselfAndTheWork)
{
    const CKey key{GenerateRandomKey()};
    const CScript challenge{CScript{} << ToByteVector(key.GetPubKey()) << OP_CHECKSIG};
    Consensus::Params params;
    params.signet_challenge = ToByteVector(challenge);

    // The signature is made over a block with an empty solution and still holds once it is
    // inserted, because the solution is left out of what is signed.
    const CBlock unsolved{BlockWithSolution({})};
    EXPECT_FALSE(CheckSignetBlockSolution(unsolved, params));
    const auto txs{SignetSolutionTxs::Create(unsolved, challenge)};
    std::vector<unsigned char> signature;
    ASSERT_TRUE(key.Sign(SignatureHash(challenge, txs->to_sign, 0, SIGHASH_ALL, 0, SigVersion::BASE), signature));
    signature.push_back(SIGHASH_ALL);
    std::vector<unsigned char> solution;
    // A solution is the serialized input script followed by the witness stack, here a zero for no
    // items.
    VectorWriter{solution, 0} << (CScript{} << signature) << uint8_t{0};

    CBlock block{BlockWithSolution(solution)};
    // Nonce and bits are not signed, so the block can still be mined after signing; the time is.
    ++block.nNonce;
    ++block.nBits;
    EXPECT_TRUE(CheckSignetBlockSolution(block, params));
    ++block.nTime;
    EXPECT_FALSE(CheckSignetBlockSolution(block, params));

    // A byte left over after the witness makes the whole solution invalid.
    solution.push_back(0);
    EXPECT_FALSE(CheckSignetBlockSolution(BlockWithSolution(solution), params));
    EXPECT_FALSE(CheckSignetBlockSolution(CBlock{}, params));
}

} // namespace
