/*
 * Compares signature digests of the legacy, witness v0 and Taproot schemes with tables made by a
 * separate model. The fixture builds one transaction, its spent outputs and the precomputed data,
 * and the tables hold for exactly these values, so changing the fixture invalidates them. One test
 * alters the transaction after the precomputation, where an unchanged digest proves that shared
 * data was used. The last test drives the checker's lock comparisons instead of digests.
 */
#include "script/sighash.h"

#include "script/script_num.h"
#include "script/signature_checker.h"
#include "unit/script/script_builders.h"

#include <gtest/gtest.h>

namespace {

struct Vector {
    uint32_t in_pos;
    // All four bytes enter legacy and v0 digests, so 0x12345682 and 0x82 select the same fields
    // and still differ below.
    int32_t hash_type;
    std::string_view digest;
};

// Printed by sighash_model.py, which describes the same transaction as the fixture below.
constexpr Vector LEGACY[]{
    {1, 0x00, "bb08cc416c48c9490aa38b5fb7d3eee51669d6207dcb056a2f50eedb0b8f24ec"},
    {1, 0x01, "69e95b551624ddee7a7178a71bf66af7af64e3d61aea350cdcf8adb6cd9e6c64"},
    {1, 0x02, "5509ee414deb2fc8ec98bf62a41a3e90e923933ccc44d551381da6b8e11bec46"},
    {1, 0x03, "c9817cac8d2f7636d5d79441372b9168032fa0ab801af63c7a610d30088d6e10"},
    {1, 0x81, "a1df6645134764474a1bb7c74ee7fd6171ee7af684669e311c3869235d0fe40c"},
    {1, 0x82, "1c457bc63ddab8f3a0ea012864e0fb2ef341238b81523e50e6fe9a2c5fcbd123"},
    {1, 0x83, "99d3955adc2dc90fedbe220d0f7003182a958b36da06fe2ff49ca881ea70a125"},
    {1, 0x04, "05ac3bf1cdc015a9c73931fbcb2853c449b907155ba7e4674da7c2df420566b1"},
    {1, 0x07, "1a9571229d9cc08216bd838a6d7417944e64c5f64b98d13ea19816223ed71e15"},
    {1, 0x63, "414daec461ca44ed606254357d15db38bc037624df8ef26e93029347104f2443"},
    {1, 0x12345682, "aa21eb55b8908c423b43bd98ea29c4e301f35d972a6714d2e4dd3fcabadb1523"},
    {0, 0x03, "276ea8c602bf343e04955c8a4263c3ae0a4e6df69ffc1bda27ab569fc170a867"},
    {2, 0x03, "0100000000000000000000000000000000000000000000000000000000000000"},
};
// Input 2 with type 3 (SINGLE) has no output of its index. Here it gets an ordinary digest,
// whereas the legacy scheme returns the number one, shown above low byte first.
constexpr Vector WITNESS_V0[]{
    {1, 0x00, "77826bbb6023bd159e743ff00aab23041cb3251717185b63c894a4cba85a8d06"},
    {1, 0x01, "4bd3d897a09a5b5766d69bd9d494cb5587903a9f4d6da76bbee003c6c4511f7f"},
    {1, 0x02, "f096548cee55f8f6860eb1e9c08f35a1d4c43816755814f763de7b148a8f4fbf"},
    {1, 0x03, "345b895aa5bf1ad9359a90cf5581b72fb488a7dd1d732c4e40f4b40405b28024"},
    {1, 0x81, "3f38e4e0e0dcd4c0a4524e736b6078043a17efd1c4e90a18eae6f26b30d9131d"},
    {1, 0x82, "3b68d6fac8bf4bbdcf9572b80c2193a765cdc40f8bc8f16544c316cc9f82b91b"},
    {1, 0x83, "79f6607e41ff1990c5ecfbf154c7f07fef2a78d7641afbbc3f98978767edf0ac"},
    {1, 0x04, "aba56e5713928caef39423c6151fcae03774f820b76786fb2ba92f140f5802be"},
    {1, 0x07, "ff61316abf8a3ab7a05331cc0669cb37fd601d92ca6635690d1a83948dc4469e"},
    {1, 0x63, "bfbf788974a03d3462e6a15dda50e4475ce8d19f767f23ee36027c704880849d"},
    {1, 0x12345682, "886dcd8a213511ac34ab26e0ae1c83c0ede188bb9862e96547ed5cb03d4b957e"},
    {0, 0x03, "b025856124f8903a2ae89e6a7c67c16e052b7054d9443996825eae7dee1fca0a"},
    {2, 0x03, "3490b442c962ab2da6ad401a309766b38d405ed7b29ffd063e72df420612eb24"},
};
// These seven are all the types that Taproot accepts. Types 0 and 1 cover the same fields, but the
// type byte is hashed too, so their digests differ.
constexpr Vector KEY_PATH[]{
    {1, 0x00, "c11b0d867b037d89db9bd189e54318c58e0cdc4437a767528c8ed4304853082d"},
    {1, 0x01, "7c3495d2237809ef6d8a0464d60965fcbb1bafe851de247ff707d491dfd1414b"},
    {1, 0x02, "ed75d5576c8afa74d1df8e46c45bc3d2b6e983fe36b42de0c42767d560d3a7ef"},
    {1, 0x03, "c9f2f6639bfe104c492d0e14468e9bf44ee8bfaa7ef1f1e502d1fc444828b61f"},
    {1, 0x81, "0840ee38840f71144cfd532d81975742c67e516ebdfaa36f2728217e88d829c2"},
    {1, 0x82, "43d20c70ef15135c5c1ff1592238a277688cdfc27d535c29e197cd870d3230f3"},
    {1, 0x83, "78b066ecc45f0196f94d6f12001ed96a4e0b03923bc2a076147b4b4eefb60657"},
};
constexpr Vector LEAF_WITH_ANNEX[]{
    {1, 0x00, "2f9fa99bf6ec358bac5143d1832b7d61fec19badaa271ddf5abf67deb95fcf52"},
    {1, 0x01, "db6fa519bbe147f84cf616f20c8b5dfd72b69fb4d807fcafe71545ecf9bf185b"},
    {1, 0x02, "62ff0cda490839a95570516b9dfae2f9e8302dc42939e478a22596d3bf048b67"},
    {1, 0x03, "02be69ac7046bf3c394ceda259e4a42d934226a162a6572448babdcaf3864ff6"},
    {1, 0x81, "709020a40ba05832a9b3807b663ea144273369ca548c3d218414dda662799bf0"},
    {1, 0x82, "3e3f6c2157134410328b3a0073b9b4e49b7157b39c59debba800a05d4ed84223"},
    {1, 0x83, "253462bb54b72f2bcbc30d343134bfb5a0f3e5e3e435ad50af0702829780eabe"},
};
constexpr std::string_view TRUNCATED_PUSH{"d5b993bf4248508c80968d43b69cd3148485feadfb3ec3b7165cd1a2c8b4cfcd"};

class SighashTest : public testing::Test
{
protected:
    SighashTest()
    {
        tx.nLockTime = 0x01020304;
        for (uint8_t i{0}; i < 3; ++i) {
            // Each input and coin gets its own values, so a digest that reads the wrong index or
            // swaps two fields comes out different.
            tx.vin.emplace_back(Txid::FromUint256(uint256(0x10 + i)), i + 5, Asm("1"), 0xffffff00 + i);
            spent.emplace_back(1000 * (i + 1), CScript{} << OP_1 << StackElement(32, 0xa0 + i));
        }
        // Two outputs for three inputs leave input 2 without a partner for SINGLE. The 300-byte
        // script needs a length prefix of three bytes.
        tx.vout = {CTxOut{700, {}}, CTxOut{800, Asm("=61*300")}};
        // Forced, because no input has a witness yet and nothing would be precomputed otherwise.
        txdata.Init(tx, std::vector{spent}, /*force=*/true);
    }

    std::string Ecdsa(const Vector& v, SigVersion sigversion, const PrecomputedTransactionData* shared,
                      SigHashCache* midstates) const
    {
        // With null `shared` and `midstates` everything is hashed from `tx` as it is now. The
        // amount counts in v0 and is ignored by the legacy scheme.
        return HexStr(SignatureHash(script_code, tx, v.in_pos, v.hash_type, spent[v.in_pos].nValue, sigversion, shared,
                                    midstates));
    }

    /// Empty on failure. A tapscript signature comes with an annex and a code separator.
    std::string Schnorr(uint32_t in_pos, int32_t hash_type, SigVersion sigversion) const
    {
        ScriptExecutionData execdata;
        execdata.m_annex_init = execdata.m_tapleaf_hash_init = execdata.m_codeseparator_pos_init = true;
        execdata.m_annex_present = sigversion == SigVersion::TAPSCRIPT;
        execdata.m_annex_hash = uint256{0x0a};
        execdata.m_tapleaf_hash = uint256{0x0b};
        execdata.m_codeseparator_pos = 7;
        uint256 digest;
        const bool made{SignatureHashSchnorr(digest, execdata, CTransaction{tx}, in_pos, hash_type, sigversion, txdata,
                                             MissingDataBehavior::FAIL)};
        return made ? HexStr(digest) : "";
    }

    void ExpectEcdsaVectors(std::span<const Vector> vectors, SigVersion sigversion) const
    {
        // One cache per input, as a midstate depends on which input is signed. Each vector is
        // computed without sharing, then with a cache that may lack the entry, then with it
        // filled.
        std::array<SigHashCache, 3> midstates;
        for (const Vector& v : vectors) {
            SCOPED_TRACE(testing::Message{} << "input " << v.in_pos << ", hash type " << v.hash_type);
            EXPECT_EQ(Ecdsa(v, sigversion, nullptr, nullptr), v.digest);
            EXPECT_EQ(Ecdsa(v, sigversion, &txdata, &midstates[v.in_pos]), v.digest);
            EXPECT_EQ(Ecdsa(v, sigversion, &txdata, &midstates[v.in_pos]), v.digest);
        }
    }

    CMutableTransaction tx;
    std::vector<CTxOut> spent;
    PrecomputedTransactionData txdata;
    // Legacy hashing drops the OP_CODESEPARATORs and v0 keeps them. The pushed byte ab has the
    // same value as that opcode, so removal has to step over pushes and not strike every ab.
    CScript script_code{Asm("DUP CODESEPARATOR #ab CODESEPARATOR EQUAL")};
};

TEST_F(SighashTest, LegacyMatchesTheModelForEveryHashType)
{
    ExpectEcdsaVectors(LEGACY, SigVersion::BASE);
    // The raw push claims nine bytes and has two, so parsing stops there while the digest is still
    // defined.
    script_code = Asm("DUP CODESEPARATOR =4c09aabb");
    EXPECT_EQ(Ecdsa(LEGACY[1], SigVersion::BASE, nullptr, nullptr), TRUNCATED_PUSH);
}

TEST_F(SighashTest, WitnessV0MatchesTheModelForEveryHashType)
{
    ExpectEcdsaVectors(WITNESS_V0, SigVersion::WITNESS_V0);
}

TEST_F(SighashTest, TaprootMatchesTheModelForEveryHashType)
{
    for (const Vector& v : KEY_PATH) {
        EXPECT_EQ(Schnorr(v.in_pos, v.hash_type, SigVersion::TAPROOT), v.digest) << v.hash_type;
    }
    for (const Vector& v : LEAF_WITH_ANNEX) {
        EXPECT_EQ(Schnorr(v.in_pos, v.hash_type, SigVersion::TAPSCRIPT), v.digest) << v.hash_type;
    }
}

TEST_F(SighashTest, TaprootRefusesWhatItCannotCommitTo)
{
    std::vector<int> accepted;
    for (int hash_type{0}; hash_type < 256; ++hash_type) {
        if (!Schnorr(0, hash_type, SigVersion::TAPROOT).empty()) accepted.push_back(hash_type);
    }
    EXPECT_EQ(accepted, (std::vector{0x00, 0x01, 0x02, 0x03, 0x81, 0x82, 0x83}));
    EXPECT_EQ(Schnorr(2, SIGHASH_SINGLE, SigVersion::TAPROOT), "");

    // A fresh object forgets the spent outputs. Taproot digests cover the amounts and scripts of
    // these, so without them not even `force` makes one possible.
    txdata = {};
    txdata.Init(tx, {}, /*force=*/true);
    EXPECT_EQ(Schnorr(0, SIGHASH_ALL, SigVersion::TAPROOT), "");
}

TEST_F(SighashTest, SharedDigestsAndMidstatesAreNotComputedAgain)
{
    // One execution hashes the output of a SINGLE signature once, and its later signatures reuse that hash.
    ScriptExecutionData execdata;
    execdata.m_annex_init = true;
    uint256 digest;
    ASSERT_TRUE(SignatureHashSchnorr(digest, execdata, tx, 1, SIGHASH_SINGLE, SigVersion::TAPROOT, txdata,
                                     MissingDataBehavior::FAIL));
    // The second digest stays the same because `execdata` kept the first hash of this output;
    // `Schnorr` starts afresh and sees the change.
    tx.vout[1].nValue = 2;
    ASSERT_TRUE(SignatureHashSchnorr(digest, execdata, tx, 1, SIGHASH_SINGLE, SigVersion::TAPROOT, txdata,
                                     MissingDataBehavior::FAIL));
    EXPECT_EQ(HexStr(digest), KEY_PATH[3].digest);
    EXPECT_NE(Schnorr(1, SIGHASH_SINGLE, SigVersion::TAPROOT), KEY_PATH[3].digest);
    tx.vout[1].nValue = 800;

    SigHashCache midstates;
    Ecdsa(LEGACY[1], SigVersion::BASE, nullptr, &midstates);

    // Were the transaction hashed again, this change would show in each result.
    tx.vout[0].nValue = 1;
    // Input 0 is altered and not input 1, because the v0 digest below signs input 1 and reads that
    // input's own outpoint and sequence from `tx`.
    tx.vin[0].prevout.n = tx.vin[0].nSequence = 0;
    EXPECT_EQ(Ecdsa(WITNESS_V0[1], SigVersion::WITNESS_V0, &txdata, nullptr), WITNESS_V0[1].digest);
    EXPECT_EQ(Schnorr(1, SIGHASH_ALL, SigVersion::TAPROOT), KEY_PATH[1].digest);
    // The cache was filled with type 1 and serves type 0, since both hash the same fields and the
    // type is added last.
    EXPECT_EQ(Ecdsa(LEGACY[0], SigVersion::BASE, nullptr, &midstates), LEGACY[0].digest);

    // A cache entry holds for one script code; with another it must be passed over.
    script_code = Asm("DUP CODESEPARATOR #ac CODESEPARATOR EQUAL");
    EXPECT_EQ(Ecdsa(LEGACY[1], SigVersion::BASE, nullptr, &midstates),
              Ecdsa(LEGACY[1], SigVersion::BASE, nullptr, nullptr));
}

TEST_F(SighashTest, OnlyTheDigestsThatTheWitnessesNeedAreComputed)
{
    const auto ready{[&](std::vector<CTxOut> outputs) {
        PrecomputedTransactionData data;
        data.Init(tx, std::move(outputs));
        return std::pair{data.m_segwit_v0_ready, data.m_taproot_ready};
    }};
    EXPECT_EQ(ready(spent), std::pair(false, false));
    // Without `force`, witnesses and spent scripts decide. Input 2 spends a Taproot output, so its
    // witness asks for Taproot data alone; if the outputs are unknown, v0 is assumed.
    tx.vin[2].scriptWitness.stack = {{1}};
    EXPECT_EQ(ready(spent), std::pair(false, true));
    EXPECT_EQ(ready({}), std::pair(true, false));
    tx.vin[0].scriptWitness.stack = {{1}};
    spent[0].scriptPubKey = Asm("0 #11*32");
    EXPECT_EQ(ready(spent), std::pair(true, true));
}

TEST_F(SighashTest, LocksAreComparedOnlyWithinTheirKind)
{
    const MutableTransactionSignatureChecker checker{&tx, 0, 0, MissingDataBehavior::FAIL};
    const auto absolute{[&](uint32_t lock_time, uint32_t sequence, int64_t required) {
        tx.nLockTime = lock_time;
        tx.vin[0].nSequence = sequence;
        return checker.CheckLockTime(CScriptNum{required});
    }};
    // Values below 500,000,000 are heights and the rest are times; one never satisfies the other.
    // The lock must be reached, so 600,000,001 fails against 600,000,000, and a final sequence
    // switches the lock time off.
    EXPECT_TRUE(absolute(600'000'000, 0, 600'000'000));
    EXPECT_TRUE(absolute(0xffffffff, 0, 500'000'000));
    EXPECT_FALSE(absolute(600'000'000, 0, 600'000'001));
    EXPECT_FALSE(absolute(500'000'000, 0, 499'999'999));
    EXPECT_FALSE(absolute(600'000'000, CTxIn::SEQUENCE_FINAL, 600'000'000));

    const auto relative{[&](uint32_t version, uint32_t sequence, int64_t required) {
        tx.version = version;
        tx.vin[0].nSequence = sequence;
        return checker.CheckSequence(CScriptNum{required});
    }};
    // Bit 22 marks time units, and only it and the low 16 bits are compared: 0x1'0001'000a asks
    // for 10 blocks, and a sequence of 0x0001000a offers 10, too few for 11. Versions below 2 and
    // a set top bit in the sequence rule relative locks out.
    EXPECT_TRUE(relative(2, 0x00400010, 0x00400008));
    EXPECT_TRUE(relative(0xffffffff, 10, 0x1'0001'000a));
    EXPECT_FALSE(relative(2, 0x0001000a, 11));
    EXPECT_FALSE(relative(2, 0x00400010, 8));
    EXPECT_FALSE(relative(1, 10, 10));
    EXPECT_FALSE(relative(2, 0x8000000a, 10));
}

} // namespace
