/*
 * Tests the store that holds the keys, scripts and metadata of a legacy wallet. Each test loads
 * records straight into the store and then asks what it owns, which keys it can decrypt or what it
 * refuses to do. The load calls fill memory only; the database is written when a correct master
 * key is checked and some key came without a valid checksum. The store reaches the master key and
 * the database through the storage of the fixture.
 */
#include "common/chain_selection.h"
#include "psbt/psbt.h"
#include "script/solver.h"
#include "unit/support/log_capture.h"
#include "unit/wallet/keys/key_fixture.h"
#include "wallet/keys/legacy_data.h"

#include <gtest/gtest.h>

namespace wallet {
namespace {

using keytest::TestStorage;

// The storage is declared before the store, which is built on it and so must be destroyed first.
// Flags of zero mean the wallet is not a descriptor wallet.
class LegacyDataTest : public ::testing::Test
{
protected:
    LegacyDataTest()
    {
        SelectParams(ChainType::REGTEST);
        storage.flags = 0;
    }

    TestStorage storage;
    LegacyDataSPKM store{storage};
};

CScript P2SH(const CScript& script)
{
    return GetScriptForDestination(ScriptHash{script});
}

CScript P2WSH(const CScript& script)
{
    return GetScriptForDestination(WitnessV0ScriptHash{script});
}

CScript P2PKH(const CKey& key)
{
    return GetScriptForDestination(PKHash{key.GetPubKey()});
}

TEST_F(LegacyDataTest, OwnershipFollowsTheContextOfAScript)
{
    const CKey uncompressed{SmallKey(1, false)};
    const CKey compressed{SmallKey(2)};
    ASSERT_TRUE(store.LoadKey(uncompressed, uncompressed.GetPubKey()));
    ASSERT_TRUE(store.LoadKey(compressed, compressed.GetPubKey()));
    const CScript legacy{P2PKH(uncompressed)};
    const CScript multisig{GetScriptForMultisig(1, {uncompressed.GetPubKey(), compressed.GetPubKey()})};
    const CScript partial_multisig{GetScriptForMultisig(1, {compressed.GetPubKey(), SmallKey(3).GetPubKey()})};
    // A script hash reveals nothing about its script, so the inner scripts have to be loaded
    // before the wrapped forms can be judged.
    for (const CScript& script : {legacy, P2WSH(legacy), multisig, partial_multisig}) {
        ASSERT_TRUE(store.LoadCScript(script));
    }
    // Two `OP_1` opcodes match no standard script form, so only the watch list can claim this
    // script.
    const CScript opaque{CScript{} << OP_1 << OP_1};
    ASSERT_TRUE(store.LoadWatchOnly(opaque));

    struct Case {
        CScript script;
        ScriptOwnership ownership;
        const char* what;
    };
    // The same script can change its result with its wrapping. An uncompressed key is fine in a
    // key hash or a script hash but not in a witness script. Multisig is owned only inside a
    // script hash, and only with all its keys: `partial_multisig` needs one signature of two, and
    // the store could make it, yet the answer is no. The witness key hash was never loaded as a
    // script; loading the compressed key was enough.
    for (const auto& [script, ownership, what] : {
             Case{legacy, ScriptOwnership::SPENDABLE, "key hash of an uncompressed key"},
             Case{P2SH(legacy), ScriptOwnership::SPENDABLE, "the same inside a script hash"},
             Case{P2WSH(legacy), ScriptOwnership::INVALID, "the same inside a witness script"},
             Case{GetScriptForDestination(WitnessV0KeyHash{compressed.GetPubKey()}), ScriptOwnership::SPENDABLE,
                  "witness key hash of a compressed key, whose program the store learnt"},
             Case{multisig, ScriptOwnership::NO, "bare multisig"},
             Case{P2SH(multisig), ScriptOwnership::SPENDABLE, "multisig inside a script hash"},
             Case{P2SH(partial_multisig), ScriptOwnership::NO, "multisig with a key missing"},
             Case{opaque, ScriptOwnership::WATCH_ONLY, "a watched script of no known kind"},
             Case{P2PKH(SmallKey(4)), ScriptOwnership::NO, "a stranger's key"},
         }) {
        EXPECT_EQ(store.EvaluateOwnership(script, ScriptContext::TOP_LEVEL, true), ownership) << what;
    }
    // The bare multisig was not owned above; watching it is what makes it count.
    ASSERT_TRUE(store.LoadWatchOnly(multisig));
    EXPECT_TRUE(store.IsMine(multisig)) << "watched";
    ASSERT_TRUE(store.LoadWatchOnly(legacy));
    // Being watched does not lower a script whose key the store holds.
    EXPECT_EQ(store.EvaluateOwnership(legacy, ScriptContext::TOP_LEVEL, true), ScriptOwnership::SPENDABLE);
}

TEST_F(LegacyDataTest, OversizedRedeemScriptsAreLoggedAndDropped)
{
    const LogCapture log;
    // 521 bytes is one more than the limit; `largest` leaves off the last byte and just fits at
    // 520.
    const std::vector<unsigned char> ones(521, OP_1);
    const CScript oversized(ones.begin(), ones.end());
    const CScript largest(ones.begin(), ones.end() - 1);
    // Loading reports success even for the script it drops, so only `HaveCScript` and the log tell
    // the two apart.
    EXPECT_TRUE(store.LoadCScript(oversized));
    EXPECT_TRUE(store.LoadCScript(largest));
    EXPECT_FALSE(store.HaveCScript(CScriptID{oversized}));
    EXPECT_TRUE(store.HaveCScript(CScriptID{largest}));
    EXPECT_NE(log.Text().find("[test] LoadCScript: Warning: This wallet contains a redeemScript of size 521 which "
                              "exceeds maximum size 520 thus can never be redeemed."),
              std::string::npos);
}

TEST_F(LegacyDataTest, KeyOriginsFallBackToTheKeyId)
{
    const CKeyID id{SmallKey(1).GetPubKey().GetID()};
    KeyOriginInfo origin;
    EXPECT_FALSE(store.GetKeyOrigin(id, origin));
    // This metadata carries no key origin. It still makes the lookup succeed, where it failed
    // before for an unknown key.
    store.LoadKeyMetadata(id, KeyMetadata{5});
    // Filled in beforehand to show that the fallback sets only the fingerprint, from the first
    // four bytes of the key id, and leaves the caller's path as it was.
    origin.path = {1, 2};
    ASSERT_TRUE(store.GetKeyOrigin(id, origin));
    EXPECT_TRUE(std::equal(origin.fingerprint.begin(), origin.fingerprint.end(), id.begin()));
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{1, 2}));
}

TEST_F(LegacyDataTest, TheFirstGoodUnlockRewritesKeysWithoutChecksum)
{
    const CKeyingMaterial master_key{keytest::FixedMasterKey(3)};
    storage.master_key = master_key;
    for (const uint8_t number : {1, 2, 3}) {
        const CKey key{SmallKey(number)};
        std::vector<unsigned char> secret;
        ASSERT_TRUE(EncryptKey(master_key, key, key.GetPubKey(), secret));
        // Only key 2 comes without a valid checksum, which is enough to have all three records
        // rewritten.
        ASSERT_TRUE(store.LoadCryptedKey(key.GetPubKey(), secret, /*checksum_valid=*/number != 2));
    }
    // A wrong master key must fail without writing, or good records could be replaced.
    EXPECT_FALSE(store.CheckDecryptionKey(keytest::FixedMasterKey(4)));
    EXPECT_EQ(storage.database.writes, 0);
    EXPECT_TRUE(store.CheckDecryptionKey(master_key));
    EXPECT_EQ(storage.database.Count(DBKeys::CRYPTED_KEY), 3u);
    // The second check with the same key must add no writes, as the rewrite is needed once.
    const int writes{storage.database.writes};
    EXPECT_TRUE(store.CheckDecryptionKey(master_key));
    EXPECT_EQ(storage.database.writes, writes);

    CKey key;
    EXPECT_TRUE(store.GetKey(SmallKey(2).GetPubKey().GetID(), key));
    EXPECT_EQ(key, SmallKey(2));
    // A locked storage hands over an empty key, so a key that was readable a moment ago can no
    // longer be decrypted.
    storage.locked = true;
    EXPECT_FALSE(store.GetKey(SmallKey(2).GetPubKey().GetID(), key));
}

TEST_F(LegacyDataTest, PlainKeysBesideEncryptedOnesAreRefused)
{
    const CKey key{SmallKey(1)};
    ASSERT_TRUE(store.LoadKey(key, key.GetPubKey()));
    // Whichever kind is loaded first shuts out the other; the second store below tries the
    // opposite order.
    EXPECT_FALSE(store.LoadCryptedKey(SmallKey(2).GetPubKey(), {1, 2, 3}, true));
    EXPECT_FALSE(store.CheckDecryptionKey(keytest::FixedMasterKey(3)));

    LegacyDataSPKM encrypted{storage};
    // Three arbitrary bytes are accepted as a secret, because loading does not try to decrypt
    // them.
    ASSERT_TRUE(encrypted.LoadCryptedKey(SmallKey(2).GetPubKey(), {1, 2, 3}, true));
    EXPECT_FALSE(encrypted.LoadKey(key, key.GetPubKey()));
}

TEST_F(LegacyDataTest, TheStoreNeverHandsOutSignsOrRevealsKeys)
{
    const CKey key{SmallKey(1)};
    ASSERT_TRUE(store.LoadKey(key, key.GetPubKey()));
    const auto dest{store.GetNewDestination(OutputType::BECH32)};
    ASSERT_FALSE(dest);
    EXPECT_EQ(dest.error().untranslated, "Not supported");
    // An unusual start value shows that the failed call leaves the caller's index alone.
    int64_t index{-7};
    EXPECT_FALSE(store.GetReservedDestination(OutputType::BECH32, false, index));
    EXPECT_EQ(index, -7);

    // The provider gives out the public key but not the private one, although the store holds
    // both.
    const auto provider{store.GetSolvingProvider(P2PKH(key))};
    CKey revealed;
    CPubKey pubkey;
    EXPECT_FALSE(provider->GetKey(key.GetPubKey().GetID(), revealed));
    EXPECT_TRUE(provider->GetPubKey(key.GetPubKey().GetID(), pubkey));

    PartiallySignedTransaction psbt;
    const PrecomputedTransactionData txdata;
    EXPECT_EQ(store.FillPSBT(psbt, txdata, {}, nullptr), common::PSBTError::UNSUPPORTED);
    EXPECT_EQ(store.GetID(), uint256::ONE);
}

} // namespace
} // namespace wallet
