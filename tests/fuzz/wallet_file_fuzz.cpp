// The wallet's own files from strangers: old wallet files, read and migrated, whole wallet files restored as backups,
// and the records of descriptor wallets, each unlocked with a pass phrase of the input's choosing where it is
// encrypted. The input's format is in wallet_file_input.h; tests/fuzz/seeds/ holds inputs made by the unit tests'
// fixtures.

#include "fuzz/fuzz.h"
#include "fuzz/wallet_file_input.h"
#include "interfaces/chain.h"
#include "support/secure_allocator.h"
#include "unit/support/node_fixture.h"
#include "unit/support/temp_directory.h"
#include "unit/support/wallet_fixture.h"
#include "util/check.h"
#include "util/fs_helpers.h"
#include "wallet/context.h"
#include "wallet/db/berkeley_ro.h"
#include "wallet/db/sqlite.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/crypter.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/lifecycle.h"
#include "wallet/migration.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <ios>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

namespace {

using namespace wallet;

using Passphrase = std::optional<SecureString>;

/// Decrypts the keys of an encrypted wallet, when the input gave a pass phrase. A wallet whose keys disagree with its
/// master key says so and stays locked.
void Unlock(CWallet& wallet, const Passphrase& passphrase)
{
    if (!passphrase || !wallet.HasEncryptionKeys()) return;
    try {
        std::ignore = wallet.Unlock(*passphrase);
    } catch (const WalletCorruptedError&) {
        Assert(wallet.IsLocked());
    }
}

/// Reads the records into `wallet` and makes the repairs that they call for, as every load of a wallet does; whether
/// the wallet loaded in full.
bool LoadInFull(CWallet& wallet)
{
    if (WalletBatch{wallet.GetDatabase()}.LoadWallet(&wallet) != DBErrors::LOADED) return false;
    bilingual_str error;
    return wallet.RepairAfterLoad(DBErrors::LOADED, error);
}

/// The system's file system in memory, where it has one.
fs::path MemoryFiles()
{
    const fs::path memory{"/dev/shm"};
    std::error_code error;
    return fs::is_directory(memory, error) ? memory : fs::temp_directory_path();
}

/// A node beside which wallets are restored and migrated as the commands do it, in a wallets directory of its own that
/// is emptied before each input.
struct Node {
    Node()
    {
        gArgs.ForceSetArg("-unsafesqlitesync", "1");
        // A wallet tops up as it loads, and the default of a thousand keys a descriptor would take most of the time.
        gArgs.ForceSetArg("-keypool", "1");
        gArgs.ForceSetArg("-walletdir", PathToUtf8String(Clear()));
        context.chain = chain.get();
        context.args = &gArgs;
    }

    /// The wallets directory, empty.
    fs::path Clear() const
    {
        const fs::path directory{files / "wallets"};
        fs::remove_all(directory);
        fs::create_directories(directory);
        return directory;
    }

    // A restored wallet hands its unconfirmed transactions to the node again, which tells its peers of them: here a
    // peer manager that has none.
    WalletFixture node;
    const std::unique_ptr<interfaces::Chain> chain{node.MakeChain()};
    WalletContext context;
    // A migration syncs each commit of the wallets that it makes, whatever -unsafesqlitesync says, which on a disk
    // takes half of its time.
    const TempDirectory files{MemoryFiles()};
};

Node& TheNode()
{
    static Node node;
    return node;
}

/// An old wallet file either fails to open with an error, or serves each of its records under its own key; a wallet
/// then loads from it to some outcome.
void ReadOldFile(std::span<const uint8_t> contents, const Passphrase& passphrase)
{
    static const TempDirectory directory;
    const fs::path file{directory / "wallet.dat"};
    Assert(WriteBinaryFileContents(file, {reinterpret_cast<const char*>(contents.data()), contents.size()}));

    auto database{std::make_unique<BerkeleyRODatabase>(file)};
    try {
        database->Open();
    } catch (const std::runtime_error&) {
        return;
    }
    const auto batch{database->MakeBatch()};
    for (const auto& [key, value] : database->Records()) {
        DataStream found;
        Assert(batch->ReadKey(DataStream{key}, found));
        Assert(std::ranges::equal(std::span{found.data(), found.size()}, value));
        const auto cursor{batch->GetNewPrefixCursor(key)};
        DataStream first_key;
        DataStream first_value;
        Assert(cursor->Next(first_key, first_value) == DatabaseCursor::Status::MORE);
        Assert(std::ranges::equal(std::span{first_key.data(), first_key.size()}, key));
    }

    CWallet wallet{nullptr, "fuzz", std::move(database)};
    wallet.m_keypool_size = 1;
    if (LoadInFull(wallet)) Unlock(wallet, passphrase);
}

/// For as long as it lives, each new database opened fails its opening or one of its changes when a count of them
/// both, over all these databases, reaches `at`. Old files are read as they are.
class Fault
{
public:
    explicit Fault(uint16_t at)
    {
        m_switches->fail_change = at;
        SetDatabaseWrapperForTests([switches{m_switches}](std::unique_ptr<WalletDatabase> database) {
            if (database->Format() != "sqlite") return database;
            if (switches->changes++ == switches->fail_change) return std::unique_ptr<WalletDatabase>{};
            return std::unique_ptr<WalletDatabase>{std::make_unique<FaultyDatabase>(std::move(database), switches)};
        });
    }
    ~Fault() { SetDatabaseWrapperForTests({}); }
    Fault(const Fault&) = delete;
    Fault& operator=(const Fault&) = delete;

private:
    const std::shared_ptr<FaultyDatabase::Switches> m_switches{std::make_shared<FaultyDatabase::Switches>()};
};

/// An old wallet file in the wallets directory migrates, or fails to with an error, and never stops the program. A
/// migration that fails, by itself or by the fault that the input puts in its way, leaves the old file as it was.
void MigrateOldFile(std::span<const uint8_t> contents, const Passphrase& passphrase, std::optional<uint16_t> fault)
{
    Node& node{TheNode()};
    const fs::path directory{node.Clear() / "old"};
    fs::create_directories(directory);
    const std::string old_file{reinterpret_cast<const char*>(contents.data()), contents.size()};
    Assert(WriteBinaryFileContents(directory / "wallet.dat", old_file));
    std::optional<Fault> faults;
    if (fault) faults.emplace(*fault);
    const auto result{MigrateLegacyToDescriptor("old", passphrase.value_or(SecureString{}), node.context,
                                                /*load_wallet=*/false)};
    faults.reset();
    if (result) return;
    Assert(!result.error().empty());
    const auto [read, left]{ReadBinaryFileContents(directory / "wallet.dat")};
    Assert(read && left == old_file);
}

bool UseWallet(CWallet& wallet);

/// A wallet file restored as a backup is checked, copied and loaded as `restorewallet` does it, or refused with an
/// error and nothing left behind; one that loads can be unlocked, used and unloaded.
void RestoreFile(std::span<const uint8_t> contents, const Passphrase& passphrase)
{
    Node& node{TheNode()};
    const fs::path directory{node.Clear()};
    const fs::path backup{directory.parent_path() / "backup.dat"};
    Assert(WriteBinaryFileContents(backup, {reinterpret_cast<const char*>(contents.data()), contents.size()}));
    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    std::shared_ptr<CWallet> wallet{RestoreWallet(node.context, backup, "restored", /*load_on_start=*/std::nullopt,
                                                  status, error, warnings, /*load_after_restore=*/true,
                                                  /*allow_unnamed=*/false)};
    if (!wallet) {
        Assert(!error.empty() && !fs::exists(directory / "restored"));
        return;
    }
    wallet->m_keypool_size = 1;
    Unlock(*wallet, passphrase);
    std::ignore = UseWallet(*wallet);
    RemoveWallet(node.context, wallet, /*load_on_start=*/std::nullopt);
    WaitForWalletRelease(std::move(wallet));
}

/// Whether `key` is the key of a record of that type.
bool HasType(const fuzz::Bytes& key, const std::string& type)
{
    DataStream prefix;
    prefix << type;
    return std::ranges::equal(std::as_bytes(std::span{key}).first(std::min(key.size(), prefix.size())), prefix);
}

/// Loading expands the whole stored range of each descriptor, twice here, and unlocking derives a key from the pass
/// phrase in as many rounds as the master key says: for a range of millions or rounds in the billions that takes
/// minutes. That is the cost of such a record, not a fault. Past a default key pool's range, or as many rounds, the
/// same code only runs longer, so inputs that store more are left out.
bool StoresSlowRecord(const fuzz::WalletRecords& records)
{
    constexpr int64_t LONGEST{1'000};
    constexpr uint32_t MOST_ROUNDS{1'000};
    for (const auto& [key, value] : records) {
        try {
            SpanReader reader{value};
            if (HasType(key, DBKeys::WALLETDESCRIPTOR)) {
                std::string text;
                int64_t creation_time;
                int32_t next_index;
                int32_t range_start;
                int32_t range_end;
                reader >> text >> creation_time >> next_index >> range_start >> range_end;
                if (int64_t{range_end} - range_start > LONGEST) return true;
            } else if (HasType(key, DBKeys::MASTER_KEY)) {
                CMasterKey master_key;
                reader >> master_key;
                if (master_key.nDeriveIterations > MOST_ROUNDS) return true;
            }
        } catch (const std::ios_base::failure&) {
        }
    }
    return false;
}

std::unique_ptr<WalletDatabase> DatabaseOf(const fuzz::WalletRecords& records)
{
    auto database{MakeInMemoryDatabase()};
    const auto batch{database->MakeBatch()};
    // In one transaction, as a commit for each record would take longer than the load.
    Assert(batch->TxnBegin());
    for (const auto& [key, value] : records) {
        Assert(batch->WriteKey(DataStream{key}, DataStream{value}));
    }
    Assert(batch->TxnCommit());
    return database;
}

/// What a wallet holds, as far as its records can say it.
struct Contents {
    uint64_t flags;
    /// Each key manager's public text, range and next index, and its scripts.
    std::map<uint256, std::tuple<std::string, int32_t, int32_t, int32_t, ScriptPubKeySet>> managers;
    std::set<Txid> transactions;
    std::map<CTxDestination, std::pair<std::string, bool>> address_book;
    std::vector<COutPoint> locked;

    bool operator==(const Contents&) const = default;
};

Contents ContentsOf(const CWallet& wallet)
{
    LOCK(wallet.cs_wallet);
    Contents contents{.flags = wallet.GetWalletFlags()};
    for (ScriptPubKeyMan* manager : wallet.GetAllScriptPubKeyMans()) {
        const auto* descriptor_manager{dynamic_cast<DescriptorScriptPubKeyMan*>(manager)};
        if (!descriptor_manager) continue;
        std::string text;
        std::ignore = descriptor_manager->GetDescriptorString(text, /*priv=*/false);
        LOCK(descriptor_manager->cs_descriptor_manager);
        const WalletDescriptor descriptor{descriptor_manager->GetWalletDescriptor()};
        contents.managers[manager->GetID()] = {text, descriptor.range_start, descriptor.GetEnd(), descriptor.next_index,
                                               manager->GetScriptPubKeys()};
    }
    for (const auto& [txid, wtx] : wallet.mapWallet)
        contents.transactions.insert(txid);
    for (const auto& [destination, entry] : wallet.m_address_book) {
        contents.address_book[destination] = {entry.GetLabel(), entry.IsChange()};
    }
    wallet.ListLockedCoins(contents.locked);
    return contents;
}

/// Tops up every manager and hands out an address of each type, as a wallet does after loading; false when the
/// wallet refuses, as a damaged one may.
bool UseWallet(CWallet& wallet)
{
    try {
        std::ignore = wallet.TopUpKeyPool();
        for (const OutputType type : ALL_OUTPUT_TYPES) {
            std::ignore = wallet.GetNewDestination(type, "fuzz");
            std::ignore = wallet.GetNewChangeDestination(type);
        }
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

/// A descriptor wallet whose records hold whatever the input says loads to some outcome, and never stops the
/// program. One that loads in full and is then used writes records that load again, with nothing lost or added.
void LoadRecords(std::span<const uint8_t> contents, const Passphrase& passphrase)
{
    const fuzz::WalletRecords records{fuzz::ReadRecords(contents)};
    if (StoresSlowRecord(records)) return;
    CWallet first{nullptr, "fuzz", DatabaseOf(records)};
    first.m_keypool_size = 1;
    if (!LoadInFull(first)) return;
    Unlock(first, passphrase);
    if (!UseWallet(first)) return;

    const auto batch{first.GetDatabase().MakeBatch()};
    const std::vector<uint8_t> written{fuzz::RecordsInput(*batch)};
    CWallet second{nullptr, "fuzz", DatabaseOf(fuzz::ReadRecords(std::span{written}.subspan(1)))};
    second.m_keypool_size = 1;
    Assert(LoadInFull(second));
    // What a locked wallet can say of its descriptors depends on its caches, so both are compared locked: the caches
    // that the first kept in memory must be those it wrote.
    if (first.HasEncryptionKeys()) Assert(first.Lock());
    Assert(ContentsOf(second) == ContentsOf(first));
}

} // namespace

void FuzzOne(FuzzedDataProvider& input)
{
    const std::vector<uint8_t> bytes{input.ConsumeRemainingBytes<uint8_t>()};
    if (bytes.empty()) return;
    const uint8_t kind{bytes.front()};
    SpanReader reader{std::span{bytes}.subspan(1)};
    Passphrase passphrase;
    std::optional<uint16_t> fault;
    try {
        if (kind & fuzz::PASSPHRASE) {
            std::string text;
            reader >> text;
            passphrase.emplace(text.begin(), text.end());
        }
        if (kind & fuzz::FAULT) reader >> fault.emplace();
    } catch (const std::ios_base::failure&) {
        return;
    }
    const std::span contents{std::span{bytes}.last(reader.size())};
    if (kind & fuzz::OLD_FILE) {
        if (kind & fuzz::MIGRATE) {
            MigrateOldFile(contents, passphrase, fault);
        } else {
            ReadOldFile(contents, passphrase);
        }
    } else if (kind & fuzz::SQLITE_FILE) {
        RestoreFile(contents, passphrase);
    } else {
        LoadRecords(contents, passphrase);
    }
}
