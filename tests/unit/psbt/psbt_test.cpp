/*
 * Takes partially signed transactions through updating, signing, combining, finalizing and
 * extracting, and checks how their bytes are read and written. Spending makes the record, Sign
 * works on its first input, and HandOver passes it through base64 between participants, so that
 * whatever is not serialized is lost on the way. ExpectExtractsAValidSpend ends a flow by running
 * the script interpreter on the extracted transaction. The parsing tests build records from hex
 * pieces instead, where the order of the pieces decides which map a record falls into.
 */
#include "psbt/psbt.h"

#include "script/interpreter.h"
#include "unit/support/descriptors.h"
#include "unit/support/hex_script.h"
#include "unit/support/psbt_spending.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using common::PSBTError;
using PSBT = PartiallySignedTransaction;

// After the magic come records of key length, key, value length and value, and a zero in place of
// a key length ends the map. In 01003c the key is the single byte 00 and the value has 0x3c = 60
// bytes: 4 + 1 + 41 + 1 + 9 + 4.
const std::string MAGIC{"70737174ff"};
/// The global map of version 0 around a transaction with one input and one output, without its separator.
const std::string GLOBALS_V0{MAGIC + "01003c" + "02000000" + "01" + Repeat("11", 32) + "00000000" + "00" + "ffffffff" +
                             "01" + "0100000000000000" + "00" + "00000000"};
/// The same in version 2, and the records that its input and output must have.
const std::string GLOBALS_V2{MAGIC + "01020402000000" + "01040101" + "01050101" + "01fb0402000000"};
const std::string OUTPOINT{"010e20" + Repeat("11", 32) + "010f0400000000"};
// The std::string is needed because two string literals cannot be joined with a plus sign.
const std::string PAYMENT{"0103080100000000000000" + std::string{"010400"}};

// WithKeys puts key bytes in place of names such as $A (33 bytes) and $a (32 bytes), which the
// length bytes in the hex must allow for: 2202$A has a key of 0x22 = 34 bytes, the type and the
// public key.
util::Result<PSBT> FromHex(const std::string& hex)
{
    return ParsePsbtBytes(ParseHex<std::byte>(WithKeys(hex)));
}

/// The record as the next participant receives it.
PSBT HandOver(const PSBT& psbt)
{
    return ParsePsbtFromBase64(EncodePsbtBase64(psbt)).value();
}

/// A record that spends an output of `script` and pays back to it.
PSBT Spending(const CScript& script, uint32_t version)
{
    return SpendingPsbt(script, version);
}

// By default the signatures stay partial, so that the record can still be handed on and combined.
// The transaction data is computed anew on each call because the record may have changed since the
// last.
std::optional<PSBTError> Sign(PSBT& psbt, const SigningProvider& provider,
                              const PSBTFillOptions& options = {.finalize = false})
{
    const auto txdata{PrecomputePSBTData(psbt)};
    return SignPSBTInput(provider, psbt, 0, &txdata.value(), options);
}

// The provider knows one private key and no scripts or key origins, so a signer has to find those
// in the record.
FlatSigningProvider Holder(uint8_t number)
{
    FlatSigningProvider provider;
    provider.m_keys.emplace(SmallKey(number).GetPubKey().GetID(), SmallKey(number));
    return provider;
}

// The record is taken by value, so finalizing it leaves the caller's copy as it was. The script of
// output 0 serves as the spent script because Spending pays back to the script it spends.
void ExpectExtractsAValidSpend(PSBT psbt)
{
    const PrecomputedTransactionData txdata{PrecomputePSBTData(psbt).value()};
    CMutableTransaction tx;
    ASSERT_TRUE(FinalizeAndExtractPSBT(psbt, tx));
    // With FAIL, a signature check that lacks precomputed data counts as failed.
    const MutableTransactionSignatureChecker checker{&tx, 0, COIN, txdata, MissingDataBehavior::FAIL};
    EXPECT_TRUE(VerifyScript(tx.vin[0].scriptSig, psbt.outputs[0].script, &tx.vin[0].scriptWitness,
                             STANDARD_VERIFY_FLAG_SET, checker));
    EXPECT_TRUE(PSBTInputSignedAndVerified(HandOver(psbt), 0, &txdata));
}

TEST(PSBT, TwoSignersCompleteASpendInBothVersions)
{
    for (const uint32_t version : {0, 2}) {
        for (const char* text : {"sh(multi(2,$A,$B,$C))", "sh(wsh(multi(2,$A,$B,$C)))",
                                 "tr($b,{multi_a(2,$a,$b,$c),and_v(v:pk($a),older(9))})"}) {
            SCOPED_TRACE(text);
            const ExpandedDescriptor wallet{text};
            PSBT updated{Spending(wallet.scripts[0], version)};
            // The wallet cannot complete the input, but this call adds the scripts and key origins
            // that the signers below depend on.
            EXPECT_EQ(Sign(updated, wallet.provider), PSBTError::INCOMPLETE);
            FillPSBTOutputData(wallet.provider, updated, 0);
            // The entries are counted per key: the taproot descriptor names $a and $b twice and
            // still gives three.
            EXPECT_EQ(updated.outputs[0].hd_keypaths.size() + updated.outputs[0].taproot_hd_keypaths.size(), 3U);
            EXPECT_EQ(HandOver(updated).outputs, updated.outputs);

            std::vector<PSBT> signed_copies;
            // Both signers start from the same updated record and neither sees the other's
            // signature. One signature is not enough to finalize, so the spend works only if
            // combining keeps both.
            for (const uint8_t signer : {1, 3}) {
                PSBT copy{HandOver(updated)};
                EXPECT_EQ(Sign(copy, Holder(signer)), PSBTError::INCOMPLETE);
                EXPECT_FALSE(FinalizePSBT(copy));
                signed_copies.push_back(HandOver(copy));
            }
            ExpectExtractsAValidSpend(HandOver(CombinePSBTs(signed_copies).value()));
        }
    }
}

TEST(PSBT, MuSigTakesTwoRounds)
{
    const ExpandedDescriptor wallet{"tr(musig($A,$B))"};
    PSBT psbt{Spending(wallet.scripts[0], 2)};
    Sign(psbt, wallet.provider);
    // Secret nonces stay outside the record, in one map per signer. The provider is made anew each
    // round, so the map has to outlive it for the second round to find the nonce of the first.
    std::map<uint256, MuSig2SecNonce> nonces[2];
    // In the first round each signer adds a public nonce. A partial signature needs the nonces of
    // both, so it has to wait for the second.
    for (const uint8_t signer : {1, 2, 1, 2}) {
        FlatSigningProvider provider{Holder(signer)};
        provider.m_musig2_secnonces = &nonces[signer - 1];
        Sign(psbt, provider);
        psbt = HandOver(psbt);
    }
    ExpectExtractsAValidSpend(psbt);
}

TEST(PSBT, FinalScriptsThatFailAreNotComplete)
{
    const ExpandedDescriptor wallet{"pkh($W)"};
    PSBT psbt{Spending(wallet.scripts[0], 0)};
    // OP_1 alone cannot satisfy a key-hash script. The final script must be verified, as its mere
    // presence does not make the input complete.
    psbt.inputs[0].final_script_sig = CScript{} << OP_1;
    EXPECT_EQ(Sign(psbt, wallet.provider), PSBTError::INCOMPLETE);
    EXPECT_FALSE(FinalizePSBT(psbt));
}

TEST(PSBT, SigningRespectsHashTypesAndNeedsProofOfTheAmount)
{
    const ExpandedDescriptor wallet{"tr($W)"};
    PSBT psbt{Spending(wallet.scripts[0], 2)};
    EXPECT_EQ(Sign(psbt, wallet.provider, {.sighash_type = SIGHASH_ALL, .finalize = false}), std::nullopt);
    // The signature already in the record was made with SIGHASH_ALL, which a call that names no
    // hash type does not accept.
    EXPECT_EQ(Sign(psbt, wallet.provider), PSBTError::SIGHASH_MISMATCH);
    // A taproot signature commits to the amounts spent, so the whole previous transaction can go
    // and the spend still verifies.
    DropRedundantNonWitnessUtxos(psbt);
    EXPECT_FALSE(psbt.inputs[0].non_witness_utxo);
    ExpectExtractsAValidSpend(HandOver(psbt));

    const ExpandedDescriptor legacy{"pkh($W)"};
    psbt = Spending(legacy.scripts[0], 0);
    // A legacy signature does not commit to the amount. With no output data the input counts as
    // missing; with a bare witness_utxo the amount is stated but not proved, so nothing is signed.
    psbt.inputs[0].non_witness_utxo.reset();
    EXPECT_EQ(Sign(psbt, legacy.provider), PSBTError::MISSING_INPUTS);
    psbt.inputs[0].witness_utxo = {COIN, legacy.scripts[0]};
    EXPECT_EQ(Sign(psbt, legacy.provider), PSBTError::INCOMPLETE);
    EXPECT_FALSE(psbt.inputs[0].HasAnySignature());
}

TEST(PSBT, SingleWithoutAMatchingOutputSignsNothing)
{
    const ExpandedDescriptor wallet{"pkh($W)"};
    PSBT psbt{Spending(wallet.scripts[0], 0)};
    // The second input spends output 1 of the funding transaction, which needs a second output for
    // that. Adding it changes the txid, so both inputs have to be pointed at the new transaction.
    psbt.inputs.push_back(psbt.inputs[0]);
    psbt.inputs[1].previous_vout = 1;
    const auto funding{psbt.inputs[0].non_witness_utxo};
    CMutableTransaction richer{*funding};
    richer.vout.push_back(richer.vout[0]);
    for (PSBTInput& input : psbt.inputs) {
        input.previous_txid = richer.GetHash();
        input.non_witness_utxo = MakeTransactionRef(richer);
    }
    const auto txdata{PrecomputePSBTData(psbt)};
    // The first value is converted because the list needs a single type, and the combined flags
    // are an integer rather than the enumerator.
    for (const int32_t hash_type : {int32_t{SIGHASH_SINGLE}, SIGHASH_SINGLE | SIGHASH_ANYONECANPAY}) {
        PSBT copy{psbt};
        const PSBTFillOptions options{.sighash_type = hash_type};
        EXPECT_EQ(SignPSBTInput(wallet.provider, copy, 0, &*txdata, options), std::nullopt);
        // The record has one output, so input 1 has no counterpart. The legacy hash for that case
        // is the constant 1, and a signature over it would not be bound to this transaction.
        EXPECT_EQ(SignPSBTInput(wallet.provider, copy, 1, &*txdata, options), PSBTError::INCOMPLETE);
        EXPECT_FALSE(copy.inputs[1].HasAnySignature());
        EXPECT_EQ(copy.inputs[1].hd_keypaths.size(), 1U) << "what is public is still filled in";
    }
}

TEST(PSBT, Version2GrowsOnlyWithinItsFlagsAndLockTime)
{
    const auto input = [](uint32_t vout, std::optional<uint32_t> time, std::optional<uint32_t> height) {
        PSBTInput made{2, Txid{}, vout};
        made.time_locktime = time;
        made.height_locktime = height;
        return made;
    };
    PSBT psbt{CMutableTransaction{}, 2};
    // A new record carries no permission to add anything. Bit 0 of tx_modifiable then allows
    // inputs, while outputs still need bit 1.
    EXPECT_FALSE(psbt.AddInput(input(0, {}, {})));
    psbt.tx_modifiable = 0b001;
    EXPECT_FALSE(psbt.AddOutput({2, COIN, {}}));
    EXPECT_TRUE(psbt.AddInput(input(0, 600'000'000, 10)));
    // The first input offers both kinds of lock, and height wins when each input allows it.
    EXPECT_EQ(psbt.ResolveLockTime(), 10U);
    // The outpoint is already in the record.
    EXPECT_FALSE(psbt.AddInput(input(0, {}, {})));
    // This input has a time lock alone, so the record turns to time and takes the larger of
    // 600,000,000 and 500,000,000. An input with just a height then has no kind in common with it.
    EXPECT_TRUE(psbt.AddInput(input(1, 500'000'000, {})));
    EXPECT_EQ(psbt.ResolveLockTime(), 600'000'000U);
    EXPECT_FALSE(psbt.AddInput(input(2, {}, 10)));
    // Once a signature exists the lock time must not move: 600,000,001 would raise it, 600,000,000
    // leaves it alone.
    psbt.inputs[0].taproot_key_path_sig.resize(64);
    EXPECT_FALSE(psbt.AddInput(input(2, 600'000'001, {})));
    EXPECT_TRUE(psbt.AddInput(input(2, 600'000'000, {})));

    PSBT other{psbt};
    other.tx_modifiable = 0b110;
    other.inputs[0].sequence = 5;
    ASSERT_TRUE(psbt.Merge(other));
    // The two permissions survive if both sides grant them, 01 and 10 giving 00, while bit 2 is
    // kept if either side has it.
    EXPECT_EQ(psbt.tx_modifiable, 0b100);
    EXPECT_EQ(psbt.inputs[0].sequence, 5U);
    // The outpoint is part of what identifies the transaction, so the two records no longer belong
    // together.
    other.inputs[0].previous_vout = 9;
    EXPECT_FALSE(psbt.Merge(other));
}

TEST(PSBT, ForeignRecordsSurviveReadingAndMerging)
{
    // The first record's key has five bytes: type fc, an identifier of length 1 (aa), subtype 07
    // and key data bb. The second has the unknown type f0. The closing 00 ends whichever map the
    // text is put in.
    const std::string foreign{"05fc01aa07bb01cc" + std::string{"02f00102dddd"} + "00"};
    const std::string preimage{"210b" + Repeat("22", 32) + "01ee"};
    const std::pair<std::string, std::string> cases[]{
        {GLOBALS_V0 + "000000", GLOBALS_V0 + foreign + preimage + foreign + foreign},
        {GLOBALS_V2 + "00" + OUTPOINT + "00" + PAYMENT + "00",
         GLOBALS_V2 + foreign + preimage + OUTPOINT + foreign + PAYMENT + foreign},
    };
    for (const auto& [plain, full] : cases) {
        PSBT psbt{FromHex(plain).value()};
        ASSERT_TRUE(psbt.Merge(FromHex(full).value()));
        EXPECT_EQ(psbt.proprietary.begin()->subtype, 7U);
        // The result must match byte for byte, so each full case has to list its records in the
        // order the writer uses, with foreign ones last in their map.
        EXPECT_EQ(HexStr(DataStream{} << psbt), full);
    }
}

TEST(PSBT, GlobalExtendedKeysKeepTheOriginTheyCameWithFirst)
{
    // The value is a fingerprint followed by path steps of four bytes, little-endian: 2c000080 is
    // step 44, hardened. The other origin is a fingerprint with no steps.
    const std::string origin{"08deadbeef2c000080"};
    const std::string other_origin{"0401020304"};
    const auto xpub = [](const char* key) { return "4f010a0b0c0d01112233448000002c" + Repeat("33", 32) + key; };
    PSBT psbt{FromHex(GLOBALS_V0 + xpub("$A") + origin + "000000").value()};
    ASSERT_TRUE(
        psbt.Merge(FromHex(GLOBALS_V0 + xpub("$A") + other_origin + xpub("$B") + other_origin + "000000").value()));
    // Records are written sorted by origin, so $B under 01020304 comes before $A under deadbeef.
    // The second origin given for $A is dropped.
    EXPECT_EQ(HexStr(DataStream{} << psbt),
              WithKeys(GLOBALS_V0 + xpub("$B") + other_origin + xpub("$A") + origin + "000000"));
    EXPECT_THAT(ResultErrorText(FromHex(GLOBALS_V0 + xpub("05$a"))).untranslated,
                testing::StartsWith("Invalid pubkey"));
}

TEST(PSBT, MalformedInputGivesItsMessage)
{
    // The added 00 closes the global map, so what follows is read as the input's; one more 00
    // moves on to the output's.
    const std::string input{GLOBALS_V0 + "00"};
    const std::string output{input + "00"};
    // Each hex breaks one rule at the point where parsing should stop. A musig2 value of 0x22 = 34
    // bytes is one more than a single key of 33. A tree with one leaf at depth 1 lacks that leaf's
    // sibling, and 0x81 is depth 129, one past the limit of 128. A path of 3 bytes is not a whole
    // number of four-byte parts.
    const std::pair<std::string, const char*> cases[]{
        {"70737174fe", "Invalid PSQT magic bytes"},
        {MAGIC, "Separator is missing at the end of the global map"},
        {MAGIC + "00", "No unsigned transaction was provided"},
        {MAGIC + "01fb040100000000", "There is no PSQT version 1"},
        {MAGIC + "01fb0403000000", "Unsupported version number"},
        {MAGIC + "01fb040200000000", "PSQT_GLOBAL_TX_VERSION is required in PSQTv2"},
        {MAGIC + "0102050200000000", "Size of value was not the stated size"},
        {MAGIC + "020200", "Size of key was not 1 for the type Global Transaction Version"},
        {GLOBALS_V0 + "0106010000", "PSQT_GLOBAL_TX_MODIFIABLE is not allowed in PSQTv0"},
        {GLOBALS_V2 + "0102", "Duplicate Key, global key \"02\" already provided"},
        {GLOBALS_V2 + "0000", "Previous TXID is required in PSQTv2"},
        {GLOBALS_V2 + "0001120400000000", "Required height based locktime is invalid (0)"},
        {input, "Inputs provided does not match the number of inputs in transaction."},
        {input + "0110", "Sequence is not allowed in PSQTv0"},
        {input + "01000a0200000000000000000000", "Non-witness UTXO does not match outpoint hash"},
        {input + "2202$A00", "Signature is not a valid encoding"},
        {input + "2206$A03000000", "Invalid length for HD key path"},
        {input + "01130100", "Input Taproot key path signature is shorter than 64 bytes"},
        {input + "2116$a0101$a", "Input Taproot ZQP32 keypath has an invalid length"},
        {input + "221a$A22$B00", "Input musig2 participants pubkeys value size is not a multiple of 33"},
        {input + "431b$A04$b", "musig2 aggregate pubkey is invalid"},
        {output + "01060301c00000", "Output Taproot tree is malformed"},
        {output + "01060381c00000", "Output Taproot tree has as leaf greater than Taproot maximum depth"},
        {output + "0000", "extra data after PSQT"},
    };
    for (const auto& [hex, message] : cases)
        EXPECT_THAT(ResultErrorText(FromHex(hex)).untranslated, testing::StartsWith(message));
    EXPECT_EQ(ResultErrorText(ParsePsbtFromBase64("abc")).untranslated, "invalid base64");
}

} // namespace
