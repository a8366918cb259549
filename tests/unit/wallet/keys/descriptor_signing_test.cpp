/*
 * Has descriptor managers sign whole transactions, partially signed ones and messages, and checks
 * what they report about it. A test imports a descriptor into the test storage, reads scripts from
 * the manager's cache, wraps them in a transaction with its coins or in a PSBT, and hands that to
 * the same manager or to another one. The data precomputed for a PSBT is made after its inputs
 * carry their spent outputs, because signature hashes can commit to those.
 */
#include "coins/coin.h"
#include "common/chain_selection.h"
#include "common/sign_message.h"
#include "keys/key_io.h"
#include "psbt/psbt.h"
#include "script/sign.h"
#include "script/solver.h"
#include "unit/wallet/keys/key_fixture.h"
#include "wallet/db/records.h"

#include <gtest/gtest.h>

namespace wallet {
namespace {

using keytest::Imported;
using keytest::TestStorage;

class DescriptorSigningTest : public ::testing::Test
{
protected:
    // The chain choice is global to the process. Address texts are encoded and read back under it,
    // so it is made before a test body runs.
    DescriptorSigningTest() { SelectParams(ChainType::REGTEST); }

    // The script at `index`, expanded from cached public keys alone, so it works for a manager
    // without private keys too. Throws when the cache cannot give the index. The first script is
    // enough because the descriptors used here make one per index.
    static CScript Script(DescriptorScriptPubKeyMan& spkm, int32_t index)
    {
        LOCK(spkm.cs_descriptor_manager);
        const WalletDescriptor descriptor{spkm.GetWalletDescriptor()};
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        if (!descriptor.descriptor->ExpandFromCache(index, descriptor.cache, scripts, out))
            throw std::runtime_error{""};
        return scripts.front();
    }

    /// A transaction that spends one output of each script.
    static CMutableTransaction Spending(const std::vector<CScript>& scripts, std::map<COutPoint, Coin>& coins)
    {
        CMutableTransaction tx;
        for (size_t i = 0; i < scripts.size(); ++i) {
            // Scripts 0 and 1 get the txids 1 and 2, so each input has an outpoint of its own. The
            // number is cut to a byte and repeats after 256 scripts, where `try_emplace` would
            // keep the earlier coin.
            const COutPoint outpoint{Txid::FromUint256(uint256{static_cast<uint8_t>(i + 1)}), 0};
            tx.vin.emplace_back(outpoint);
            coins.try_emplace(outpoint, CTxOut{100000, scripts[i]}, 1, false);
        }
        tx.vout.emplace_back(90000, CScript{} << OP_RETURN);
        return tx;
    }

    /// Inputs carry the spent output, and for a script without witness the whole transaction too.
    static PartiallySignedTransaction Psbt(const std::vector<CScript>& scripts)
    {
        CMutableTransaction tx;
        std::vector<CTransactionRef> previous;
        for (const CScript& script : scripts) {
            CMutableTransaction funding;
            // The index counts up with each funding transaction. Without it two equal scripts
            // would give equal transactions, hence one txid and the same outpoint spent twice.
            funding.vin.emplace_back(
                COutPoint{Txid::FromUint256(uint256::ONE), static_cast<uint32_t>(previous.size())});
            funding.vout.emplace_back(100000, script);
            previous.push_back(MakeTransactionRef(funding));
            tx.vin.emplace_back(COutPoint{previous.back()->GetHash(), 0});
        }
        tx.vout.emplace_back(90000, CScript{} << OP_RETURN);
        PartiallySignedTransaction psbt{tx, 2};
        for (size_t i = 0; i < scripts.size(); ++i) {
            std::vector<std::vector<unsigned char>> solutions;
            // sh(wpkh()) solves as a script hash and takes the other branch, which suits it
            // because the script inside is a witness program. A script hash around a script
            // without witness would need the whole transaction as well.
            if (Solver(scripts[i], solutions) == TxoutType::PUBKEYHASH) {
                psbt.inputs[i].non_witness_utxo = previous[i];
            } else {
                psbt.inputs[i].witness_utxo = previous[i]->vout[0];
            }
        }
        return psbt;
    }

    // Managers keep using the storage they were made with, so it has to outlive them; as a member
    // it does, since they are locals of the test bodies.
    TestStorage storage;
};

TEST_F(DescriptorSigningTest, EveryAddressTypeSigns)
{
    for (const std::string text :
         {"pkh($x/44h/1h/0h/0/*)", "sh(wpkh($x/49h/1h/0h/0/*))", "wpkh($x/84h/1h/0h/0/*)", "tr($x/86h/1h/0h/0/*)"}) {
        auto spkm{Imported(storage, text, 5)};
        std::map<COutPoint, Coin> coins;
        // Two indexes in one transaction make the manager find a different key for each input.
        CMutableTransaction tx{Spending({Script(*spkm, 0), Script(*spkm, 3)}, coins)};
        std::map<int, bilingual_str> errors;
        EXPECT_TRUE(spkm->SignTransaction(tx, coins, SIGHASH_DEFAULT, errors)) << text;
        EXPECT_TRUE(errors.empty()) << text;

        PartiallySignedTransaction psbt{Psbt({Script(*spkm, 2)})};
        const auto txdata{PrecomputePSBTData(psbt)};
        int signed_inputs{-1};
        // The result is an optional error, so false means that the fill succeeded.
        EXPECT_FALSE(spkm->FillPSBT(psbt, *txdata, {}, &signed_inputs)) << text;
        EXPECT_EQ(signed_inputs, 1) << text;
        EXPECT_TRUE(PSBTInputSigned(psbt.inputs[0])) << text;
    }
}

TEST_F(DescriptorSigningTest, FillingCountsWhatItSignsOrCouldSign)
{
    auto ours{Imported(storage, "wpkh($x/0/*)", 5)};
    auto theirs{Imported(storage, "wpkh($y/0/*)", 5)};
    PartiallySignedTransaction psbt{Psbt({Script(*ours, 0), Script(*theirs, 0)})};
    // One computation serves all three fills: signing adds data to the inputs but leaves the
    // outpoints, amounts and outputs that are hashed as they were.
    const auto txdata{PrecomputePSBTData(psbt)};

    int counted{-1};
    PSBTFillOptions no_signing;
    no_signing.sign = false;
    EXPECT_FALSE(ours->FillPSBT(psbt, *txdata, no_signing, &counted));
    EXPECT_EQ(counted, 2) << "without signing every input with an output counts";
    EXPECT_FALSE(PSBTInputSigned(psbt.inputs[0]));
    EXPECT_EQ(psbt.inputs[0].hd_keypaths.size(), 1u);

    EXPECT_FALSE(ours->FillPSBT(psbt, *txdata, {}, &counted));
    // The count is set anew by each call, not added to: after the 2 above, a running total would
    // give 3.
    EXPECT_EQ(counted, 1);
    EXPECT_TRUE(PSBTInputSigned(psbt.inputs[0]));
    EXPECT_FALSE(PSBTInputSigned(psbt.inputs[1]));

    EXPECT_FALSE(theirs->FillPSBT(psbt, *txdata, {}, &counted));
    EXPECT_EQ(counted, 1) << "the input signed before is not counted again";
}

TEST_F(DescriptorSigningTest, AKeyNamedByTheInputSignsAScriptOfAnotherManager)
{
    auto segwit{Imported(storage, "wpkh($x/0/*)", 5)};
    auto legacy{Imported(storage, "pkh($x/0/*)", 5)};
    PartiallySignedTransaction psbt{Psbt({Script(*segwit, 1)})};
    const auto txdata{PrecomputePSBTData(psbt)};
    PSBTFillOptions no_signing;
    no_signing.sign = false;
    // This fill adds no signature, but it writes the public key and its path into the input, which
    // is all the next manager has to go by.
    ASSERT_FALSE(segwit->FillPSBT(psbt, *txdata, no_signing, nullptr));
    ASSERT_FALSE(psbt.inputs[0].hd_keypaths.empty());

    int counted{-1};
    // Both descriptors derive the same key at index 1, but this manager's script for it is the pkh
    // one. It does not own the input's script and can sign only through the public key named
    // there.
    EXPECT_FALSE(legacy->FillPSBT(psbt, *txdata, {}, &counted));
    EXPECT_TRUE(PSBTInputSigned(psbt.inputs[0]));
    EXPECT_EQ(counted, 1);
}

TEST_F(DescriptorSigningTest, AnInputOutsideItsPreviousTransactionIsAnError)
{
    auto spkm{Imported(storage, "wpkh($x/0/*)", 5)};
    std::map<COutPoint, Coin> coins;
    CMutableTransaction previous{Spending({Script(*spkm, 0)}, coins)};
    PartiallySignedTransaction psbt{Psbt({Script(*spkm, 0)})};
    psbt.inputs[0].witness_utxo = CTxOut{};
    psbt.inputs[0].non_witness_utxo = MakeTransactionRef(previous);
    // The previous transaction has a single output, at index 0, so 5 points past its end. The
    // witness output was emptied above so that it cannot answer in its place.
    psbt.inputs[0].previous_vout = 5;
    const PrecomputedTransactionData txdata;
    EXPECT_EQ(spkm->FillPSBT(psbt, txdata, {}, nullptr), common::PSBTError::MISSING_INPUTS);
}

TEST_F(DescriptorSigningTest, MessagesAndMetadataNeedTheManagersOwnKeys)
{
    auto spkm{Imported(storage, "pkh([deadbeef/44h]$x/0/*)", 5)};
    CTxDestination dest;
    ASSERT_TRUE(ExtractDestination(Script(*spkm, 2), dest));
    const PKHash pkhash{std::get<PKHash>(dest)};
    std::string signature;
    EXPECT_EQ(spkm->SignMessage("hello", pkhash, signature), SigningResult::OK);
    EXPECT_EQ(MessageVerify(EncodeDestination(dest), signature, "hello"), MessageVerificationResult::OK);

    const auto metadata{spkm->GetMetadata(dest)};
    ASSERT_TRUE(metadata);
    EXPECT_TRUE(metadata->has_key_origin);
    EXPECT_EQ(HexStr(metadata->key_origin.fingerprint), "deadbeef");
    // The origin's 44h, the descriptor's 0 and the index 2.
    EXPECT_EQ(metadata->key_origin.path.size(), 3u);
    EXPECT_FALSE(spkm->GetMetadata(PKHash{SmallKey(9).GetPubKey()}));

    // A storage of its own keeps the flag away from the manager above, and the flag is set before
    // the import that depends on it.
    TestStorage watch_only;
    watch_only.flags |= WALLET_FLAG_DISABLE_PRIVATE_KEYS;
    auto public_only{Imported(watch_only, "pkh($X/0/*)", 5)};
    ASSERT_TRUE(ExtractDestination(Script(*public_only, 2), dest));
    EXPECT_EQ(public_only->SignMessage("hello", std::get<PKHash>(dest), signature),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
    // A key the manager has never seen gets the same answer as its own address without a private
    // key, so the result does not tell the two cases apart.
    EXPECT_EQ(public_only->SignMessage("hello", PKHash{SmallKey(9).GetPubKey()}, signature),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
}

} // namespace
} // namespace wallet
