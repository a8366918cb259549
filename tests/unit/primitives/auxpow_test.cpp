/*
 * Checks merged-mining proofs, in which a parent block's coinbase commits to the hash of our
 * block. The fixture builds a good proof; the refusal tests spoil it and look for the matching
 * reason in the log. One branch leads from the block hash to the root in the coinbase script, the
 * other from the coinbase to the parent's merkle root. Further tests cover slot arithmetic, the
 * minimal proof, serialization and the version word.
 */
#include "primitives/auxpow.h"

#include "consensus/params.h"
#include "crypto/hash.h"
#include "primitives/block.h"
#include "unit/support/log_capture.h"
#include "unit/support/serialization.h"

#include <gtest/gtest.h>

namespace {
using testing::HasSubstr;

constexpr int32_t CHAIN_ID{1};
const std::string MARKER{"fabe6d6d"};
/// A tree of four slots and the nonce 3, which gives chain 1 the slot 2.
const std::string SIZE_AND_NONCE{"04000000"
                                 "03000000"};

class AuxPow : public testing::Test
{
protected:
    /// A proof with both branches non-empty whose parent coinbase has `script_hex` as its input script.
    CAuxPow ProofWithScript(const std::string& script_hex) const
    {
        const auto script{ParseHex(script_hex)};
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint{}, CScript{script.begin(), script.end()});
        // The witness makes the coinbase's two serialized forms differ, which the round trip test
        // depends on.
        coinbase.vin[0].scriptWitness.stack = {{0xee}};
        return ProofWithCoinbase(coinbase);
    }

    CAuxPow ProofWithCoinbase(const CMutableTransaction& coinbase) const
    {
        CAuxPow proof{MakeTransactionRef(coinbase)};
        proof.m_merkle_branch = {uint256{21}};
        proof.m_chain_merkle_branch = {uint256{11}, uint256{12}};
        // Slot 2 is binary 10: at the first step the hash stands to the left of 11, at the second
        // to the right of 12. `root` is computed in the same order.
        proof.m_chain_index = 2;
        proof.m_parent_block.SetBaseVersion(2, CHAIN_ID + 1);
        proof.m_parent_block.hashMerkleRoot = Hash(coinbase.GetHash(), uint256{21});
        return proof;
    }

    /// The empty text for a good proof, otherwise what was logged.
    std::string Verdict(const CAuxPow& proof, bool strict = true) const
    {
        Consensus::Params params;
        params.fStrictMergedMiningChainId = strict;
        // The capture has to exist before check runs. The prefix below keeps a refusal that logs
        // nothing from looking like an acceptance.
        const LogCapture log;
        return proof.check(block_hash, CHAIN_ID, params) ? "" : "refused: " + log.Text();
    }

    const uint256 block_hash{42};
    /// A hash's text has the reversed byte order that a coinbase wants.
    const std::string root{Hash(uint256{12}, Hash(block_hash, uint256{11})).GetHex()};
    // Built from `root`, which is built from `block_hash`, so the three members must stay in this
    // order.
    const std::string good_script{MARKER + root + SIZE_AND_NONCE};
};

TEST_F(AuxPow, AcceptsARootAfterTheMarkerOrNearTheStart)
{
    EXPECT_EQ(Verdict(ProofWithScript(std::string(100, '0') + good_script + "ff")), "");
    // Without the marker the root must start within 20 bytes: 40 digits are 20 bytes and pass,
    // while the 42 in the next test are 21 and do not.
    EXPECT_EQ(Verdict(ProofWithScript(std::string(40, '0') + root + SIZE_AND_NONCE)), "");
}

TEST_F(AuxPow, RefusesEachFaultOfTheCoinbaseScript)
{
    // Size and nonce are little-endian. A size of 8 disagrees with a branch of two hashes, which
    // means 4 slots, and a nonce of 4 gives chain 1 another slot than 2.
    for (const auto& [script, reason] : std::vector<std::pair<std::string, std::string>>{
             {MARKER + block_hash.GetHex() + SIZE_AND_NONCE, "missing chain merkle root in parent coinbase"},
             {good_script + MARKER, "Multiple merged mining headers"},
             {MARKER + "00" + root + SIZE_AND_NONCE, "header is not just before chain merkle root"},
             {root + SIZE_AND_NONCE + MARKER, "header is not just before chain merkle root"},
             {std::string(42, '0') + root + SIZE_AND_NONCE, "must start in the first 20 bytes"},
             {MARKER + root + "04000000030000", "missing chain merkle tree size and nonce"},
             {MARKER + root + "0800000003000000", "merkle branch size does not match"},
             {MARKER + root + "0400000004000000", "wrong index"}}) {
        EXPECT_THAT(Verdict(ProofWithScript(script)), HasSubstr(reason));
    }
    EXPECT_THAT(Verdict(ProofWithCoinbase({})), HasSubstr("coinbase has no inputs"));
}

TEST_F(AuxPow, RefusesEachFaultOfTheParentAndTheBranches)
{
    CAuxPow proof{ProofWithScript(good_script)};
    proof.m_parent_block.SetBaseVersion(2, CHAIN_ID);
    EXPECT_THAT(Verdict(proof), HasSubstr("parent has our chain ID"));
    EXPECT_EQ(Verdict(proof, /*strict=*/false), "");

    proof.m_merkle_branch.clear();
    // With 30 hashes the length passes, and the parent's merkle root, now without its branch,
    // fails next. With 31 the length is reported, so it is tested first.
    proof.m_chain_merkle_branch.resize(30);
    EXPECT_THAT(Verdict(proof, false), HasSubstr("Aux POW merkle root incorrect"));
    proof.m_chain_merkle_branch.resize(31);
    EXPECT_THAT(Verdict(proof, false), HasSubstr("chain merkle branch too long"));
}

TEST_F(AuxPow, SlotsWrapIn32Bits)
{
    EXPECT_EQ(CAuxPow::ExpectedChainIndex(0, 0, 30), 333190782);
    EXPECT_EQ(CAuxPow::ExpectedChainIndex(UINT32_MAX, 0, 30), 288979989);
    EXPECT_EQ(CAuxPow::ExpectedChainIndex(0, -1, 30), 303417361);
    // An index of -1 gives the null hash, even with an empty branch.
    EXPECT_TRUE(CAuxPow::CheckMerkleBranch(block_hash, {}, -1).IsNull());
}

TEST_F(AuxPow, TheMinimalProofIsValidAndLeavesTheHashAlone)
{
    CBlockHeader header;
    header.SetBaseVersion(4, CHAIN_ID);
    CPureBlockHeader& parent{CAuxPow::initAuxPow(header)};
    // Base version 4, plus 0x100 for the presence of a proof, plus chain ID 1 times 0x10000.
    EXPECT_EQ(header.nVersion, 0x00010104);
    const uint256 hash{header.GetHash()};
    ++parent.nNonce;
    EXPECT_EQ(header.GetHash(), hash);
    EXPECT_TRUE(header.auxpow->check(hash, CHAIN_ID, {}));
    // 28 pushes 40 bytes: the block hash itself as the root of a tree of one slot, then the size 1
    // and the nonce 0.
    EXPECT_EQ(HexStr(header.auxpow->m_parent_coinbase->vin[0].scriptSig), "28" + hash.GetHex() + "0100000000000000");
}

TEST_F(AuxPow, ABlockRoundTripsAndAlwaysKeepsTheProofsWitness)
{
    const CAuxPow proof{ProofWithScript(good_script)};
    CBlock block;
    block.SetAuxpow(std::make_unique<CAuxPow>(proof));
    block.vtx = {proof.m_parent_coinbase};

    // The 152 digits are the 76 header bytes after the version. Two fields of the proof, of 32 and
    // 4 bytes, are written as zeros and ignored on reading, which the digit f tests.
    const auto expected{[&](char ignored_digit, const TxSerParams& params) {
        return "00010000" + std::string(152, '0') + SerializedHex(WITH_WITNESS(proof.m_parent_coinbase)) +
               std::string(64, ignored_digit) + "01" + HexStr(uint256{21}) + std::string(8, ignored_digit) + "02" +
               HexStr(uint256{11}) + HexStr(uint256{12}) + "02000000" + SerializedHex(proof.m_parent_block) + "01" +
               SerializedHex(params(block.vtx[0]));
    }};
    CBlock read;
    ReadFromHex(expected('f', WITH_WITNESS), WITH_WITNESS(read));
    for (const TxSerParams& params : {WITH_WITNESS, WITHOUT_WITNESS}) {
        EXPECT_EQ(SerializedHex(params(block)), expected('0', params));
        EXPECT_EQ(SerializedHex(params(read)), expected('0', params));
        EXPECT_EQ(GetSerializeSize(params(block)), expected('0', params).size() / 2);
    }

    // 80 header bytes and a count of no transactions. The version lacks the proof flag, so reading
    // must also clear the proof that `read` still holds.
    ReadFromHex(std::string(162, '0'), WITH_WITNESS(read));
    EXPECT_EQ(read.auxpow, nullptr);
}

TEST(BlockVersion, NegativeWordsDivideTowardsZero)
{
    // -1 / 0x10000 is 0 and the remainder by 0x100 is -1; rounding down would give -1 and 255.
    const CPureBlockHeader header{-1, {}, {}};
    EXPECT_EQ(header.GetChainId(), 0);
    EXPECT_EQ(header.GetBaseVersion(), -1);
}
} // namespace
