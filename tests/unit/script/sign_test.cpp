/*
 * Puts made-up coins into one transaction, signs its inputs and runs the script interpreter over
 * the outcome. Script helpers enter keys, scripts and taproot trees in `watcher` while they build
 * an output; `Holding` copies that provider and adds private keys, so outputs have to be built
 * first. `Spend` keeps `tx.vin`, `spent` and `coins` in step. `SignAll` then signs the whole
 * transaction, while `Produce` works on input 0 and leaves its `SignatureData` open to inspection.
 * The MuSig2 tests carry one `SignatureData` through several passes, since nonces, partial
 * signatures and the final signature come in separate rounds.
 */
#include "script/sign.h"

#include "coins/coin.h"
#include "crypto/hash.h"
#include "keys/ext_key.h"
#include "script/interpreter.h"
#include "script/solver.h"
#include "unit/script/script_builders.h"
#include "util/key_path.h"
#include "util/translation.h"

#include <gtest/gtest.h>

namespace {

constexpr CAmount AMOUNT{50'000};

/// A transaction that spends one coin for each call of `Spend`, and a provider that knows scripts and public keys.
class SignTest : public testing::Test
{
protected:
    SignTest() { tx.vout.emplace_back(AMOUNT / 2, Asm("1")); }

    CPubKey Pub(uint8_t seed)
    {
        const CPubKey pubkey{KeyFromSeed(seed).GetPubKey()};
        return watcher.m_pubkeys[pubkey.GetID()] = pubkey;
    }

    XOnlyPubKey XOnly(uint8_t seed) { return XOnlyPubKey{Pub(seed)}; }

    FlatSigningProvider Holding(std::initializer_list<uint8_t> seeds)
    {
        // A snapshot: scripts and trees built after this call are unknown to the returned signer,
        // as `Pub` and the other helpers add to `watcher` alone.
        FlatSigningProvider signer{watcher};
        for (const uint8_t seed : seeds) {
            signer.m_keys[Pub(seed).GetID()] = KeyFromSeed(seed);
        }
        return signer;
    }

    template <typename Destination>
    CScript Wrap(const CScript& script)
    {
        // One entry serves both wrappers: the id is RIPEMD160 over SHA256 of the script, and a
        // witness v0 program is that same SHA256. `Sh(Wsh(x))` makes two entries, `x` and the
        // witness program that acts as redeem script.
        watcher.m_scripts[CScriptID{script}] = script;
        return GetScriptForDestination(Destination{script});
    }

    CScript Sh(const CScript& script) { return Wrap<ScriptHash>(script); }
    CScript Wsh(const CScript& script) { return Wrap<WitnessV0ScriptHash>(script); }
    CScript Pkh(uint8_t seed) { return GetScriptForDestination(PKHash{Pub(seed)}); }
    CScript Wpkh(uint8_t seed) { return GetScriptForDestination(WitnessV0KeyHash{Pub(seed)}); }
    CScript TwoOfThree() { return GetScriptForMultisig(2, {Pub(1), Pub(2), Pub(3)}); }
    CScript KeyLeaf(uint8_t seed) { return Asm(Push(XOnly(seed)) + "CHECKSIG"); }

    CScript Tr(const XOnlyPubKey& internal_key, const std::vector<std::pair<int, CScript>>& leaves = {})
    {
        TaprootBuilder builder;
        for (const auto& [depth, script] : leaves) {
            builder.Add(depth, script, TAPROOT_LEAF_TAPSCRIPT);
        }
        builder.Finalize(internal_key);
        // The output key is a tweak of the internal key, so a signer needs this tree to get back
        // to the internal key, the merkle root and the leaves.
        watcher.m_taproot_trees[builder.GetOutput()] = builder;
        return GetScriptForDestination(builder.GetOutput());
    }

    void Spend(const CScript& script, CAmount amount = AMOUNT)
    {
        // The size is read before the new input exists, so outpoints count 0, 1, 2 under one txid.
        // After `SpendOnly` the count restarts and the old coin 0 is overwritten.
        tx.vin.emplace_back(Txid::FromUint256(uint256::ONE), tx.vin.size(), CScript{}, /*sequence=*/10);
        spent.emplace_back(amount, script);
        coins[tx.vin.back().prevout] = Coin{spent.back(), /*height=*/1, /*is_coinbase=*/false};
    }

    void SpendOnly(const CScript& script)
    {
        tx.vin.clear();
        spent.clear();
        Spend(script);
    }

    bool SignAll(const SigningProvider& signer, int32_t hash_type = SIGHASH_DEFAULT)
    {
        return SignTransaction(tx, signer, coins, hash_type, errors);
    }

    /// One pass over the first input.
    bool Produce(const SigningProvider& signer, SignatureData& sigdata, int32_t hash_type = SIGHASH_DEFAULT)
    {
        PrecomputedTransactionData txdata;
        // `force` asks for the shared hashes although unsigned inputs have no witness to show that
        // they are needed. `std::vector{spent}` copies the vector and does not nest it.
        txdata.Init(tx, std::vector{spent}, /*force=*/true);
        const MutableTransactionSignatureCreator creator{tx, 0, spent[0].nValue, &txdata, hash_type};
        const bool complete{ProduceSignature(signer, creator, spent[0].scriptPubKey, sigdata)};
        UpdateInput(tx.vin[0], sigdata);
        return complete;
    }

    /// The verdict of a node that receives the transaction.
    ScriptError_t Verify(uint32_t index = 0) const
    {
        // Built anew in each call, so an edit of `tx` after signing changes the hashes that the
        // signatures are checked against.
        const CTransaction final_tx{tx};
        PrecomputedTransactionData txdata;
        txdata.Init(final_tx, std::vector{spent});
        const TransactionSignatureChecker checker{&final_tx, index, spent[index].nValue, txdata,
                                                  MissingDataBehavior::ASSERT_FAIL};
        ScriptError_t error;
        VerifyScript(tx.vin[index].scriptSig, spent[index].scriptPubKey, &tx.vin[index].scriptWitness,
                     STANDARD_VERIFY_FLAG_SET, checker, &error);
        return error;
    }

    ScriptStack& Witness() { return tx.vin[0].scriptWitness.stack; }

    FlatSigningProvider watcher;
    CMutableTransaction tx;
    std::vector<CTxOut> spent;
    std::map<COutPoint, Coin> coins;
    std::map<int, bilingual_str> errors;
};

TEST_F(SignTest, EveryStandardOutputIsSignedAndVerifies)
{
    // Key 3 is used as output key without a tweak, so `watcher` has no tree for that output. In
    // the last one neither internal key 9 nor key 8 is held, which leaves the leaf of key 1.
    for (const CScript& script :
         {GetScriptForRawPubKey(Pub(1)), Pkh(1), TwoOfThree(), Sh(Pkh(2)), Sh(TwoOfThree()), Wpkh(1), Sh(Wpkh(1)),
          Wsh(TwoOfThree()), Sh(Wsh(TwoOfThree())), Tr(XOnly(1)), Tr(XOnly(2), {{0, KeyLeaf(9)}}),
          GetScriptForDestination(WitnessV1Taproot{XOnly(3)}), Tr(XOnly(9), {{1, KeyLeaf(8)}, {1, KeyLeaf(1)}})}) {
        Spend(script);
    }
    // SIGHASH_SINGLE signs the output at the index of its input, so there must be as many outputs
    // as inputs.
    tx.vout.resize(tx.vin.size(), CTxOut{1, Asm("1")});
    const CMutableTransaction unsigned_tx{tx};

    for (const int32_t hash_type : {0x00, 0x01, 0x02, 0x03, 0x81, 0x82, 0x83}) {
        // Finished inputs are kept as they are, so without this reset the signatures of the
        // previous hash type would remain.
        tx = unsigned_tx;
        EXPECT_TRUE(SignAll(Holding({1, 2, 3}), hash_type));
        EXPECT_TRUE(SignAll(EMPTY_SIGNING_PROVIDER)) << "a finished input must be left as it is";
        for (uint32_t i{0}; i < tx.vin.size(); ++i) {
            SCOPED_TRACE(testing::Message{} << "input " << i << ", hash type " << hash_type);
            EXPECT_EQ(Verify(i), SCRIPT_ERR_OK);
            ++tx.vout[i].nValue;
            // The mask drops the ANYONECANPAY bit. 0x82 & 3 = 2 is SIGHASH_NONE, which covers no
            // outputs and survives the change; 0x83 & 3 = 3 is SIGHASH_SINGLE, which covers output
            // `i` and fails.
            EXPECT_EQ(Verify(i) == SCRIPT_ERR_OK, (hash_type & 3) == SIGHASH_NONE);
            --tx.vout[i].nValue;
        }
    }
}

TEST_F(SignTest, TwoSignersFinishAMultisigInTurnOrSideBySide)
{
    for (const CScript& script : {TwoOfThree(), Sh(TwoOfThree()), Wsh(TwoOfThree()), Sh(Wsh(TwoOfThree()))}) {
        SpendOnly(script);
        EXPECT_FALSE(SignAll(Holding({3})));
        EXPECT_EQ(errors[0].untranslated,
                  "CHECK(MULTI)SIG failing with non-zero signature (possibly need more signatures)");
        SignatureData combined{DataFromTransaction(tx, 0, spent[0])};
        EXPECT_EQ(combined.signatures.size(), 1U);

        // The second signer learns the scripts from the input.
        FlatSigningProvider second{Holding({1})};
        second.m_scripts.clear();
        // Key 3 signed before key 1, but CHECKMULTISIG wants signatures in the order of the public
        // keys, so the new one has to go in front of the old one.
        EXPECT_TRUE(SignAll(second));
        EXPECT_EQ(Verify(), SCRIPT_ERR_OK);

        // The new input has the same outpoint, sequence, amount and script, so key 3's signature
        // in `combined` is still valid and can be joined with key 2's.
        SpendOnly(script);
        EXPECT_FALSE(SignAll(Holding({2})));
        combined.MergeSignatureData(DataFromTransaction(tx, 0, spent[0]));
        EXPECT_TRUE(Produce(EMPTY_SIGNING_PROVIDER, combined));
        EXPECT_EQ(Verify(), SCRIPT_ERR_OK);
    }
}

TEST_F(SignTest, TheCheapestSatisfiableLeafIsChosen)
{
    const CScript both{Asm(Push(XOnly(1)) + "CHECKSIG" + Push(XOnly(2)) + "CHECKSIGADD 2 NUMEQUAL")};
    const CScript output{Tr(XOnly(9), {{1, both}, {2, KeyLeaf(3)}, {3, KeyLeaf(2)}, {4, KeyLeaf(4)}, {4, KeyLeaf(3)}})};
    const auto leaf_used_by{[&](std::initializer_list<uint8_t> seeds) {
        SpendOnly(output);
        EXPECT_TRUE(SignAll(Holding(seeds)));
        EXPECT_EQ(Verify(), SCRIPT_ERR_OK);
        return std::pair{Witness().rbegin()[1], Witness().back().size()};
    }};
    // Without length prefixes, `both` costs two signatures, a 70-byte script and a 65-byte control
    // block: 128 + 70 + 65 = 263. Key 2's leaf costs 64 + 34 + 129 = 227 and wins although it lies
    // deeper.
    EXPECT_EQ(leaf_used_by({1, 2}), std::pair(ToByteVector(KeyLeaf(2)), size_t{33 + 3 * 32}));
    // Key 3's leaf stands at depths 2 and 4, so it has two control blocks. With the shorter one it
    // costs 64 + 34 + 97 = 195, the least of the leaves.
    EXPECT_EQ(leaf_used_by({1, 2, 3, 4}), std::pair(ToByteVector(KeyLeaf(3)), size_t{33 + 2 * 32}));

    SpendOnly(output);
    // Key 9 is the internal key. Its lone signature is preferred even though key 3 could satisfy a
    // leaf.
    EXPECT_TRUE(SignAll(Holding({3, 9})));
    EXPECT_EQ(Witness().size(), 1U);
}

TEST_F(SignTest, MiniscriptIsSatisfiedWithPreimagesAndTimeLocks)
{
    const StackElement preimage(32, 0x42);
    const std::string conditions{"EQUALVERIFY CHECKSIGVERIFY SIZE 32 EQUALVERIFY HASH256" + Push(Hash(preimage)) +
                                 "EQUALVERIFY 10 CHECKSEQUENCEVERIFY"};
    // Tapscript keys have 32 bytes, so this hash differs from `Pub(1).GetID()`, which covers the
    // 33-byte form.
    const CKeyID xonly_id{Hash160(XOnly(1))};
    for (const CScript& script : {Wsh(Asm("DUP HASH160" + Push(Pub(1).GetID()) + conditions)),
                                  Tr(XOnly(9), {{0, Asm("DUP HASH160" + Push(xonly_id) + conditions)}})}) {
        const auto attempt{[&](uint32_t sequence, bool know_preimage) {
            SpendOnly(script);
            // Set before signing, because the signature commits to it. The script's relative lock
            // of 10 is met by 10 and not by 9.
            tx.vin[0].nSequence = sequence;
            SignatureData sigdata;
            sigdata.tap_pubkeys[xonly_id] = XOnly(1);
            if (know_preimage) sigdata.hash256_preimages[ToByteVector(Hash(preimage))] = preimage;
            return Produce(Holding({1}), sigdata);
        }};
        EXPECT_FALSE(attempt(10, false));
        EXPECT_FALSE(attempt(9, true));
        EXPECT_TRUE(attempt(10, true));
        EXPECT_EQ(Verify(), SCRIPT_ERR_OK);
    }
}

TEST_F(SignTest, WhatIsMissingIsRecorded)
{
    const auto attempt{[&](const CScript& script) {
        SpendOnly(script);
        SignatureData sigdata;
        EXPECT_FALSE(Produce(EMPTY_SIGNING_PROVIDER, sigdata));
        return sigdata;
    }};
    EXPECT_EQ(attempt(Pkh(1)).missing_pubkeys, std::vector{Pub(1).GetID()});
    // Two signatures would do, but none of the three keys can sign, so each is listed.
    EXPECT_EQ(attempt(TwoOfThree()).missing_sigs.size(), 3U);
    EXPECT_EQ(attempt(Sh(Pkh(1))).missing_redeem_script, Hash160(Pkh(1)));
    EXPECT_EQ(attempt(Wsh(Pkh(1))).missing_witness_script, WitnessV0ScriptHash{Pkh(1)}.GetHash());
}

TEST_F(SignTest, EachInputReportsWhyItIsNotSigned)
{
    const CKey uncompressed{KeyFromSeed(1, /*compressed=*/false)};
    // MAX_MONEY stands for an unknown amount. A witness v0 signature commits to the amount, so
    // input 0 fails; the legacy signature of input 3 does not, so that input is signed and its
    // stale error must vanish.
    Spend(Wpkh(1), MAX_MONEY);
    Spend(Pkh(2));
    Spend(Pkh(1));
    Spend(Pkh(1), MAX_MONEY);
    Spend(Tr(XOnly(1)));
    Spend(Wsh(GetScriptForRawPubKey(uncompressed.GetPubKey())));
    // This also stops input 4, whose key is held: a taproot signature commits to the spent outputs
    // of the whole transaction, and one of them is now missing.
    coins.erase(tx.vin[2].prevout);
    errors[3] = Untranslated("stale");
    FlatSigningProvider signer{Holding({1})};
    // With the key at hand, input 5 fails for another reason: witness scripts need compressed
    // keys.
    signer.m_keys[uncompressed.GetPubKey().GetID()] = uncompressed;

    EXPECT_FALSE(SignAll(signer));
    const auto no_key{Untranslated("Unable to sign input, invalid stack size (possibly missing key)")};
    EXPECT_EQ(errors, (decltype(errors){{0, Untranslated("Missing amount")},
                                        {1, no_key},
                                        {2, Untranslated("Input not found or already spent")},
                                        {4, Untranslated("Witness program was passed an empty witness")},
                                        {5, no_key}}));
}

TEST_F(SignTest, SingleWithoutAMatchingOutputIsNeverSigned)
{
    Spend(Pkh(1));
    Spend(Pkh(1));
    // The fixture has one output, so input 1 has no partner. The legacy hash would then be the
    // constant 1, and a signature over it would commit to nothing in this transaction.
    EXPECT_FALSE(SignAll(Holding({1}), SIGHASH_SINGLE | SIGHASH_ANYONECANPAY));
    EXPECT_EQ(Verify(0), SCRIPT_ERR_OK);
    EXPECT_TRUE(tx.vin[1].scriptSig.empty());
}

TEST_F(SignTest, ASchnorrSignatureHasOneEncoding)
{
    Spend(Tr(XOnly(1)));
    ASSERT_TRUE(SignAll(Holding({1})));
    ASSERT_EQ(Witness()[0].size(), 64U);
    // A last witness element that starts with this tag counts as annex once there are two or more
    // elements. The signature hash covers it, so the signature no longer fits.
    Witness().push_back({ANNEX_TAG});
    EXPECT_EQ(Verify(), SCRIPT_ERR_SCHNORR_SIG);
    Witness().pop_back();

    Witness()[0].push_back(SIGHASH_DEFAULT);
    EXPECT_EQ(Verify(), SCRIPT_ERR_SCHNORR_SIG_HASHTYPE);
    Witness()[0].back() = 0x04;
    EXPECT_EQ(Verify(), SCRIPT_ERR_SCHNORR_SIG_HASHTYPE);
    // A permitted type that signs the same parts as the default, but the type itself is hashed
    // too, so the signature fails instead of its encoding.
    Witness()[0].back() = SIGHASH_ALL;
    EXPECT_EQ(Verify(), SCRIPT_ERR_SCHNORR_SIG);
    Witness()[0].push_back(SIGHASH_ALL);
    EXPECT_EQ(Verify(), SCRIPT_ERR_SCHNORR_SIG_SIZE);
}

TEST_F(SignTest, TheDummyCreatorShowsSolvabilityWithoutKeys)
{
    SignatureData sigdata;
    const CScript script{Sh(Wpkh(1))};
    ASSERT_TRUE(ProduceSignature(watcher, STANDARD_DUMMY_CREATOR, script, sigdata));
    EXPECT_EQ(sigdata.script_witness.stack[0], ToByteVector(Asm("=3044 =022001 =00*31 =022001 =00*31 =01")));

    SignatureData unsolvable;
    EXPECT_FALSE(ProduceSignature(EMPTY_SIGNING_PROVIDER, STANDARD_DUMMY_CREATOR, Wpkh(1), unsolvable));
}

/// Keys 1 and 2 share an aggregate key, and each keeps its secret nonces to itself.
class MuSig2SignTest : public SignTest
{
protected:
    MuSig2SignTest() { watcher.m_aggregate_pubkeys[aggregate] = participants; }

    XOnlyPubKey DerivedKey(const std::vector<uint32_t>& path)
    {
        CExtPubKey xpub{CreateMuSig2SyntheticXpub(aggregate)};
        for (const uint32_t step : path) {
            // The parent is a temporary copy because `xpub` is also the destination. Public
            // derivation cannot take a hardened step, so the bit is cleared here, while the origin
            // below records the path with it.
            EXPECT_TRUE(CExtPubKey{xpub}.Derive(xpub, step & ~KEY_PATH_HARDENED));
        }
        watcher.m_origins[xpub.pubkey.GetID()] = {xpub.pubkey, {aggregate.GetID().GetFingerprint(), path}};
        return XOnlyPubKey{xpub.pubkey};
    }

    bool Turn(uint8_t seed, int32_t hash_type = SIGHASH_DEFAULT)
    {
        FlatSigningProvider signer{Holding({seed})};
        // Public nonces and partial signatures travel in the shared `sigdata`, secret nonces stay
        // in the signer's own map. A std::map does not move its elements, so the pointer holds.
        signer.m_musig2_secnonces = &secnonces[seed];
        return Produce(signer, sigdata, hash_type);
    }

    // `aggregate` is computed from `participants` and has to be declared after it.
    const std::vector<CPubKey> participants{Pub(1), Pub(2)};
    const CPubKey aggregate{MuSig2AggregatePubkeys(participants).value()};
    std::map<uint8_t, std::map<uint256, MuSig2SecNonce>> secnonces;
    SignatureData sigdata;
};

TEST_F(MuSig2SignTest, ThreeRoundsCompleteWithDerivationAndATweak)
{
    const CScript leaf{Asm(Push(DerivedKey({4})) + "CHECKSIG")};
    for (const CScript& script :
         {Tr(XOnlyPubKey{aggregate}), Tr(DerivedKey({0, 7}), {{0, KeyLeaf(9)}}),
          GetScriptForDestination(WitnessV1Taproot{DerivedKey({1})}), Tr(XOnly(9), {{0, leaf}})}) {
        for (const int32_t hash_type : {SIGHASH_DEFAULT, SIGHASH_ALL}) {
            SpendOnly(script);
            sigdata = {};
            EXPECT_FALSE(Turn(1, hash_type));
            // A repeated turn must keep the first nonce, since its public half is already in
            // `sigdata`.
            EXPECT_FALSE(Turn(1, hash_type));
            EXPECT_FALSE(Turn(2, hash_type));
            EXPECT_EQ(secnonces[1].size(), 1U);
            EXPECT_TRUE(sigdata.musig2_partial_sigs.empty());

            EXPECT_FALSE(Turn(1, hash_type));
            EXPECT_FALSE(Turn(2, hash_type));
            EXPECT_TRUE(secnonces[1].empty() && secnonces[2].empty());

            // The turn that added the second partial signature still returned false; joining the
            // two takes one more pass, but no key.
            ASSERT_TRUE(Produce(EMPTY_SIGNING_PROVIDER, sigdata, hash_type));
            EXPECT_EQ(Witness()[0].size(), hash_type == SIGHASH_DEFAULT ? 64U : 65U);
            EXPECT_EQ(Verify(), SCRIPT_ERR_OK);
        }
    }
}

TEST_F(MuSig2SignTest, ASecretNonceSignsOnceAndOnlyItsOwnTransaction)
{
    Spend(Tr(XOnlyPubKey{aggregate}));
    Turn(1);
    Turn(2);
    const SignatureData after_nonces{sigdata};

    // A new lock time means a new hash to sign. The nonce must neither serve that hash nor be used
    // up by the attempt.
    ++tx.nLockTime;
    Turn(1);
    EXPECT_TRUE(sigdata.musig2_partial_sigs.empty());
    --tx.nLockTime;
    Turn(1);
    EXPECT_EQ(sigdata.musig2_partial_sigs.size(), 1U);

    // Restores the public data but not `secnonces`. Two signatures from one nonce would reveal the
    // private key, so a used nonce has to be gone.
    sigdata = after_nonces;
    Turn(1);
    EXPECT_TRUE(sigdata.musig2_partial_sigs.empty());
}

TEST_F(MuSig2SignTest, AHardenedOriginStartsNoSession)
{
    // The recorded path keeps the hardened bit, so the signer cannot derive this key from the
    // aggregate and must not publish a nonce for it.
    Spend(Tr(DerivedKey({KEY_PATH_HARDENED | 1})));
    EXPECT_FALSE(Turn(1));
    EXPECT_TRUE(sigdata.musig2_pubnonces.empty());
}

} // namespace
