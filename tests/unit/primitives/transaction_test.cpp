/*
 * Checks how transactions are read, written, hashed, measured and printed. The hex constants are
 * joined into one transaction in two forms, BASIC without witnesses and EXTENDED with them, and
 * Decode reads either. For hashing, Draft builds transactions with fields of chosen length, and
 * HashesAndSerializations sets the hashes a transaction reports beside those of its complete
 * serialized bytes.
 */
#include "primitives/transaction.h"

#include "consensus/weight.h"
#include "crypto/hash.h"
#include "unit/support/serialization.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace {
const std::string VERSION{"02000000"};
const std::string INPUTS{"02" + std::string(64, 'a') +
                         "01000000"
                         "0151"
                         "feffffff" +
                         std::string(64, 'b') +
                         "00000000"
                         "00"
                         "ffffffff"};
const std::string OUTPUTS{"01"
                          "01e1f50500000000"
                          "026a00"};
// There is one stack per input and no count of stacks: none of the first input's stack is filled,
// while the second holds an empty item and abcd.
const std::string WITNESSES{"00"
                            "02"
                            "00"
                            "02abcd"};
const std::string LOCK_TIME{"07000000"};
// The version takes 4 bytes, the inputs 1 + 42 + 41, the outputs 12 and the lock time 4, which
// makes 104.
const std::string BASIC{VERSION + INPUTS + OUTPUTS + LOCK_TIME};
// The marker and flag add 2 bytes and the stacks 6, which makes 112.
const std::string EXTENDED{VERSION + "0001" + INPUTS + OUTPUTS + WITNESSES + LOCK_TIME};

CTransactionRef Decode(const std::string& hex, const TxSerParams& params = WITH_WITNESS)
{
    CTransactionRef tx;
    ReadFromHex(hex, params(tx));
    return tx;
}

TEST(Transaction, RoundTripsInBothFormsWithMatchingSizesAndHashes)
{
    const CTransactionRef tx{Decode(EXTENDED)};
    EXPECT_EQ(SerializedHex(WITH_WITNESS(tx)), EXTENDED);
    EXPECT_EQ(SerializedHex(WITHOUT_WITNESS(tx)), BASIC);
    EXPECT_EQ(tx->ComputeTotalSize(), 112U);
    EXPECT_EQ(tx->ComputeStrippedSize(), 104U);
    EXPECT_EQ(GetTransactionWeight(*tx), 3 * 104 + 112);
    EXPECT_EQ(tx->GetHash().ToUint256(), Hash(ParseHex(BASIC)));
    EXPECT_EQ(tx->GetWitnessHash().ToUint256(), Hash(ParseHex(EXTENDED)));
    EXPECT_EQ(CMutableTransaction{*tx}.GetHash(), tx->GetHash());

    // A transaction without witnesses is written in the basic form even when witnesses are
    // allowed, so both of its hashes cover the same bytes.
    const CTransactionRef stripped{Decode(BASIC)};
    EXPECT_EQ(SerializedHex(WITH_WITNESS(stripped)), BASIC);
    EXPECT_EQ(stripped->GetWitnessHash().ToUint256(), tx->GetHash().ToUint256());
}

/// A transaction of one input, with `witness` as its stack, and one output for each of `script_lengths`.
CMutableTransaction Draft(std::vector<std::vector<unsigned char>> witness, std::initializer_list<size_t> script_lengths)
{
    CMutableTransaction draft;
    draft.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::ONE), 3});
    draft.vin.back().scriptWitness.stack = std::move(witness);
    for (const size_t length : script_lengths) {
        // The parentheses choose the constructor that takes a count and a value; braces would mean
        // a list of two bytes.
        const std::vector<unsigned char> script(length, OP_RETURN);
        draft.vout.emplace_back(COIN, CScript{script.begin(), script.end()});
    }
    return draft;
}

/// The txid and the witness hash of `tx`, beside the hashes of its two serializations, which they must equal.
std::pair<std::pair<uint256, uint256>, std::pair<uint256, uint256>> HashesAndSerializations(const CTransaction& tx)
{
    // The bytes are gathered first and hashed as a whole, so the result does not depend on how the
    // transaction feeds its fields to the hasher.
    DataStream basic;
    basic << WITHOUT_WITNESS(tx);
    DataStream extended;
    extended << WITH_WITNESS(tx);
    return {{tx.GetHash().ToUint256(), tx.GetWitnessHash().ToUint256()}, {Hash(basic), Hash(extended)}};
}

TEST(Transaction, HashesLongFieldsAsWellAsShortOnes)
{
    // Fields from nothing to many blocks of the hasher long, their ends falling at different places of a block.
    for (const size_t length : {0UL, 900UL, 1000UL, 1015UL, 1016UL, 1017UL, 2048UL, 5000UL}) {
        // The long field is both a witness item and an output script, because the txid covers the
        // script alone while the witness hash covers both.
        const CMutableTransaction draft{Draft({std::vector<unsigned char>(length, 0x5a), {0x01}}, {length})};
        const CTransaction tx{draft};
        const auto [hashes, expected]{HashesAndSerializations(tx)};
        EXPECT_EQ(hashes, expected) << length;
        EXPECT_EQ(draft.GetHash(), tx.GetHash()) << length;
    }
}

TEST(Transaction, HashesFieldsEndingAtEveryPlaceOfABlock)
{
    // The first output's script shifts everything after it by one byte per round, so that each of the later fields,
    // from a single byte to a few hundred, in turn stops short of the end of the hasher's block, ends on it and runs
    // past it.
    for (size_t shift{0}; shift < 1100; ++shift) {
        // From 253 bytes on, the script's length prefix takes three bytes instead of one, so that
        // round moves the later fields by three.
        const CTransaction tx{
            Draft({std::vector<unsigned char>(33, 0x02), std::vector<unsigned char>(72, 0x30)}, {shift, 600})};
        const auto [hashes, expected]{HashesAndSerializations(tx)};
        ASSERT_EQ(hashes, expected) << shift;
    }
}

TEST(Transaction, RefusesFlagsThatAreUnknownOrUnneeded)
{
    // The witness bit is handled before the unknown ones. Flag 3 with two empty stacks therefore
    // fails as superfluous, and with real stacks it gets as far as the unknown bit 2. With no
    // inputs there are no stacks to read, so flag 1 is superfluous there too.
    for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
             {"0001" + INPUTS + OUTPUTS + "0000", "Superfluous witness record"},
             {"0001"
              "00" +
                  OUTPUTS,
              "Superfluous witness record"},
             {"0003" + INPUTS + OUTPUTS + "0000", "Superfluous witness record"},
             {"0003" + INPUTS + OUTPUTS + WITNESSES, "Unknown transaction optional data"},
             {"0002" + INPUTS + OUTPUTS, "Unknown transaction optional data"}}) {
        const std::string hex{VERSION + body + LOCK_TIME};
        EXPECT_THAT([&] { Decode(hex); }, FailsWith(error));
    }
    // No inputs followed by a zero flag means an empty transaction, not an extended one.
    EXPECT_EQ(Decode(VERSION + "0000" + LOCK_TIME)->nLockTime, 7U);
    // With witnesses disallowed, the 00 is a count of no inputs and the 01 after it a count of
    // outputs; otherwise the two would be read as marker and flag.
    EXPECT_EQ(Decode(VERSION + "00" + OUTPUTS + LOCK_TIME, WITHOUT_WITNESS)->vout.size(), 1U);
}

TEST(Transaction, SumsOutputsOnlyWithinTheMoneyRange)
{
    CMutableTransaction tx;
    // This amount is the upper limit itself, so one more unit in a second output makes the sum
    // fail though both outputs are in range.
    tx.vout.emplace_back(1'510'000'000'000'000, CScript{});
    EXPECT_EQ(CTransaction{tx}.GetValueOut(), 1'510'000'000'000'000);
    tx.vout.emplace_back(1, CScript{});
    EXPECT_THROW(CTransaction{tx}.GetValueOut(), std::runtime_error);
    // The sum would be back in range, but a negative output is refused by itself.
    tx.vout.back().nValue = -1;
    EXPECT_THROW(CTransaction{tx}.GetValueOut(), std::runtime_error);
}

TEST(Transaction, DescribesItself)
{
    const CTransactionRef tx{Decode(EXTENDED)};
    // The final sequence of the second input is left out of the text, and a stack without items
    // prints differently from one that starts with an empty item.
    EXPECT_THAT(tx->ToString(),
                testing::EndsWith("ver=2, vin.size=2, vout.size=1, nLockTime=7)\n"
                                  "    CTxIn(COutPoint(aaaaaaaaaa, 1), scriptSig=51, nSequence=4294967294)\n"
                                  "    CTxIn(COutPoint(bbbbbbbbbb, 0), scriptSig=)\n"
                                  "    CScriptWitness()\n"
                                  "    CScriptWitness(, abcd)\n"
                                  "    CTxOut(nValue=1.00000001, scriptPubKey=6a00)\n"));
}
} // namespace
