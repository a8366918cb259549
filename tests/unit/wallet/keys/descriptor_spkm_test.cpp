#include "common/chain_selection.h"
#include "keys/key_io.h"
#include "keys/output_type.h"
#include "script/opcodes.h"
#include "unit/support/log_capture.h"
#include "unit/wallet/keys/key_fixture.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

namespace wallet {
namespace {

using keytest::Imported;
using keytest::MemoryDatabase;
using keytest::Reloaded;
using keytest::TestStorage;

constexpr int64_t POOL{1000};

class DescriptorManagerTest : public ::testing::Test
{
protected:
    DescriptorManagerTest() { SelectParams(ChainType::REGTEST); }

    std::unique_ptr<DescriptorScriptPubKeyMan> Generate(OutputType type, bool internal, int64_t pool = POOL)
    {
        WalletBatch batch{storage.database};
        std::unique_ptr<DescriptorScriptPubKeyMan> made;
        WriteWithinTxn(batch, "the test's manager", [&] {
            made = DescriptorScriptPubKeyMan::GenerateNewSingleSig(storage, batch, pool, MasterKey(1), type, internal);
        });
        return made;
    }

    static CTxDestination NewAddress(DescriptorScriptPubKeyMan& spkm, OutputType type)
    {
        auto dest{spkm.GetNewDestination(type)};
        if (!dest) throw std::runtime_error{dest.error().untranslated};
        return *dest;
    }

    static int32_t NextIndex(DescriptorScriptPubKeyMan& spkm)
    {
        LOCK(spkm.cs_descriptor_manager);
        return spkm.GetWalletDescriptor().next_index;
    }

    /// `keys` encrypted under `master_key`, as an encrypted wallet stores them.
    static CryptedKeyMap Encrypted(const KeyMap& keys, const CKeyingMaterial& master_key)
    {
        CryptedKeyMap ckeys;
        for (const auto& [id, key] : keys) {
            auto& [pubkey, secret]{ckeys[id]};
            pubkey = key.GetPubKey();
            if (!EncryptKey(master_key, key, pubkey, secret)) throw std::runtime_error{"encryption failed"};
        }
        return ckeys;
    }

    /// `cache` with one bit of a chain code flipped in each parent key, which the range derives from, and in the key
    /// of index 2; the last hardened keys stay as they were.
    static DescriptorCache Damaged(const DescriptorCache& cache)
    {
        DescriptorCache damaged;
        for (const auto& [position, xpub] : cache.GetCachedParentExtPubKeys()) {
            CExtPubKey flipped{xpub};
            flipped.chain_code.data()[0] ^= 1;
            damaged.CacheParentExtPubKey(position, flipped);
        }
        for (const auto& [position, derived] : cache.GetCachedDerivedExtPubKeys()) {
            for (const auto& [index, xpub] : derived) {
                CExtPubKey changed{xpub};
                if (index == 2) changed.chain_code.data()[0] ^= 1;
                damaged.CacheDerivedExtPubKey(position, index, changed);
            }
        }
        for (const auto& [position, xpub] : cache.GetCachedLastHardenedExtPubKeys()) {
            damaged.CacheLastHardenedExtPubKey(position, xpub);
        }
        return damaged;
    }

    /// The first script of the expansion at `index`, from the cache.
    static CScript ScriptAt(DescriptorScriptPubKeyMan& spkm, int32_t index)
    {
        LOCK(spkm.cs_descriptor_manager);
        const WalletDescriptor descriptor{spkm.GetWalletDescriptor()};
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        if (!descriptor.descriptor->ExpandFromCache(index, descriptor.cache, scripts, out)) {
            throw std::runtime_error{"index not cached"};
        }
        return scripts.front();
    }

    static int32_t RangeEnd(DescriptorScriptPubKeyMan& spkm)
    {
        LOCK(spkm.cs_descriptor_manager);
        return spkm.GetWalletDescriptor().GetEnd();
    }

    /// The descriptor of a text for `WithKeys`, with the private keys it holds added to `keys`.
    static std::shared_ptr<Descriptor> ParsedWithKeys(const std::string& text, FlatSigningProvider& keys)
    {
        std::string error;
        auto parsed{Parse(WithKeys(text), keys, error)};
        if (parsed.size() != 1) throw std::runtime_error{text + ": " + error};
        return std::move(parsed.front());
    }

    TestStorage storage;
};

TEST_F(DescriptorManagerTest, DefaultDescriptorsKeepAThousandAddressesAhead)
{
    std::set<uint256> ids;
    for (const OutputType type : ALL_OUTPUT_TYPES) {
        for (const bool internal : {false, true}) {
            storage.flags |= WALLET_FLAG_BLANK;
            const auto spkm{Generate(type, internal)};
            ids.insert(spkm->GetID());
            EXPECT_EQ(spkm->GetKeyPoolSize(), POOL);
            EXPECT_EQ(spkm->GetScriptPubKeys().size(), size_t{POOL});
            EXPECT_EQ(spkm->GetCachedRangeEnd(), POOL);
            EXPECT_TRUE(spkm->CanGetAddresses());
            EXPECT_TRUE(spkm->HavePrivateKeys());
            EXPECT_FALSE(storage.IsWalletFlagSet(WALLET_FLAG_BLANK));

            const CTxDestination dest{NewAddress(*spkm, type)};
            if (type == OutputType::P2SH_SEGWIT) {
                EXPECT_TRUE(std::holds_alternative<ScriptHash>(dest));
            } else {
                EXPECT_EQ(OutputTypeFromDestination(dest), type);
            }
            EXPECT_TRUE(spkm->IsMine(GetScriptForDestination(dest)));
            // The pool is refilled behind the address handed out.
            EXPECT_EQ(spkm->GetKeyPoolSize(), POOL - 1);
            EXPECT_EQ(NextIndex(*spkm), 1);
        }
    }
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(storage.known_scripts.size(), 8u * POOL);
    EXPECT_EQ(storage.database.Count(DBKeys::WALLETDESCRIPTOR), 8u);
    EXPECT_EQ(storage.database.Count(DBKeys::WALLETDESCRIPTORKEY), 8u);
}

TEST_F(DescriptorManagerTest, HandedOutAddressesAreNotHandedOutAgainAfterARestart)
{
    auto spkm{Generate(OutputType::BECH32, false, 10)};
    std::set<CTxDestination> handed_out;
    for (int i = 0; i < 3; ++i)
        handed_out.insert(NewAddress(*spkm, OutputType::BECH32));
    EXPECT_EQ(handed_out.size(), 3u);

    const auto scripts{spkm->GetScriptPubKeys()};
    auto restarted{Reloaded(storage, *spkm)};
    EXPECT_EQ(restarted->GetScriptPubKeys(), scripts);
    EXPECT_EQ(NextIndex(*restarted), 3);
    EXPECT_FALSE(handed_out.contains(NewAddress(*restarted, OutputType::BECH32)));
}

TEST_F(DescriptorManagerTest, AFailedRecordWriteHandsOutNoAddress)
{
    auto spkm{Generate(OutputType::BECH32, false, 10)};
    const CTxDestination first{NewAddress(*spkm, OutputType::BECH32)};
    storage.database.failing_types = {DBKeys::WALLETDESCRIPTOR};
    // The top-up before the hand-out writes the record first, and its failure is the call's answer.
    const auto refused{spkm->GetNewDestination(OutputType::BECH32)};
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().untranslated, "TopUpWithDB: writing the descriptor failed");
    EXPECT_EQ(NextIndex(*spkm), 1);
    storage.database.failing_types.clear();
    EXPECT_NE(NewAddress(*spkm, OutputType::BECH32), first);
}

TEST_F(DescriptorManagerTest, AFailedCommitHandsOutNoAddressAndNoIndexTwice)
{
    auto spkm{Generate(OutputType::BECH32, false, 10)};
    const CTxDestination first{NewAddress(*spkm, OutputType::BECH32)};
    storage.database.failing_commits = true;
    const auto refused{spkm->GetNewDestination(OutputType::BECH32)};
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().untranslated, testing::StartsWith("Error during descriptors keypool top up. Cannot "
                                                                  "commit changes for wallet"));
    EXPECT_EQ(NextIndex(*spkm), 1);
    storage.database.failing_commits = false;

    // Memory and disk agree on what was handed out: the next address is the same before and after a restart.
    auto restarted{Reloaded(storage, *spkm)};
    EXPECT_EQ(NextIndex(*restarted), 1);
    const CTxDestination second{NewAddress(*spkm, OutputType::BECH32)};
    EXPECT_NE(second, first);
    EXPECT_EQ(NewAddress(*restarted, OutputType::BECH32), second);
}

TEST_F(DescriptorManagerTest, ReservedAddressesAreReturnedOnlyFromTheTop)
{
    auto spkm{Generate(OutputType::BECH32M, true, 10)};
    int64_t first_index{-1};
    int64_t second_index{-1};
    const auto first{spkm->GetReservedDestination(OutputType::BECH32M, true, first_index)};
    ASSERT_TRUE(first);
    const auto second{spkm->GetReservedDestination(OutputType::BECH32M, true, second_index)};
    ASSERT_TRUE(second);
    EXPECT_EQ(first_index, 0);
    EXPECT_EQ(second_index, 1);

    const int writes{storage.database.writes};
    EXPECT_FALSE(spkm->GiveBackHandOut(GetScriptForDestination(*first), nullptr));
    EXPECT_EQ(NextIndex(*spkm), 2) << "an older index stays used";
    storage.paid_scripts.insert(GetScriptForDestination(*second));
    EXPECT_FALSE(spkm->GiveBackHandOut(GetScriptForDestination(*second), nullptr));
    EXPECT_EQ(NextIndex(*spkm), 2) << "an address that a stored transaction pays stays used";
    storage.paid_scripts.clear();
    EXPECT_TRUE(spkm->GiveBackHandOut(GetScriptForDestination(*second), nullptr));
    EXPECT_EQ(NextIndex(*spkm), 1);
    EXPECT_EQ(storage.database.writes, writes) << "handing back writes nothing";
    // The file still holds the index of the hand-out: after a restart the returned address is skipped, not reused.
    EXPECT_EQ(NextIndex(*Reloaded(storage, *spkm)), 2);
    EXPECT_EQ(NextIndex(*spkm), 1);
    int64_t again{-1};
    ASSERT_TRUE(spkm->GetReservedDestination(OutputType::BECH32M, true, again));
    EXPECT_EQ(again, 1) << "the returned address is handed out again while the wallet runs";
    EXPECT_EQ(NextIndex(*Reloaded(storage, *spkm)), 2);

    EXPECT_THROW(spkm->GetNewDestination(OutputType::BECH32), std::runtime_error);
}

TEST_F(DescriptorManagerTest, AReservedAddressIsSolvedWithItsOwnKey)
{
    auto spkm{Generate(OutputType::BECH32, true, 10)};
    for (const int64_t expected_index : {0, 1}) {
        int64_t index{-1};
        const auto dest{spkm->GetReservedDestination(OutputType::BECH32, true, index)};
        ASSERT_TRUE(dest);
        EXPECT_EQ(index, expected_index);
        const auto provider{spkm->GetSolvingProvider(GetScriptForDestination(*dest))};
        ASSERT_TRUE(provider);
        KeyOriginInfo origin;
        ASSERT_TRUE(provider->GetKeyOrigin(GetKeyForDestination(*provider, *dest), origin));
        EXPECT_EQ(origin.path.back(), static_cast<uint32_t>(index));
    }
}

TEST_F(DescriptorManagerTest, ReservedAddressesThatNobodySpendsFromKeepNothingInMemory)
{
    auto spkm{Generate(OutputType::BECH32, true, 10)};
    std::vector<CTxDestination> reserved;
    for (int count{0}; count < 50; ++count) {
        int64_t index{-1};
        const auto dest{spkm->GetReservedDestination(OutputType::BECH32, true, index)};
        ASSERT_TRUE(dest);
        spkm->KeepDestination(index, OutputType::BECH32);
        reserved.push_back(*dest);
        EXPECT_EQ(spkm->GetCachedExpansionCount(), 1U);
    }
    // The latest one's expansion becomes its provider; an earlier one is expanded afresh, and each is then kept.
    for (const size_t position : {reserved.size() - 1, size_t{0}}) {
        const auto provider{spkm->GetSolvingProvider(GetScriptForDestination(reserved[position]))};
        ASSERT_TRUE(provider);
        CPubKey key;
        EXPECT_TRUE(provider->GetPubKey(GetKeyForDestination(*provider, reserved[position]), key));
    }
    EXPECT_EQ(spkm->GetCachedExpansionCount(), 2U);

    // A returned address leaves nothing behind either.
    int64_t index{-1};
    const auto returned{spkm->GetReservedDestination(OutputType::BECH32, true, index)};
    ASSERT_TRUE(returned);
    const int32_t next{NextIndex(*spkm)};
    spkm->ReturnDestination(index, /*internal=*/false, *returned);
    EXPECT_EQ(NextIndex(*spkm), next - 1);
    EXPECT_EQ(spkm->GetCachedExpansionCount(), 2U);
}

TEST_F(DescriptorManagerTest, AUsedScriptMarksEveryEarlierAddressUsedAndRefills)
{
    auto spkm{Generate(OutputType::BECH32, false, 20)};
    (void)NewAddress(*spkm, OutputType::BECH32);
    ASSERT_EQ(NextIndex(*spkm), 1);

    const CScript used{ScriptAt(*spkm, 5)};
    const auto marked{spkm->MarkUnusedAddresses(used)};
    EXPECT_EQ(marked.size(), 5u);
    EXPECT_EQ(NextIndex(*spkm), 6);
    EXPECT_EQ(RangeEnd(*spkm), 26);
    EXPECT_EQ(spkm->GetCachedRangeEnd(), 26);

    EXPECT_TRUE(spkm->MarkUnusedAddresses(used).empty()) << "already used";
    EXPECT_TRUE(spkm->MarkUnusedAddresses(CScript{} << OP_1).empty());
}

TEST_F(DescriptorManagerTest, AddressesSeenUsedStayUsedAfterARestartWhenTheRangeCannotGrow)
{
    storage.master_key = keytest::FixedMasterKey(7);
    auto spkm{Imported(storage, "wpkh($x/0h/*h)", 5)};
    // Locked, the wallet cannot derive its hardened range any further, so the top-up after the marking fails.
    storage.locked = true;
    EXPECT_EQ(spkm->MarkUnusedAddresses(ScriptAt(*spkm, 2)).size(), 3u);
    EXPECT_EQ(NextIndex(*Reloaded(storage, *spkm)), 3);

    // Nor is a failed write of the next index passed over in silence.
    storage.database.failing_types = {DBKeys::WALLETDESCRIPTOR};
    EXPECT_THROW(spkm->MarkUnusedAddresses(ScriptAt(*spkm, 4)), std::runtime_error);
}

TEST_F(DescriptorManagerTest, ATopUpIsOneTransactionWithTheKeysDecryptedOnce)
{
    storage.master_key = keytest::FixedMasterKey(7);
    auto spkm{Generate(OutputType::BECH32, false, 0)};
    storage.key_uses = 0;
    const int commits{storage.database.commits};

    ASSERT_TRUE(spkm->TopUp(1000));
    EXPECT_EQ(storage.database.commits - commits, 1);
    EXPECT_EQ(storage.key_uses, 1);
    EXPECT_EQ(spkm->GetKeyPoolSize(), 1000u);
    storage.key_uses = 0;
    ASSERT_TRUE(spkm->TopUp(2000));
    EXPECT_EQ(storage.key_uses, 0) << "the cache holds the parent key, so nothing needs decrypting";

    // A hardened range needs the key for every index, and decrypts it once for all of them.
    auto hardened{Imported(storage, "wpkh($x/0h/*h)", 0)};
    storage.key_uses = 0;
    ASSERT_TRUE(hardened->TopUp(50));
    EXPECT_EQ(storage.key_uses, 1);
    EXPECT_EQ(hardened->GetKeyPoolSize(), 50u);
}

TEST_F(DescriptorManagerTest, ALockedWalletHandsOutWhatTheCacheAllows)
{
    storage.master_key = keytest::FixedMasterKey(7);
    auto plain{Generate(OutputType::BECH32, false, 3)};
    auto hardened{Imported(storage, "wpkh($x/0h/*h)", 3)};
    storage.locked = true;

    for (int i = 0; i < 5; ++i)
        (void)NewAddress(*plain, OutputType::BECH32);
    EXPECT_EQ(plain->GetKeyPoolSize(), 2u) << "topped up to three before each hand-out";

    for (int i = 0; i < 3; ++i)
        (void)NewAddress(*hardened, OutputType::BECH32);
    const auto exhausted{hardened->GetNewDestination(OutputType::BECH32)};
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().untranslated, "Error: Keypool ran out, please call keypoolrefill first");

    storage.locked = false;
    EXPECT_TRUE(hardened->TopUp());
    EXPECT_TRUE(hardened->GetNewDestination(OutputType::BECH32));
}

// Another thread may lock the wallet between any two holds of its key lock: what a manager hands out is what one hold
// saw, never the answer "unlocked" of one hold with the empty key of the next.
TEST_F(DescriptorManagerTest, AWalletThatLocksAfterItsFirstAnswerGivesKeysAndScriptsOfThatAnswer)
{
    TestStorage plain;
    auto reference{Imported(plain, "wpkh($x/0h/*h)", 10)};
    storage.master_key = keytest::FixedMasterKey(7);
    auto spkm{Imported(storage, "wpkh($x/0h/*h)", 3)};

    storage.locks_after_answer = true;
    {
        LOCK(spkm->cs_descriptor_manager);
        const KeyMap keys{spkm->GetKeys()};
        EXPECT_EQ(keys.size(), 1u);
        for (const auto& [id, key] : keys)
            EXPECT_TRUE(key.IsValid()) << "a key that the wallet's empty key decrypted";
    }
    storage.locked = false;
    std::string text;
    std::string expected;
    ASSERT_TRUE(reference->GetDescriptorString(expected, /*priv=*/true));
    EXPECT_TRUE(spkm->GetDescriptorString(text, /*priv=*/true));
    EXPECT_EQ(text, expected);
    storage.locked = false;
    EXPECT_TRUE(spkm->TopUp(10));
    EXPECT_EQ(spkm->GetScriptPubKeys(), reference->GetScriptPubKeys());
}

TEST_F(DescriptorManagerTest, ATopUpThatStopsHalfWayIsTakenUpByTheNext)
{
    storage.master_key = keytest::FixedMasterKey(7);
    auto full{Imported(storage, "wpkh($x/0h/*h)", 10)};
    WalletDescriptor shorter;
    {
        LOCK(full->cs_descriptor_manager);
        shorter = full->GetWalletDescriptor();
    }
    shorter.SetEnd(3);
    // A locked wallet derives the hardened range only as far as the cache reaches.
    storage.locked = true;
    DescriptorScriptPubKeyMan spkm{storage, full->GetID(), shorter, 10, {}, {}};
    EXPECT_FALSE(spkm.TopUp(20));
    EXPECT_EQ(spkm.GetCachedRangeEnd(), 10);
    EXPECT_EQ(RangeEnd(spkm), 3);

    EXPECT_TRUE(spkm.TopUp(1));
    EXPECT_EQ(RangeEnd(spkm), 10);
    EXPECT_EQ(spkm.GetScriptPubKeys(), full->GetScriptPubKeys());
}

TEST_F(DescriptorManagerTest, ALongDerivationGivesUpWhenTheProgramStopsAndAShortOneFinishes)
{
    auto spkm{Imported(storage, "wpkh($x/0/*)", 10)};
    WalletDescriptor stored;
    {
        LOCK(spkm->cs_descriptor_manager);
        stored = spkm->GetWalletDescriptor();
    }
    storage.stopping = true;
    // A thousand indexes are derived between two looks at whether the program stops.
    for (const auto& [end, loads] : std::initializer_list<std::pair<int32_t, bool>>{{1000, true}, {1001, false}}) {
        WalletDescriptor longer{stored};
        longer.SetEnd(end);
        const auto load{[&] { DescriptorScriptPubKeyMan{storage, spkm->GetID(), longer, 10, {}, {}}; }};
        if (loads) {
            EXPECT_NO_THROW(load()) << end;
        } else {
            EXPECT_THROW(load(), StopRequested) << end;
        }
    }

    const size_t records{storage.database.records.size()};
    EXPECT_TRUE(spkm->TopUp(900));
    EXPECT_EQ(RangeEnd(*spkm), 900);
    EXPECT_THROW(spkm->TopUp(5000), StopRequested);
    EXPECT_EQ(RangeEnd(*spkm), 900);
    EXPECT_EQ(spkm->GetCachedRangeEnd(), 900);
    EXPECT_THROW(spkm->DeriveAhead(5000), StopRequested);

    storage.stopping = false;
    EXPECT_TRUE(spkm->TopUp(5000));
    EXPECT_EQ(RangeEnd(*spkm), 5000);
    EXPECT_EQ(storage.database.records.size(), records);
}

TEST_F(DescriptorManagerTest, ALoadGivesUpDerivingAHardenedRangeAgainWhenTheProgramStops)
{
    // Each key of a hardened range is cached, and a load with the private keys derives every one again to check it,
    // which for a long range takes as long as the top-ups that wrote them.
    constexpr uint32_t DAMAGED{2500};
    auto spkm{Imported(storage, "wpkh($x/0h/*h)", 10)};
    ASSERT_TRUE(spkm->TopUp(3000));
    WalletDescriptor stored;
    KeyMap keys;
    {
        LOCK(spkm->cs_descriptor_manager);
        stored = spkm->GetWalletDescriptor();
        keys = spkm->GetKeys();
    }
    // A key far into the range that the check finds wrong, so that a check that never gives up says so.
    DescriptorCache damaged;
    for (const auto& [position, derived] : stored.cache.GetCachedDerivedExtPubKeys()) {
        for (const auto& [index, xpub] : derived) {
            CExtPubKey changed{xpub};
            if (index == DAMAGED) changed.chain_code.data()[0] ^= 1;
            damaged.CacheDerivedExtPubKey(position, index, changed);
        }
    }
    stored.cache = damaged;
    const auto load{[&] { DescriptorScriptPubKeyMan{storage, spkm->GetID(), stored, 10, keys, {}}; }};
    EXPECT_THROW(load(), std::runtime_error);

    storage.stopping = true;
    EXPECT_THROW(load(), StopRequested);
}

TEST_F(DescriptorManagerTest, ATopUpWhoseWritesFailLeavesMemoryAsItWasSoALaterOneWritesEveryEntry)
{
    const struct {
        const char* name;
        std::function<void(MemoryDatabase&)> fail;
        std::function<void(DescriptorScriptPubKeyMan&)> top_up;
    } cases[]{
        {"a cache write", [](MemoryDatabase& db) { db.failing_types = {DBKeys::WALLETDESCRIPTORCACHE}; },
         [](DescriptorScriptPubKeyMan& spkm) { spkm.TopUp(10); }},
        {"the top-up's commit", [](MemoryDatabase& db) { db.failing_commits = true; },
         [](DescriptorScriptPubKeyMan& spkm) { spkm.TopUp(10); }},
        {"the commit of a hand-out that tops up", [](MemoryDatabase& db) { db.failing_commits = true; },
         // The hand-out answers the failure as its result, which the table takes for the others' throw.
         [](DescriptorScriptPubKeyMan& spkm) {
             const auto made{spkm.GetNewDestination(OutputType::BECH32)};
             if (!made) throw std::runtime_error{made.error().untranslated};
         }},
    };
    for (const auto& [name, fail, top_up] : cases) {
        storage.database.records.clear();
        // Each index of a hardened range has a cache entry of its own, which only the private key derives.
        auto spkm{Imported(storage, "wpkh($x/0h/*h)", 5)};
        NewAddress(*spkm, OutputType::BECH32);
        const auto scripts{spkm->GetScriptPubKeys()};

        fail(storage.database);
        EXPECT_THROW(top_up(*spkm), std::runtime_error) << name;
        storage.database.failing_types.clear();
        storage.database.failing_commits = false;
        EXPECT_EQ(spkm->GetScriptPubKeys(), scripts) << name;
        EXPECT_EQ(spkm->GetCachedRangeEnd(), 5) << name;
        EXPECT_EQ(RangeEnd(*spkm), 5) << name;

        EXPECT_TRUE(spkm->TopUp(10)) << name;
        EXPECT_EQ(spkm->GetScriptPubKeys().size(), 11u) << name;
        std::unique_ptr<DescriptorScriptPubKeyMan> restarted;
        ASSERT_NO_THROW(restarted = Reloaded(storage, *spkm)) << name;
        EXPECT_EQ(restarted->GetScriptPubKeys(), spkm->GetScriptPubKeys()) << name;
    }
}

TEST_F(DescriptorManagerTest, APrivateKeyWhoseWriteFailedIsWrittenByTheNextAttempt)
{
    for (const bool encrypted : {false, true}) {
        storage.database.records.clear();
        if (encrypted) storage.master_key = keytest::FixedMasterKey(7);
        auto spkm{Imported(storage, "wpkh($x/0/*)", 5)};
        const std::string type{encrypted ? DBKeys::WALLETDESCRIPTORCKEY : DBKeys::WALLETDESCRIPTORKEY};
        FlatSigningProvider more;
        more.m_keys[SmallKey(3).GetPubKey().GetID()] = SmallKey(3);
        WalletBatch batch{storage.database};
        const auto update{
            [&] { WriteWithinTxn(batch, "test", [&] { spkm->UpdateWithSigningProvider(batch, more); }); }};
        storage.database.failing_types = {type};
        EXPECT_THROW(update(), std::runtime_error);
        storage.database.failing_types.clear();
        update();
        EXPECT_EQ(storage.database.Count(type), 2u) << encrypted;
    }
}

TEST_F(DescriptorManagerTest, RangesStartWhereTheDescriptorSays)
{
    auto spkm{Imported(storage, "wpkh($x/0/*)", 10, /*range_start=*/5)};
    EXPECT_EQ(spkm->GetScriptPubKeysFrom(0).size(), 10u);
    EXPECT_EQ(spkm->GetCachedRangeEnd(), 15);
    EXPECT_EQ(Reloaded(storage, *spkm)->GetScriptPubKeys(), spkm->GetScriptPubKeys());

    // Near the top of the index space the end stops at the last index instead of wrapping around.
    auto high{Imported(storage, "wpkh($x/1/*)", 1000, std::numeric_limits<int32_t>::max() - 7)};
    EXPECT_EQ(high->GetScriptPubKeys().size(), 7u);
    EXPECT_EQ(RangeEnd(*high), std::numeric_limits<int32_t>::max());
}

TEST_F(DescriptorManagerTest, NoAddressIsHandedOutPastTheEndOfTheIndexSpace)
{
    constexpr int32_t top{std::numeric_limits<int32_t>::max()};
    auto spkm{Imported(storage, "wpkh($x/1/*)", 1000, top - 3)};
    for (int32_t index{top - 3}; index < top; ++index) {
        EXPECT_TRUE(spkm->IsMine(GetScriptForDestination(NewAddress(*spkm, OutputType::BECH32)))) << index;
    }
    // The index after the last one cannot be derived, so the range ends there for good, also after a restart.
    auto restarted{Reloaded(storage, *spkm)};
    for (DescriptorScriptPubKeyMan* manager : {spkm.get(), restarted.get()}) {
        int64_t index{-1};
        const auto exhausted{manager->GetReservedDestination(OutputType::BECH32, false, index)};
        ASSERT_FALSE(exhausted);
        EXPECT_EQ(exhausted.error().untranslated,
                  "Error: Keypool ran out: the descriptor's range has reached its last index, so "
                  "keypoolrefill cannot add keys to it");
        EXPECT_FALSE(manager->GetNewDestination(OutputType::BECH32));
        EXPECT_EQ(NextIndex(*manager), top);
        EXPECT_EQ(manager->GetKeyPoolSize(), 0u);
        EXPECT_TRUE(manager->TopUp(5));
        EXPECT_EQ(RangeEnd(*manager), top);
    }
}

TEST_F(DescriptorManagerTest, APoolTooLargeForThirtyTwoBitsIsClampedNotCut)
{
    // Cut to 32 bits, 2^32 would keep no address ahead and 2^32 + 1 one.
    constexpr int32_t top{std::numeric_limits<int32_t>::max()};
    int chain{0};
    for (const int64_t pool : {int64_t{1} << 32, (int64_t{1} << 32) + 1, std::numeric_limits<int64_t>::max()}) {
        auto spkm{Imported(storage, "wpkh($x/" + std::to_string(++chain) + "/*)", pool, top - 7)};
        EXPECT_EQ(spkm->GetScriptPubKeys().size(), 7u) << pool;
        EXPECT_EQ(RangeEnd(*spkm), top) << pool;
    }
}

TEST_F(DescriptorManagerTest, ADescriptorWithoutRangeHasOneAddress)
{
    auto spkm{Imported(storage, "wpkh($A)", 100)};
    EXPECT_EQ(spkm->GetScriptPubKeys().size(), 1u);
    EXPECT_EQ(RangeEnd(*spkm), 1);
    EXPECT_FALSE(spkm->IsHDEnabled());
    EXPECT_FALSE(spkm->CanGetAddresses());
    EXPECT_FALSE(spkm->GetNewDestination(OutputType::BECH32));
}

TEST_F(DescriptorManagerTest, LoadingRefusesInconsistentRecords)
{
    auto spkm{Imported(storage, "wpkh($x/0h/*h)", 10)};
    WalletDescriptor descriptor;
    {
        LOCK(spkm->cs_descriptor_manager);
        descriptor = spkm->GetWalletDescriptor();
    }
    // A cache in which two indexes hold the same key yields one script twice.
    DescriptorCache duplicated;
    CExtPubKey key;
    ASSERT_TRUE(descriptor.cache.GetCachedDerivedExtPubKey(0, 3, key));
    for (uint32_t i = 0; i < 10; ++i) {
        CExtPubKey derived;
        ASSERT_TRUE(descriptor.cache.GetCachedDerivedExtPubKey(0, i, derived));
        duplicated.CacheDerivedExtPubKey(0, i, i == 7 ? key : derived);
    }
    WalletDescriptor damaged{descriptor};
    damaged.cache = duplicated;
    try {
        DescriptorScriptPubKeyMan{storage, spkm->GetID(), damaged, 10, {}, {}};
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error: Already loaded script at index 7 as being at index 3");
    }

    WalletDescriptor uncached{descriptor};
    uncached.cache = DescriptorCache{};
    EXPECT_THROW((DescriptorScriptPubKeyMan{storage, spkm->GetID(), uncached, 10, {}, {}}), std::runtime_error);

    KeyMap keys{{SmallKey(1).GetPubKey().GetID(), SmallKey(1)}};
    CryptedKeyMap ckeys{{SmallKey(2).GetPubKey().GetID(), {SmallKey(2).GetPubKey(), {1, 2, 3}}}};
    EXPECT_THROW((DescriptorScriptPubKeyMan{storage, spkm->GetID(), descriptor, 10, keys, ckeys}), std::runtime_error);
}

TEST_F(DescriptorManagerTest, LoadingRefusesARangeOrNextIndexThatCannotBeHandedOut)
{
    auto spkm{Imported(storage, "wpkh($x/0/*)", 10)};
    WalletDescriptor descriptor;
    {
        LOCK(spkm->cs_descriptor_manager);
        descriptor = spkm->GetWalletDescriptor();
    }
    // An index below 0 would be derived as a hardened one; a next index outside the range would go unwatched.
    const struct {
        int32_t start;
        int32_t next_index;
        bool loads;
    } cases[]{{0, std::numeric_limits<int32_t>::min(), false},
              {0, -1, false},
              {0, 11, false},
              {-2, -2, false},
              {2, 1, false},
              {0, 10, true}};
    for (const auto& [start, next_index, loads] : cases) {
        WalletDescriptor stored{descriptor};
        stored.range_start = start;
        stored.next_index = next_index;
        const auto load{[&] { DescriptorScriptPubKeyMan{storage, spkm->GetID(), stored, 10, {}, {}}; }};
        if (loads) {
            EXPECT_NO_THROW(load()) << start << " " << next_index;
        } else {
            EXPECT_THROW(load(), std::runtime_error) << start << " " << next_index;
        }
    }
}

TEST_F(DescriptorManagerTest, ACacheThatTheDescriptorDoesNotMakeIsRefusedWhereTheKeysReachIt)
{
    enum class Keys { NONE, PLAIN, ENCRYPTED };
    const struct {
        const char* text;
        Keys keys;
        bool checked;
    } cases[]{
        // The parent key after an unhardened step derives from the descriptor's public key alone.
        {"wpkh($x/0/*)", Keys::NONE, true},
        // A hardened step or range needs the private key: at loading when it is held in the clear, else when it
        // first decrypts.
        {"wpkh($x/0h/*)", Keys::PLAIN, true},
        {"wpkh($x/0h/*h)", Keys::PLAIN, true},
        {"wpkh($x/0h/*h)", Keys::ENCRYPTED, true},
        {"wpkh($x/0h/*h)", Keys::NONE, false},
    };
    const CKeyingMaterial master_key{keytest::FixedMasterKey(9)};
    for (const auto& [text, kind, checked] : cases) {
        storage.database.records.clear();
        storage.master_key.reset();
        auto spkm{Imported(storage, text, 5)};
        WalletDescriptor descriptor;
        KeyMap keys;
        CryptedKeyMap ckeys;
        {
            LOCK(spkm->cs_descriptor_manager);
            descriptor = spkm->GetWalletDescriptor();
            if (kind != Keys::NONE) keys = spkm->GetKeys();
        }
        if (kind == Keys::ENCRYPTED) {
            ckeys = Encrypted(keys, master_key);
            keys.clear();
            storage.master_key = master_key;
        }
        // Loads, and then unlocks when its keys are encrypted.
        const auto load{[&](const WalletDescriptor& stored) {
            DescriptorScriptPubKeyMan loaded{storage, spkm->GetID(), stored, 5, keys, ckeys};
            if (kind == Keys::ENCRYPTED) {
                EXPECT_TRUE(loaded.CheckDecryptionKey(master_key));
            }
        }};
        EXPECT_NO_THROW(load(descriptor)) << text;

        WalletDescriptor stored{descriptor};
        stored.cache = Damaged(descriptor.cache);
        if (checked) {
            try {
                load(stored);
                ADD_FAILURE() << text << " loaded";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string{error.what()}.rfind("Error: The wallet descriptor's cache disagrees", 0), 0u)
                    << error.what();
            }
        } else {
            EXPECT_NO_THROW(load(stored)) << text;
        }
    }
}

TEST_F(DescriptorManagerTest, ACacheEntryPastTheIndexSpaceIsRefused)
{
    // Without a hardened step everything derives publicly, where an index past 2^31 - 1 would be a hardened one.
    auto spkm{Imported(storage, "wpkh($x/0/*)", 5)};
    WalletDescriptor stored;
    {
        LOCK(spkm->cs_descriptor_manager);
        stored = spkm->GetWalletDescriptor();
    }
    const CExtPubKey parent{stored.cache.GetCachedParentExtPubKeys().at(0)};
    stored.cache.CacheDerivedExtPubKey(0, uint32_t{1} << 31, parent);
    EXPECT_THROW((DescriptorScriptPubKeyMan{storage, spkm->GetID(), stored, 5, {}, {}}), std::runtime_error);
}

TEST_F(DescriptorManagerTest, ALockedWalletHandsOutFromItsCacheAndTheFirstDecryptionRefusesOneThatDisagrees)
{
    const CKeyingMaterial master_key{keytest::FixedMasterKey(9)};
    // The descriptor of `text` as a restarted encrypted wallet loads it before its first unlock, with the cache rows
    // that `cache_of` (by default the same descriptor) wrote.
    const auto load{[&](const char* text, bool damaged, const char* cache_of = nullptr) {
        storage.database.records.clear();
        storage.master_key.reset();
        auto spkm{Imported(storage, text, 5)};
        WalletDescriptor stored;
        CryptedKeyMap ckeys;
        {
            LOCK(spkm->cs_descriptor_manager);
            stored = spkm->GetWalletDescriptor();
            ckeys = Encrypted(spkm->GetKeys(), master_key);
        }
        if (cache_of) {
            auto other{Imported(storage, cache_of, 5)};
            LOCK(other->cs_descriptor_manager);
            stored.cache = other->GetWalletDescriptor().cache;
        }
        if (damaged) stored.cache = Damaged(stored.cache);
        storage.master_key = master_key;
        storage.locked = true;
        return std::make_unique<DescriptorScriptPubKeyMan>(storage, spkm->GetID(), stored, 5, KeyMap{}, ckeys);
    }};
    const auto unlock{[&](DescriptorScriptPubKeyMan& spkm) {
        storage.locked = false;
        const auto restore{[&] { storage.locked = true; }};
        try {
            const bool unlocked{spkm.CheckDecryptionKey(master_key)};
            restore();
            return unlocked;
        } catch (...) {
            restore();
            throw;
        }
    }};

    // Past a hardened step the cached last hardened key derives the parent key publicly, so a parent that disagrees
    // with it is refused at once.
    EXPECT_THROW(load("wpkh($x/0h/*)", /*damaged=*/true), std::runtime_error);

    // Only the private keys vouch for the last hardened keys themselves, or for each key of a hardened range, so the
    // locked wallet hands out from the cache, as reserved change too, and the keys check it when they first decrypt,
    // before the wallet's lock or after.
    for (const bool ahead : {false, true}) {
        for (const char* text : {"wpkh($x/0h/*)", "wpkh($x/0h/*h)"}) {
            const auto sound{load(text, /*damaged=*/false)};
            const CTxDestination first{NewAddress(*sound, OutputType::BECH32)};
            int64_t index{-1};
            EXPECT_TRUE(sound->GetReservedDestination(OutputType::BECH32, /*internal=*/true, index)) << text;
            EXPECT_EQ(index, 1);
            EXPECT_TRUE(sound->NeedsCacheCheck());
            if (ahead) {
                sound->CheckCacheWithKeys(keytest::FixedMasterKey(8));
                EXPECT_TRUE(sound->NeedsCacheCheck()) << "a master key that opens no key checks nothing";
                sound->CheckCacheWithKeys(master_key);
                EXPECT_FALSE(sound->NeedsCacheCheck());
            }
            ASSERT_TRUE(unlock(*sound)) << text;
            EXPECT_FALSE(sound->NeedsCacheCheck());
            EXPECT_NE(NewAddress(*sound, OutputType::BECH32), first) << text;
        }
    }

    // The parent and last hardened keys of another key agree with each other, but not with the private key. What it
    // handed out before is named in the log, and then it hands out nothing, at every unlock, whichever way it was
    // checked.
    for (const bool ahead : {false, true}) {
        const auto foreign{load("wpkh($x/0h/*)", /*damaged=*/false, /*cache_of=*/"wpkh($y/0h/*)")};
        const std::string handed_out{EncodeDestination(NewAddress(*foreign, OutputType::BECH32))};
        const LogCapture log;
        if (ahead) {
            // Known wrong, the cache hands out nothing more even while the unlock has yet to come, or never comes.
            foreign->CheckCacheWithKeys(master_key);
            EXPECT_FALSE(foreign->GetNewDestination(OutputType::BECH32));
            EXPECT_FALSE(foreign->NeedsCacheCheck());
        }
        EXPECT_THROW(unlock(*foreign), std::runtime_error);
        EXPECT_NE(log.Text().find("handed out the addresses at indexes 0 to 0 from it since the wallet was loaded, "
                                  "which the wallet may not be able to spend from: " +
                                  handed_out + "."),
                  std::string::npos)
            << log.Text();
        const auto refused{foreign->GetNewDestination(OutputType::BECH32)};
        ASSERT_FALSE(refused);
        EXPECT_EQ(
            refused.error().untranslated.rfind("Error: Wallet corrupted. The cached keys of this address range", 0),
            0u);
        int64_t index{-1};
        EXPECT_FALSE(foreign->ReserveExpandedDestination(OutputType::BECH32, index));
        EXPECT_EQ(NextIndex(*foreign), 1);
        EXPECT_THROW(unlock(*foreign), std::runtime_error);
    }
}

TEST_F(DescriptorManagerTest, AReplacementMustCoverTheCurrentRange)
{
    auto spkm{Imported(storage, "wpkh($x/0/*)", 20)};
    FlatSigningProvider keys;
    const std::shared_ptr<Descriptor> same{ParsedWithKeys("wpkh($x/0/*)", keys)};
    std::string error;

    WalletDescriptor narrower{same, 0, 5, 10, 5};
    EXPECT_FALSE(spkm->CheckReplacementDescriptor(narrower, error));
    EXPECT_EQ(error, "new range must include current range = [0,19]");
    EXPECT_FALSE(spkm->ReplaceDescriptor(narrower, keys));

    WalletDescriptor foreign{ParsedWithKeys("wpkh($y/0/*)", keys), 0, 0, 30, 0};
    EXPECT_FALSE(spkm->CheckReplacementDescriptor(foreign, error));
    EXPECT_EQ(error, "can only update matching descriptor");

    WalletDescriptor wider{same, 99, 0, 40, 3};
    int64_t birth{0};
    spkm->NotifyFirstKeyTimeChanged.connect([&](const ScriptPubKeyMan*, int64_t time) { birth = time; });
    ASSERT_TRUE(spkm->ReplaceDescriptor(wider, keys));
    EXPECT_EQ(birth, 99);
    EXPECT_EQ(RangeEnd(*spkm), 40);
    EXPECT_EQ(spkm->GetScriptPubKeys().size(), 40u);
}

TEST_F(DescriptorManagerTest, AReplacedRangeThatStartsAboveZeroOwnsTheSameScriptsAfterARestart)
{
    auto spkm{Imported(storage, "wpkh($x/0/*)", 5, /*range_start=*/5)};
    FlatSigningProvider keys;
    const std::shared_ptr<Descriptor> same{ParsedWithKeys("wpkh($x/0/*)", keys)};
    WalletDescriptor wider{same, 0, 3, 21, 3};
    ASSERT_TRUE(spkm->ReplaceDescriptor(wider, keys));

    // Indexes 3 to 20 and nothing below them, as a fresh import of that range would give.
    std::vector<CScript> below;
    std::vector<CScript> inside;
    for (int32_t i{0}; i < 21; ++i) {
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        ASSERT_TRUE(same->Expand(i, keys, scripts, out));
        (i < 3 ? below : inside).push_back(scripts.front());
    }
    for (const CScript& script : below)
        EXPECT_FALSE(spkm->IsMine(script));
    for (const CScript& script : inside)
        EXPECT_TRUE(spkm->IsMine(script));
    EXPECT_EQ(spkm->GetScriptPubKeys().size(), inside.size());
    EXPECT_EQ(spkm->GetCachedRangeEnd(), 21);
    EXPECT_EQ(Reloaded(storage, *spkm)->GetScriptPubKeys(), spkm->GetScriptPubKeys());

    // The pool follows the next index, 3, so a top-up reaches 3 + 5 and leaves the end where it is.
    EXPECT_TRUE(spkm->TopUp());
    EXPECT_EQ(RangeEnd(*spkm), 21);
    EXPECT_EQ(spkm->GetScriptPubKeys().size(), inside.size());
}

TEST_F(DescriptorManagerTest, AnOldCacheGainsItsLastHardenedKeys)
{
    auto spkm{Imported(storage, "wpkh($x/84h/1h/0h/0/*)", 5)};
    WalletDescriptor old_style;
    KeyMap keys;
    {
        LOCK(spkm->cs_descriptor_manager);
        old_style = spkm->GetWalletDescriptor();
        keys = spkm->GetKeys();
    }
    ASSERT_EQ(old_style.cache.GetCachedLastHardenedExtPubKeys().size(), 1u);
    DescriptorCache parents_only;
    for (const auto& [position, xpub] : old_style.cache.GetCachedParentExtPubKeys()) {
        parents_only.CacheParentExtPubKey(position, xpub);
    }
    old_style.cache = parents_only;
    storage.database.records.clear();

    DescriptorScriptPubKeyMan loaded{storage, spkm->GetID(), old_style, 5, keys, {}};
    const auto upgrade{[&] {
        return RunWithinTxn(storage.database, "test",
                            [&](WalletBatch& batch) { return loaded.UpgradeDescriptorCache(batch); });
    }};
    storage.flags |= WALLET_FLAG_LAST_HARDENED_XPUB_CACHED;
    EXPECT_TRUE(upgrade());
    EXPECT_EQ(storage.database.Count(DBKeys::WALLETDESCRIPTORLHCACHE), 0u) << "the wallet says it is done";
    storage.flags &= ~uint64_t{WALLET_FLAG_LAST_HARDENED_XPUB_CACHED};
    // An upgrade whose write failed is made again in full.
    storage.database.failing_types = {DBKeys::WALLETDESCRIPTORLHCACHE};
    EXPECT_FALSE(upgrade());
    storage.database.failing_types.clear();
    EXPECT_TRUE(upgrade());
    EXPECT_EQ(storage.database.Count(DBKeys::WALLETDESCRIPTORLHCACHE), 1u);

    // The normalised text starts at the key after the last hardened step; the private one keeps the master key.
    std::string normalized;
    std::string with_keys;
    ASSERT_TRUE(loaded.GetDescriptorString(normalized, false));
    ASSERT_TRUE(loaded.GetDescriptorString(with_keys, true));
    EXPECT_EQ(normalized.rfind("wpkh([", 0), 0u) << normalized;
    EXPECT_NE(normalized.find("/84h/1h/0h]"), std::string::npos) << normalized;
    EXPECT_NE(with_keys.find(EncodeExtKey(MasterKey(1))), std::string::npos);
}

TEST_F(DescriptorManagerTest, EncryptionMovesEveryKeyAndChecksTheMasterKey)
{
    auto spkm{Generate(OutputType::BECH32, false, 5)};
    auto imported{Imported(storage, "wpkh($W)", 0)};
    const CKeyingMaterial master_key{keytest::FixedMasterKey(9)};
    {
        WalletBatch batch{storage.database};
        for (const std::string& failing : {DBKeys::WALLETDESCRIPTORCKEY, DBKeys::WALLETDESCRIPTORKEY}) {
            ASSERT_TRUE(batch.TxnBegin());
            storage.database.failing_types = {failing};
            EXPECT_FALSE(spkm->Encrypt(master_key, &batch)) << failing;
            EXPECT_FALSE(spkm->HaveCryptedKeys()) << "a failed write leaves the keys as they were";
            storage.database.failing_types.clear();
            ASSERT_TRUE(batch.TxnAbort());
        }
        ASSERT_TRUE(batch.TxnBegin());
        ASSERT_TRUE(spkm->Encrypt(master_key, &batch));
        ASSERT_TRUE(imported->Encrypt(master_key, &batch));
        EXPECT_FALSE(spkm->Encrypt(master_key, &batch));
        ASSERT_TRUE(batch.TxnCommit());
    }
    storage.master_key = master_key;
    EXPECT_TRUE(spkm->HaveCryptedKeys());
    EXPECT_EQ(storage.database.Count(DBKeys::WALLETDESCRIPTORKEY), 0u);
    EXPECT_EQ(storage.database.Count(DBKeys::WALLETDESCRIPTORCKEY), 2u);

    EXPECT_FALSE(spkm->CheckDecryptionKey(keytest::FixedMasterKey(8)));
    EXPECT_TRUE(spkm->CheckDecryptionKey(master_key));
    {
        LOCK(spkm->cs_descriptor_manager);
        EXPECT_EQ(spkm->GetKeys().begin()->second.GetPubKey(), MasterKey(1).key.GetPubKey());
        storage.locked = true;
        EXPECT_TRUE(spkm->GetKeys().empty());
        storage.locked = false;
    }

    // Keys under two master keys: the first in id order decrypts, the second does not.
    CryptedKeyMap mixed;
    for (const uint8_t number : {1, 2})
        mixed[SmallKey(number).GetPubKey().GetID()] = {};
    unsigned char byte{9};
    for (auto& [id, entry] : mixed) {
        const CKey key{SmallKey(id == SmallKey(1).GetPubKey().GetID() ? 1 : 2)};
        entry.first = key.GetPubKey();
        ASSERT_TRUE(EncryptKey(keytest::FixedMasterKey(byte--), key, key.GetPubKey(), entry.second));
    }
    WalletDescriptor descriptor;
    {
        LOCK(imported->cs_descriptor_manager);
        descriptor = imported->GetWalletDescriptor();
    }
    DescriptorScriptPubKeyMan damaged{storage, imported->GetID(), descriptor, 0, {}, mixed};
    EXPECT_THROW(damaged.CheckDecryptionKey(master_key), std::runtime_error);
}

} // namespace
} // namespace wallet
