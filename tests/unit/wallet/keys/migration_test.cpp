/*
 * Loads keys, metadata, chains and scripts into a LegacyDataSPKM, migrates it and checks the
 * descriptor managers, the watch-only and solvable lists and the records and commits of the
 * storage behind it. A case must load everything before it calls MigrateToDescriptor. The fixture
 * supplies one storage and one store on regtest; cases that need other flags, a master key or a
 * fresh start build their own pair. Results are mostly compared as script counts per manager, so a
 * list such as {4, 8, 4} fixes both the number of managers and their order.
 */
#include "common/chain_selection.h"
#include "script/solver.h"
#include "unit/wallet/keys/key_fixture.h"
#include "util/key_path.h"
#include "wallet/keys/legacy_data.h"

#include <gtest/gtest.h>

namespace wallet {
namespace {

using keytest::TestStorage;

constexpr uint32_t H{KEY_PATH_HARDENED};

class MigrationTest : public ::testing::Test
{
protected:
    // Zero flags leave WALLET_FLAG_DISABLE_PRIVATE_KEYS unset, so these wallets may hold private
    // keys. Cases about keyless wallets set it on storages of their own.
    MigrationTest()
    {
        SelectParams(ChainType::REGTEST);
        storage.flags = 0;
    }

    /// Adds the seed and the first keys of both chains as an old HD wallet holds them.
    void AddHDChain(const CKey& seed, uint32_t external, uint32_t internal, int32_t version)
    {
        // The gtest ASSERT macros need a function that returns void, so this helper reports
        // failures through them and has no result.
        ASSERT_TRUE(store.LoadKey(seed, seed.GetPubKey()));
        const CKeyID seed_id{seed.GetPubKey().GetID()};
        KeyMetadata seed_metadata{1};
        seed_metadata.nVersion = KeyMetadata::VERSION_WITH_HDDATA;
        // The seed is held like any other key; the path "s" and a seed id equal to its own key id
        // mark it as the seed.
        seed_metadata.hdKeypath = "s";
        seed_metadata.hd_seed_id = seed_id;
        store.LoadKeyMetadata(seed_id, seed_metadata);

        CExtKey master;
        // The master key comes from the seed's secret bytes alone, so the chain keys can be
        // derived again from the stored seed.
        master.SetSeed(std::span{seed.begin(), seed.size()});
        // With external 2 and internal 1 this loads m/0'/0'/0', m/0'/0'/1' and m/0'/1'/0'.
        for (const auto& [chain, count] : {std::pair{0u, external}, std::pair{1u, internal}}) {
            for (uint32_t i = 0; i < count; ++i) {
                const auto derived{DeriveExtKeyAndOrigin(master, {0 | H, chain | H, i | H})};
                ASSERT_TRUE(derived);
                const CKey& key{derived->first.key};
                ASSERT_TRUE(store.LoadKey(key, key.GetPubKey()));
                KeyMetadata metadata{2};
                // The text must name the same path as the derivation above, where each of the
                // three steps is hardened.
                metadata.hdKeypath = strprintf("m/0'/%u'/%u'", chain, i);
                metadata.hd_seed_id = seed_id;
                store.LoadKeyMetadata(key.GetPubKey().GetID(), metadata);
            }
        }
        HDChain hd_chain;
        // Each counter equals the number of keys loaded, so the last key of a chain has the index
        // counter - 1.
        hd_chain.nExternalChainCounter = external;
        hd_chain.nInternalChainCounter = internal;
        hd_chain.seed_id = seed_id;
        hd_chain.nVersion = version;
        store.LoadHDChain(hd_chain);
    }

    /// The number of scripts of each manager, in order.
    static std::vector<size_t> ScriptCounts(const MigrationData& data)
    {
        std::vector<size_t> counts;
        for (const auto& spkm : data.descriptor_managers)
            counts.push_back(spkm->GetScriptPubKeys().size());
        return counts;
    }

    // The storage is declared first because the store is constructed on it; members are built in
    // this order and destroyed in reverse.
    TestStorage storage;
    LegacyDataSPKM store{storage};
};

TEST_F(MigrationTest, ALooseKeyBecomesOneComboDescriptor)
{
    for (const bool compressed : {false, true}) {
        // These hide the fixture's members, so the record and commit counts start from zero in
        // both passes.
        TestStorage storage;
        storage.flags = 0;
        LegacyDataSPKM store{storage};
        const CKey key{SmallKey(1, compressed)};
        ASSERT_TRUE(store.LoadKey(key, key.GetPubKey()));
        const auto data{store.MigrateToDescriptor()};
        ASSERT_TRUE(data);
        // A combo descriptor covers P2PK and P2PKH, and for a compressed key also P2WPKH and its
        // P2SH form: 4 scripts against 2.
        EXPECT_EQ(ScriptCounts(*data), std::vector<size_t>{compressed ? 4u : 2u});
        EXPECT_TRUE(data->watchonly_descriptors.empty());
        EXPECT_FALSE(data->master_ext_key.key.IsValid());
        EXPECT_EQ(storage.database.Count(DBKeys::WALLETDESCRIPTOR), 1u);
        EXPECT_EQ(storage.database.commits, 1);
    }
}

TEST_F(MigrationTest, HDChainsBecomeRangedDescriptorsUpToTheirCounters)
{
    // Three managers for four keys: the chain keys get no combo descriptors, as the ranged ones
    // cover them with 2 * 4 = 8 external and 1 * 4 = 4 internal scripts.
    AddHDChain(SmallKey(9), 2, 1, HDChain::VERSION_HD_CHAIN_SPLIT);
    const auto data{store.MigrateToDescriptor()};
    ASSERT_TRUE(data);
    // The seed is a loose key of its own; each index of a chain has the four scripts of a compressed key.
    EXPECT_EQ(ScriptCounts(*data), (std::vector<size_t>{4, 8, 4}));
    EXPECT_TRUE(data->master_ext_key.key.IsValid());
    std::string text;
    ASSERT_TRUE(data->descriptor_managers[1]->GetDescriptorString(text, false));
    EXPECT_NE(text.find("/0h/0h/*h)"), std::string::npos) << text;
}

TEST_F(MigrationTest, AChainWithoutSplitHasOnlyItsExternalDescriptor)
{
    // Without the split there is no third manager at all, unlike a split chain with an unused
    // internal side, which still gets one with 0 scripts. Three external keys give 3 * 4 = 12.
    AddHDChain(SmallKey(9), 3, 0, HDChain::VERSION_HD_BASE);
    const auto data{store.MigrateToDescriptor()};
    ASSERT_TRUE(data);
    EXPECT_EQ(ScriptCounts(*data), (std::vector<size_t>{4, 12}));
}

TEST_F(MigrationTest, AnUnusedChainGivesManagersWithoutScripts)
{
    AddHDChain(SmallKey(9), 0, 0, HDChain::VERSION_HD_CHAIN_SPLIT);
    HDChain inactive{store.GetActiveHDChain()};
    store.LoadInactiveHDChain(inactive);
    const auto data{store.MigrateToDescriptor()};
    ASSERT_TRUE(data);
    EXPECT_EQ(ScriptCounts(*data), (std::vector<size_t>{4, 0, 0})) << "a chain both active and inactive counts once";
}

TEST_F(MigrationTest, WatchedScriptsGoToTheWatchOnlyWallet)
{
    const CKey key{SmallKey(1)};
    ASSERT_TRUE(store.LoadKey(key, key.GetPubKey()));
    // The store has no private key for this script, so it can only be watched.
    const CScript watched{GetScriptForDestination(PKHash{SmallKey(2).GetPubKey()})};
    ASSERT_TRUE(store.LoadWatchOnly(watched));
    const auto data{store.MigrateToDescriptor()};
    ASSERT_TRUE(data);
    EXPECT_EQ(ScriptCounts(*data), std::vector<size_t>{4});
    ASSERT_EQ(data->watchonly_descriptors.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(data->watchonly_descriptors[0].first.rfind("addr(", 0), 0u) << data->watchonly_descriptors[0].first;

    // A wallet without private keys is itself watch-only: the script stays in a manager of its
    // own, with one script, and nothing is split off.
    TestStorage watch_only;
    watch_only.flags = WALLET_FLAG_DISABLE_PRIVATE_KEYS;
    LegacyDataSPKM keyless{watch_only};
    ASSERT_TRUE(keyless.LoadWatchOnly(watched));
    const auto keyless_data{keyless.MigrateToDescriptor()};
    ASSERT_TRUE(keyless_data);
    EXPECT_TRUE(keyless_data->watchonly_descriptors.empty());
    EXPECT_EQ(ScriptCounts(*keyless_data), std::vector<size_t>{1});
}

TEST_F(MigrationTest, ScriptsItCanHelpSignForGoToTheSolvablesWallet)
{
    const CKey key{SmallKey(1)};
    ASSERT_TRUE(store.LoadKey(key, key.GetPubKey()));
    // Only the first of the two keys is held.
    const CScript multisig{GetScriptForMultisig(1, {key.GetPubKey(), SmallKey(2).GetPubKey()})};
    ASSERT_TRUE(store.LoadCScript(multisig));
    const auto data{store.MigrateToDescriptor()};
    ASSERT_TRUE(data);
    // Both the script hash and the witness script hash of the stored script lead to it.
    std::set<std::string> kinds;
    // The search starts at 4 to skip the first parenthesis, at 2 in "sh(" or 3 in "wsh(", and
    // stops at the one after "multi".
    for (const auto& [text, time] : data->solvable_descriptors)
        kinds.insert(text.substr(0, text.find('(', 4)));
    EXPECT_EQ(kinds, (std::set<std::string>{"sh(multi", "wsh(multi"}));
}

TEST_F(MigrationTest, DamagedDataCommitsNothing)
{
    // A chain whose seed is missing stops migration after the loose keys were written, and they are rolled back.
    const CKey loose{SmallKey(1)};
    ASSERT_TRUE(store.LoadKey(loose, loose.GetPubKey()));
    // The chain names a seed that was never loaded.
    HDChain chain;
    chain.seed_id = SmallKey(2).GetPubKey().GetID();
    store.LoadHDChain(chain);
    EXPECT_THROW(store.MigrateToDescriptor(), std::runtime_error);
    EXPECT_TRUE(storage.database.records.empty());
    EXPECT_EQ(storage.database.commits, 0);

    // So does a listed key that does not decrypt.
    TestStorage encrypted;
    encrypted.flags = 0;
    // The storage decrypts with master key 5 but the secret is encrypted with 6, so the stored key
    // cannot be recovered.
    encrypted.master_key = keytest::FixedMasterKey(5);
    LegacyDataSPKM damaged{encrypted};
    std::vector<unsigned char> secret;
    const CKey key{SmallKey(3)};
    ASSERT_TRUE(EncryptKey(keytest::FixedMasterKey(6), key, key.GetPubKey(), secret));
    ASSERT_TRUE(damaged.LoadCryptedKey(key.GetPubKey(), secret, true));
    EXPECT_THROW(damaged.MigrateToDescriptor(), std::runtime_error);
    EXPECT_TRUE(encrypted.database.records.empty());
    EXPECT_EQ(encrypted.database.commits, 0);

    // A locked wallet is an ordinary refusal: the same damaged store now returns an empty result
    // and does not throw.
    encrypted.locked = true;
    EXPECT_FALSE(damaged.MigrateToDescriptor());

    // Private keys in a wallet that may hold none.
    TestStorage keyless;
    keyless.flags = WALLET_FLAG_DISABLE_PRIVATE_KEYS;
    LegacyDataSPKM contradictory{keyless};
    ASSERT_TRUE(contradictory.LoadKey(key, key.GetPubKey()));
    EXPECT_THROW(contradictory.MigrateToDescriptor(), std::runtime_error);
    EXPECT_TRUE(keyless.database.records.empty());
}

} // namespace
} // namespace wallet
