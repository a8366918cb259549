#include "unit/support/temp_directory.h"
#include "unit/wallet/wallet_test_wallets.h"

#include "script/descriptor/descriptor.h"
#include "serialize/streams.h"
#include "util/time.h"
#include "wallet/db/records.h"
#include "wallet/keys/descriptor_spkm.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace wallet {
namespace {

const SecureString PASSPHRASE{"the pass phrase"};

/// What the first unlock of an encrypted file that an earlier version wrote finds missing: the cache of the last
/// hardened keys with the flag that marks it, the keys at the end of the active ranges, or both. A file whose caches
/// hold the last hardened keys without the flag has only the flag to write besides its keys.
struct EarlierFile {
    const char* name;
    bool without_last_hardened_keys;
    bool without_flag;
    bool without_last_indexes;
};

constexpr EarlierFile EARLIER_FILES[]{
    {"caches only", true, true, false},
    {"keys only", false, false, true},
    {"caches and keys", true, true, true},
    {"caches upgraded but not marked, keys missing", false, true, true},
};

DataStream Prefix(const std::string& type)
{
    DataStream prefix;
    prefix << type;
    return prefix;
}

/// Every record whose key begins with `prefix`.
std::map<std::vector<std::byte>, std::vector<std::byte>> Records(DatabaseBatch& batch, const DataStream& prefix)
{
    std::map<std::vector<std::byte>, std::vector<std::byte>> records;
    const auto cursor{batch.GetNewPrefixCursor({prefix.data(), prefix.size()})};
    EXPECT_TRUE(cursor);
    while (cursor) {
        DataStream key;
        DataStream value;
        const auto status{cursor->Next(key, value)};
        EXPECT_NE(status, DatabaseCursor::Status::FAIL);
        if (status != DatabaseCursor::Status::MORE) break;
        records.emplace(std::vector<std::byte>{key.begin(), key.end()},
                        std::vector<std::byte>{value.begin(), value.end()});
    }
    return records;
}

/// Writes an encrypted wallet into `file` whose eight active descriptors take a hardened step at every index, so that
/// a locked wallet derives none of them, and then takes out of the file what `earlier` says that it lacks.
void WriteEarlierFile(WalletTestContext& test, WalletFile& file, const EarlierFile& earlier)
{
    {
        const auto keys{test.Create()};
        const auto wallet{test.CreateOver(file.Open(true), "w", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK)};
        ASSERT_TRUE(wallet->EncryptWallet(PASSPHRASE));
        ASSERT_TRUE(wallet->Unlock(PASSPHRASE));
        // The descriptors of a new wallet's seed, not active, and each again with a hardened step into its range,
        // active.
        std::vector<std::pair<std::string, std::pair<OutputType, bool>>> texts;
        std::vector<std::string> inactive;
        {
            LOCK(keys->cs_wallet);
            for (const OutputType type : ALL_OUTPUT_TYPES) {
                for (const bool internal : {false, true}) {
                    auto* const source{
                        dynamic_cast<DescriptorScriptPubKeyMan*>(keys->GetScriptPubKeyMan(type, internal))};
                    ASSERT_NE(source, nullptr);
                    std::string text;
                    ASSERT_TRUE(source->GetDescriptorString(text, /*priv=*/true));
                    text = text.substr(0, text.find('#'));
                    const auto range{text.find("/*)")};
                    ASSERT_NE(range, std::string::npos) << text;
                    inactive.push_back(text);
                    texts.emplace_back(text.replace(range, 3, "/*h)"), std::pair{type, internal});
                }
            }
        }
        {
            LOCK(wallet->cs_wallet);
            for (const std::string& text : inactive) {
                FlatSigningProvider provider;
                std::string error;
                auto parsed{Parse(text, provider, error)};
                ASSERT_EQ(parsed.size(), 1u) << error;
                WalletDescriptor descriptor{std::move(parsed.front()), 0, 0, 0, 0};
                const auto added{wallet->AddWalletDescriptor(descriptor, provider, "", false)};
                ASSERT_TRUE(added) << ResultErrorText(added).untranslated;
            }
            for (const auto& [text, active] : texts) {
                FlatSigningProvider provider;
                std::string error;
                auto parsed{Parse(text, provider, error)};
                ASSERT_EQ(parsed.size(), 1u) << error;
                WalletDescriptor descriptor{std::move(parsed.front()), 0, 0, 0, 0};
                const auto added{wallet->AddWalletDescriptor(descriptor, provider, "", active.second)};
                ASSERT_TRUE(added) << ResultErrorText(added).untranslated;
                wallet->AddActiveScriptPubKeyMan(added->get().GetID(), active.first, active.second);
            }
        }
        ASSERT_TRUE(wallet->Lock());
    }
    const auto database{file.Open(false)};
    const auto batch{database->MakeBatch()};
    ASSERT_TRUE(batch->TxnBegin());
    if (earlier.without_last_hardened_keys) {
        const DataStream prefix{Prefix(DBKeys::WALLETDESCRIPTORLHCACHE)};
        ASSERT_EQ(Records(*batch, prefix).size(), 8u);
        ASSERT_TRUE(batch->ErasePrefix({prefix.data(), prefix.size()}));
    }
    if (earlier.without_flag) {
        uint64_t flags{0};
        ASSERT_TRUE(batch->Read(DBKeys::FLAGS, flags));
        ASSERT_TRUE(flags & WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);
        ASSERT_TRUE(batch->Write(DBKeys::FLAGS, flags & ~WALLET_FLAG_LAST_HARDENED_XPUB_CACHED));
    }
    if (earlier.without_last_indexes) {
        // A derived entry's key ends with the descriptor id, the key expression's index and the derivation index;
        // only the hardened steps into a range are cached so.
        const DataStream prefix{Prefix(DBKeys::WALLETDESCRIPTORCACHE)};
        std::map<std::vector<std::byte>, std::vector<std::byte>> last;
        for (const auto& [key, value] : Records(*batch, prefix)) {
            if (key.size() != prefix.size() + 32 + 4 + 4) continue;
            const std::vector<std::byte> entry{key.begin(), key.end() - 4};
            // Little-endian, so the highest index is not always the greatest key: compare the numbers.
            const auto index{[](const std::vector<std::byte>& k) {
                uint32_t number{0};
                for (size_t i{0}; i < 4; ++i)
                    number |= uint32_t(std::to_integer<uint8_t>(k[k.size() - 4 + i])) << (8 * i);
                return number;
            }};
            if (!last.contains(entry) || index(key) > index(last[entry])) last[entry] = key;
        }
        ASSERT_EQ(last.size(), 8u);
        for (const auto& [entry, key] : last) {
            DataStream erased{key};
            ASSERT_TRUE(batch->EraseKey(std::move(erased)));
        }
    }
    ASSERT_TRUE(batch->TxnCommit());
}

/// What an unlock writes, as the wallet holds it: the flag, and for each descriptor the last hardened keys that its
/// cache holds, the indexes that it derived, and whether its range still lacks keys.
struct CachesAndKeys {
    bool marked;
    std::map<uint256, std::tuple<size_t, size_t, size_t, bool>> descriptors;

    explicit CachesAndKeys(CWallet& wallet) : marked{wallet.IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED)}
    {
        LOCK(wallet.cs_wallet);
        for (ScriptPubKeyMan* manager : wallet.GetAllScriptPubKeyMans()) {
            auto& descriptor{dynamic_cast<DescriptorScriptPubKeyMan&>(*manager)};
            const DescriptorCache cache{
                WITH_LOCK(descriptor.cs_descriptor_manager, return descriptor.GetWalletDescriptor().cache)};
            size_t derived{0};
            for (const auto& [key_index, entries] : cache.GetCachedDerivedExtPubKeys())
                derived += entries.size();
            descriptors[manager->GetID()] = {cache.GetCachedLastHardenedExtPubKeys().size(), derived,
                                             descriptor.GetScriptPubKeys().size(), descriptor.LacksStoredKeys()};
        }
    }
    bool operator==(const CachesAndKeys&) const = default;

    /// Whether the eight descriptors that derive past their last hardened step hold its key, every descriptor holds
    /// every key of its range, and the flag says so.
    bool Whole() const
    {
        size_t last_hardened{0};
        for (const auto& [id, descriptor] : descriptors)
            last_hardened += std::get<0>(descriptor);
        return marked && descriptors.size() == 16 && last_hardened == 8 &&
               std::ranges::none_of(descriptors, [](const auto& entry) { return std::get<3>(entry.second); });
    }
};

std::shared_ptr<CWallet> LoadWithFaults(WalletTestContext& test, WalletFile& file)
{
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    auto wallet{CWallet::LoadExisting(
        test.context, "w", std::make_unique<::FaultyDatabase>(file.Open(false), test.faults), error, warnings)};
    EXPECT_TRUE(wallet) << error.untranslated;
    return wallet;
}

/// Under a stopped clock, so that the pass phrase takes the floor of rounds and each unlock stays quick.
class WalletUnlock : public testing::Test
{
protected:
    WalletUnlock() { SetMockTime(1700000000); }
    ~WalletUnlock() override { SetMockTime(0); }
};

TEST_F(WalletUnlock, AnUnlockWhoseWritesFailLeavesTheFileAndMemoryAsTheyWereAndTheNextWritesThemAll)
{
    // Every write fails at once, as on a full disk, and then each change of the unlock fails in turn, its
    // transaction's begin and commit among them: the unlock is refused, the wallet stays locked, memory holds what the
    // file holds, which is what it held before, and the next unlock writes the caches and the keys together.
    for (const EarlierFile& earlier : EARLIER_FILES) {
        SCOPED_TRACE(earlier.name);
        WalletTestContext test;
        WalletFile original;
        WriteEarlierFile(test, original, earlier);
        if (HasFatalFailure()) return;
        int failing{-1};
        for (;; ++failing) {
            SCOPED_TRACE(failing);
            ASSERT_LT(failing, 200);
            WalletFile file;
            fs::copy(original.path, file.path, fs::copy_options::recursive);
            auto wallet{LoadWithFaults(test, file)};
            ASSERT_TRUE(wallet);
            ASSERT_TRUE(wallet->IsLocked());
            const CachesAndKeys before{*wallet};
            ASSERT_FALSE(before.Whole());

            const bool full_disk{failing < 0};
            test.faults->no_room = full_disk;
            test.faults->fail_writes = full_disk;
            test.faults->failed_change = false;
            test.faults->fail_change = full_disk ? -1 : test.faults->changes + failing;
            bool unlocked{false};
            std::optional<std::string> refusal;
            try {
                unlocked = wallet->Unlock(PASSPHRASE);
            } catch (const std::runtime_error& e) {
                refusal = e.what();
            }
            test.faults->fail_change = -1;
            test.faults->fail_writes = false;
            test.faults->no_room = false;
            if (!full_disk && !test.faults->failed_change) {
                EXPECT_FALSE(refusal) << *refusal;
                ASSERT_TRUE(unlocked);
                EXPECT_TRUE(CachesAndKeys{*wallet}.Whole());
                wallet.reset();
                wallet = LoadWithFaults(test, file);
                EXPECT_TRUE(CachesAndKeys{*wallet}.Whole());
                break;
            }
            ASSERT_FALSE(unlocked) << "a failed change was answered as an unlock";
            ASSERT_TRUE(refusal) << "a failed change was answered as a wrong pass phrase";
            EXPECT_TRUE(refusal->ends_with(full_disk ? " The disk is full: the wallet stayed locked, and is as it was."
                                                     : " The wallet stayed locked."))
                << *refusal;
            EXPECT_TRUE(wallet->IsLocked());
            EXPECT_TRUE(CachesAndKeys{*wallet} == before);
            wallet.reset();
            wallet = LoadWithFaults(test, file);
            EXPECT_TRUE(CachesAndKeys{*wallet} == before);

            ASSERT_TRUE(wallet->Unlock(PASSPHRASE));
            EXPECT_TRUE(CachesAndKeys{*wallet}.Whole());
            wallet.reset();
            wallet = LoadWithFaults(test, file);
            EXPECT_TRUE(CachesAndKeys{*wallet}.Whole());
        }
        // The begin, the records and the commit.
        EXPECT_GE(failing, 3);
    }
}

} // namespace
} // namespace wallet
