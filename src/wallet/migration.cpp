#include "wallet/migration.h"

#include "interfaces/chain.h"
#include "keys/key_io.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "serialize/streams.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "util/time.h"
#include "wallet/address_book.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/load.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/legacy_data.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/lifecycle.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <source_location>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace wallet {
namespace {

using RawRecord = std::pair<std::vector<std::byte>, std::vector<std::byte>>;

std::vector<std::byte> Bytes(const DataStream& stream)
{
    return {stream.data(), stream.data() + stream.size()};
}

bilingual_str LegacyDataMissing(const std::source_location& location = std::source_location::current())
{
    return Untranslated(FormatInternalBugMessage("Error: Legacy wallet data missing", location));
}

/// Where the copy of the old file goes: the wallets directory, under the wallet's name and the time.
fs::path BackupPath(const std::string& wallet_name)
{
    const fs::path wallet_dir{GetWalletDir()};
    const std::string prefix{
        wallet_name.empty()
            ? "default_wallet"
            : PathToUtf8String(
                  fs::weakly_canonical(AbsolutePathJoin(wallet_dir, PathFromUtf8(wallet_name))).filename())};
    return AbsolutePathJoin(wallet_dir, PathFromUtf8(strprintf("%s_%d.legacy.bak", prefix, GetTimeSeconds())));
}

/// Removes what a failed opening of a new database at `path` may have made: a database that fails after its file
/// was created leaves the file behind. Only for a path where no database stood before.
void RemoveFailedOpening(const fs::path& path)
{
    std::error_code ignored;
    const fs::path file{SqliteWalletFilePath(path)};
    fs::remove(file, ignored);
    fs::remove(fs::path{file} += "-journal", ignored);
}

/// Pushes a file that was just copied, and its entry in its directory, through to the disk.
[[nodiscard]] bool SyncToDisk(const fs::path& file)
{
    FILE* stream{OpenFile(file, "ab")};
    if (stream == nullptr) return false;
    const bool committed{FileCommit(stream)};
    if (std::fclose(stream) != 0 || !committed) return false;
    FlushDirectory(file.parent_path());
    return true;
}

/// The files, directories and start-up entries that a failed migration must take away.
struct Cleanup {
    /// The migrated wallet's own files, which go first: while its database file stands, a migration that was killed
    /// counts as finished, so the extra wallets must not be gone before it.
    std::set<fs::path> main_files;
    fs::path main_file;
    std::set<fs::path> files;
    std::set<fs::path> directories;
    /// The wallets made beside the migrated one, which may stand in the start-up list.
    std::set<std::string> extra_names;

    /// The wallet's directory goes too, unless it is the migrated wallet's own.
    void Track(const CWallet& wallet, const std::string& migrated_name)
    {
        for (const fs::path& file : wallet.GetDatabase().Files()) {
            (wallet.GetName() == migrated_name ? main_files : files).insert(file);
        }
        if (wallet.GetName() == migrated_name) main_file = PathFromUtf8(wallet.GetDatabase().Filename());
        if (wallet.GetName() != migrated_name) {
            directories.insert(PathFromUtf8(wallet.GetDatabase().Filename()).parent_path());
            extra_names.insert(wallet.GetName());
        }
    }

    /// Removes all that it can, so that one file in the way does not keep the others; then throws the first failure.
    /// When a file of the migrated wallet stays, the extra wallets stay beside it.
    void Remove() const
    {
        std::optional<fs::filesystem_error> failure;
        const auto remove{[&](const fs::path& path) {
            std::error_code code;
            fs::remove(path, code);
            if (code && !failure) failure.emplace("cannot remove", path, code);
        }};
        std::ranges::for_each(main_files, remove);
        std::error_code ignored;
        if (failure && !main_file.empty() && fs::exists(main_file, ignored)) throw *failure;
        std::ranges::for_each(files, remove);
        std::ranges::for_each(directories, remove);
        if (failure) throw *failure;
    }
};

/// A file beside the old wallet's that lives as long as its migration runs, and that says how to put the old wallet
/// back: where its copy is and which wallets the migration set out to make. A migration that was killed leaves the
/// file behind, and the next attempt rolls back by it before it begins.
class MigrationJournal
{
public:
    explicit MigrationJournal(const fs::path& legacy_file) : m_path{fs::path{legacy_file}.concat(".migrating")} {}

    const fs::path& Path() const { return m_path; }

    struct Entries {
        fs::path backup;
        std::vector<std::string> extra_names;
    };

    /// Writes the journal of a migration whose copy of the old file is `backup`, and waits until it is on the disk.
    [[nodiscard]] bool Begin(const fs::path& backup)
    {
        m_entries = Entries{backup, {}};
        return Write();
    }

    /// Adds a wallet that the migration is about to make, unless a wallet of that name is there already, which the
    /// migration will refuse to replace and a rollback must leave alone.
    [[nodiscard]] bool Note(const std::string& name)
    {
        const util::Result<fs::path> path{ResolveWalletPath(name)};
        std::error_code ignored;
        if (!path || fs::exists(LegacyWalletFilePath(*path), ignored)) return true;
        m_entries.extra_names.push_back(name);
        return Write();
    }

    /// Writes the journal again, naming `names` as the wallets made, before a rollback that may itself be killed.
    [[nodiscard]] bool Resume(const fs::path& backup, const std::set<std::string>& names)
    {
        m_entries = Entries{backup, {names.begin(), names.end()}};
        return Write();
    }

    /// Removes the journal once the migration has finished or has been undone.
    void End() const
    {
        std::error_code ignored;
        fs::remove(m_path, ignored);
        FlushDirectory(m_path.parent_path());
    }

    /// What a migration that did not finish left behind; nothing when none was interrupted. A journal that cannot
    /// be read throws, since the wallet it belongs to is in no state to be migrated.
    std::optional<Entries> Read() const
    {
        std::error_code ignored;
        if (!fs::exists(m_path, ignored)) return std::nullopt;
        const auto [read, text]{ReadBinaryFileContents(m_path)};
        std::vector<std::string> lines;
        for (size_t begin{0}, end; read && begin < text.size(); begin = end + 1) {
            end = text.find('\n', begin);
            if (end == std::string::npos) break;
            const std::optional<std::vector<unsigned char>> bytes{
                ParseHexBytes<unsigned char>(std::string_view{text}.substr(begin, end - begin))};
            if (!bytes) break;
            lines.emplace_back(bytes->begin(), bytes->end());
        }
        if (lines.empty()) {
            throw std::runtime_error{
                strprintf("Error: Unable to read %s, which an interrupted migration left", PathToUtf8String(m_path))};
        }
        Entries entries{PathFromUtf8(lines.front()), {lines.begin() + 1, lines.end()}};
        return entries;
    }

private:
    /// Replaces the journal whole, so that a kill leaves either the old one or the new one.
    bool Write() const
    {
        std::string text{HexStr(PathToUtf8String(m_entries.backup)) + "\n"};
        for (const std::string& name : m_entries.extra_names) {
            text += HexStr(name) + "\n";
        }
        const fs::path next{fs::path{m_path}.concat(".new")};
        FILE* file{OpenFile(next, "wb")};
        if (file == nullptr) return false;
        const bool written{std::fwrite(text.data(), 1, text.size(), file) == text.size() && FileCommit(file)};
        if (std::fclose(file) != 0 || !written || !ReplaceFileByRename(next, m_path)) {
            std::error_code ignored;
            fs::remove(next, ignored);
            return false;
        }
        FlushDirectory(m_path.parent_path());
        return true;
    }

    fs::path m_path;
    Entries m_entries;
};

/// Whether the SQLite wallet at `path` has been turned into a descriptor wallet, which its flags say. A SQLite file
/// that does not open (another process may hold it) throws: it may well be a finished wallet, which must not be
/// replaced.
bool IsDescriptorWalletFile(const fs::path& path)
{
    if (!IsSQLiteFile(SqliteWalletFilePath(path))) return false;
    DatabaseOptions options;
    options.require_existing = true;
    options.require_format = DatabaseFormat::SQLITE;
    DatabaseStatus status;
    bilingual_str error;
    const std::unique_ptr<WalletDatabase> database{MakeDatabase(path, options, status, error)};
    if (!database) {
        throw std::runtime_error{
            strprintf("Error: Unable to tell whether the interrupted migration of %s had finished: "
                      "%s",
                      PathToUtf8String(path), error.untranslated)};
    }
    uint64_t flags{0};
    return database->MakeBatch()->Read(DBKeys::FLAGS, flags) && (flags & WALLET_FLAG_DESCRIPTORS) != 0;
}

/// Undoes what a migration that was killed had done, by the journal it left: the wallets it had begun to make go,
/// and the copy of the old file takes the place of whatever the wallet's file had become. A migration that had
/// finished before the kill is kept, and only its journal goes. The journal is trusted only as far as this migration
/// could have written it: its copy lies in the wallets directory, and only the two extra wallets of this name are
/// taken away.
void RecoverInterruptedMigration(WalletContext& context, const std::string& wallet_name, const fs::path& path)
{
    const fs::path legacy_file{LegacyWalletFilePath(path)};
    // An old file that stood directly in the wallets directory becomes a directory of the same name when its storage
    // is converted, so its journal is found beside that name.
    MigrationJournal journal{legacy_file};
    std::error_code ignored;
    if (!wallet_name.empty() && !fs::exists(journal.Path(), ignored)) {
        if (MigrationJournal beside{path}; fs::exists(beside.Path(), ignored)) journal = std::move(beside);
    }
    const std::optional<MigrationJournal::Entries> entries{journal.Read()};
    if (!entries) return;
    if (IsDescriptorWalletFile(path)) {
        journal.End();
        return;
    }
    const fs::path backup{entries->backup.lexically_normal()};
    if (backup.parent_path() != GetWalletDir().lexically_normal() ||
        !PathToUtf8String(backup.filename()).ends_with(".legacy.bak")) {
        throw std::runtime_error{strprintf("Error: %s, which an interrupted migration left, names %s, which is no "
                                           "copy of a wallet in the wallets directory",
                                           PathToUtf8String(journal.Path()), PathToUtf8String(entries->backup))};
    }
    LogInfo("Rolling back the interrupted migration of %s from %s", PathToUtf8String(path), PathToUtf8String(backup));
    if (!fs::is_regular_file(backup, ignored)) {
        throw std::runtime_error{strprintf("Error: The copy %s of the wallet, which an interrupted migration made, is "
                                           "missing",
                                           PathToUtf8String(backup))};
    }
    const std::string base_name{wallet_name.empty() ? "default_wallet" : wallet_name};
    for (const std::string& name : entries->extra_names) {
        if (name != base_name + "_watchonly" && name != base_name + "_solvables") {
            LogWarning("Leaving wallet %s alone, which is no wallet that a migration of %s makes", name,
                       PathToUtf8String(path));
            continue;
        }
        if (std::shared_ptr<CWallet> loaded{GetWallet(context, name)}) {
            RemoveWallet(context, loaded, /*load_on_start=*/false);
            WaitForWalletRelease(std::move(loaded));
        } else if (context.chain) {
            std::vector<bilingual_str> warnings;
            UpdateLoadOnStartupSetting(*context.chain, name, /*load_on_start=*/false, warnings);
        }
        const util::Result<fs::path> extra_path{ResolveWalletPath(name)};
        if (!extra_path || !fs::is_directory(*extra_path, ignored)) continue;
        const fs::path file{SqliteWalletFilePath(*extra_path)};
        fs::remove(file, ignored);
        fs::remove(fs::path{file}.concat("-journal"), ignored);
        fs::remove(*extra_path, ignored);
    }
    fs::remove(fs::path{legacy_file}.concat("-journal"), ignored);
    fs::create_directories(legacy_file.parent_path());
    fs::copy_file(backup, legacy_file, fs::copy_options::overwrite_existing);
    if (!SyncToDisk(legacy_file)) {
        throw std::runtime_error{strprintf("Error: Unable to write %s to the disk", PathToUtf8String(legacy_file))};
    }
    journal.End();
}

/// Makes one of the extra wallets in `extra` and fills it with the descriptors of the scripts it is for. The wallet
/// is in `extra` before it is filled, so that a failure that throws still finds it to remove.
bool MakeExtraWallet(const CWallet& wallet, WalletContext& context, const std::string& name,
                     const std::vector<std::pair<std::string, int64_t>>& descriptors, bool load_on_start,
                     std::shared_ptr<CWallet>& extra, bilingual_str& error)
{
    DatabaseOptions options;
    options.require_create = true;
    options.require_format = DatabaseFormat::SQLITE;
    options.create_flags = WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK | WALLET_FLAG_DESCRIPTORS;
    for (const uint64_t kept : {WALLET_FLAG_AVOID_REUSE, WALLET_FLAG_KEY_ORIGIN_METADATA}) {
        if (wallet.IsWalletFlagSet(kept)) options.create_flags |= kept;
    }

    DatabaseStatus status;
    bilingual_str open_error;
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    std::error_code ignored;
    const bool directory_existed{!path || fs::exists(*path, ignored)};
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(name, options, status, open_error)};
    if (!database) {
        if (!directory_existed) {
            RemoveFailedOpening(*path);
            fs::remove(*path, ignored);
        }
        error = strprintf(Translate("Wallet file creation failed: %s"), open_error);
        return false;
    }
    // Until the wallet is in `extra` the rollback does not know of its files, so a failed creation removes them.
    const std::vector<fs::path> files{database->Files()};
    const auto remove_files{[&] {
        for (const fs::path& file : files) {
            fs::remove(file, ignored);
        }
        if (!directory_existed) fs::remove(*path, ignored);
    }};
    WalletContext empty_context;
    empty_context.args = context.args;
    bilingual_str create_error;
    std::vector<bilingual_str> warnings;
    try {
        extra = CWallet::Create(empty_context, name, std::move(database), options.create_flags,
                                /*deferred_setup=*/false, create_error, warnings);
    } catch (...) {
        remove_files();
        throw;
    }
    if (!extra) {
        remove_files();
        error = Translate("Error: Failed to create new watchonly wallet");
        return false;
    }

    {
        LOCK(extra->cs_wallet);
        for (const auto& [text, creation_time] : descriptors) {
            FlatSigningProvider keys;
            std::string parse_error;
            std::vector<std::unique_ptr<Descriptor>> descs{Parse(text, keys, parse_error, /*require_checksum=*/true)};
            assert(descs.size() == 1);
            assert(!descs.at(0)->IsRange());
            WalletDescriptor descriptor{std::move(descs.front()), creation_time, 0, 0, 0};
            const auto added{extra->AddWalletDescriptor(descriptor, keys, /*label=*/"", /*internal=*/false)};
            if (!added) throw std::runtime_error{added.error().untranslated};
        }
    }
    if (context.chain) {
        std::vector<bilingual_str> setting_warnings;
        UpdateLoadOnStartupSetting(*context.chain, name, load_on_start, setting_warnings);
    }
    return true;
}

/// Splits the watched and the solvable scripts off into wallets of their own, and turns the wallet into a
/// descriptor wallet in one database transaction.
bool DoMigration(CWallet& wallet, WalletContext& context, MigrationJournal& journal, bilingual_str& error,
                 MigrationResult& res, bool load_on_start) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    std::optional<MigrationData> data{wallet.GetDescriptorsForLegacy(error)};
    if (!data) return false;

    const std::string base_name{wallet.GetName().empty() ? "default_wallet" : wallet.GetName()};
    struct Extra {
        const char* log_line;
        const char* suffix;
        const std::vector<std::pair<std::string, int64_t>>& descriptors;
        std::shared_ptr<CWallet>& made;
        std::shared_ptr<CWallet>& target;
    };
    for (const Extra& extra : {
             Extra{"Making a new watchonly wallet containing the watched scripts", "_watchonly",
                   data->watchonly_descriptors, res.watchonly_wallet, data->watchonly_target},
             Extra{"Making a new watchonly wallet containing the unwatched solvable scripts", "_solvables",
                   data->solvable_descriptors, res.solvables_wallet, data->solvable_target},
         }) {
        if (extra.descriptors.empty()) continue;
        wallet.WalletLogPrintf("%s", extra.log_line);
        if (!journal.Note(base_name + extra.suffix)) {
            error = Translate("Error: Unable to note the new wallets in the migration's journal");
            return false;
        }
        if (!MakeExtraWallet(wallet, context, base_name + extra.suffix, extra.descriptors, load_on_start, extra.made,
                             error)) {
            return false;
        }
        extra.target = extra.made;
    }

    return RunWithinTxn(wallet.GetDatabase(), "apply migration process", [&](WalletBatch& batch) {
        AssertLockHeld(wallet.cs_wallet);
        if (util::Result<void> applied{wallet.ApplyMigrationData(batch, *data)}; !applied) {
            error = applied.error();
            return false;
        }
        wallet.WalletLogPrintf("Wallet migration complete.");
        return true;
    });
}

/// Puts the old wallet back after a failure: unloads and removes what the migration made, then restores the copy.
bilingual_str RollBack(MigrationResult& res, std::shared_ptr<CWallet> local_wallet, WalletContext& context,
                       const std::string& wallet_name, Cleanup& cleanup, MigrationJournal& journal, bilingual_str error)
{
    std::vector<std::shared_ptr<CWallet>> created;
    if (local_wallet) created.push_back(std::move(local_wallet));
    for (std::shared_ptr<CWallet>* wallet : {&res.wallet, &res.watchonly_wallet, &res.solvables_wallet}) {
        if (*wallet) created.push_back(std::move(*wallet));
    }
    const bilingual_str kept_backup{strprintf(Translate("\nThe wallet as it was before the migration is kept in %s."),
                                              PathToUtf8String(res.backup_path))};

    for (std::shared_ptr<CWallet>& wallet : created) {
        // A wallet whose storage was not converted yet still is the old file, which the copy must not replace.
        if (wallet->GetDatabase().Format() == "sqlite") cleanup.Track(*wallet, wallet_name);
    }
    for (std::shared_ptr<CWallet>& wallet : created) {
        if (wallet->HaveChain()) {
            if (!RemoveWallet(context, wallet, /*load_on_start=*/false)) {
                return error + Translate("\nUnable to cleanup failed migration") + kept_backup;
            }
            WaitForWalletRelease(std::move(wallet));
        } else {
            assert(wallet.use_count() == 1);
            WaitForWalletRelease(std::move(wallet));
        }
    }

    // A rollback that is killed part-way is finished by the next migration of the wallet.
    if (!journal.Resume(res.backup_path, cleanup.extra_names)) {
        LogWarning("Unable to write the journal of the migration of %s before rolling it back", wallet_name);
    }
    if (context.chain) {
        // Also those that were never loaded, which removing a loaded wallet would have taken out.
        std::vector<bilingual_str> warnings;
        for (const std::string& name : cleanup.extra_names) {
            UpdateLoadOnStartupSetting(*context.chain, name, /*load_on_start=*/false, warnings);
        }
    }
    try {
        cleanup.Remove();
    } catch (const fs::filesystem_error& e) {
        return error + Untranslated("\n") + Untranslated(e.what()) + Translate("\nUnable to cleanup failed migration") +
               kept_backup;
    }

    DatabaseStatus status;
    bilingual_str restore_error;
    std::vector<bilingual_str> warnings;
    const std::shared_ptr<CWallet> restored{RestoreWallet(context, res.backup_path, wallet_name,
                                                          /*load_on_start=*/std::nullopt, status, restore_error,
                                                          warnings, /*load_after_restore=*/false,
                                                          /*allow_unnamed=*/true)};
    if (!restore_error.empty()) {
        return error + restore_error + Translate("\nUnable to restore backup of wallet.") + kept_backup;
    }
    assert(!restored);
    // The journal goes only once the restored file is on the disk; until then the next migration restores it again.
    if (const util::Result<fs::path> path{ResolveWalletPath(wallet_name)};
        path && SyncToDisk(SqliteWalletFilePath(*path))) {
        journal.End();
    }
    return error;
}

/// Whether `tx` pays `owner` or spends from it.
bool Involves(const CWallet& owner, const CTransaction& tx) EXCLUSIVE_LOCKS_REQUIRED(owner.cs_wallet)
{
    for (const CTxOut& out : tx.vout) {
        if (owner.IsMine(out.scriptPubKey)) return true;
    }
    return owner.IsFromMe(tx);
}

} // namespace

std::optional<MigrationData> CWallet::GetDescriptorsForLegacy(bilingual_str& error) const
{
    AssertLockHeld(cs_wallet);
    LegacyDataSPKM* legacy{GetLegacyDataSPKM()};
    if (!legacy) {
        error = LegacyDataMissing();
        return std::nullopt;
    }
    std::optional<MigrationData> data{legacy->MigrateToDescriptor()};
    if (!data) {
        error = Translate("Error: Unable to produce descriptors for this legacy wallet. Make sure to provide the "
                          "wallet's passphrase if it is encrypted.");
    }
    return data;
}

bool CWallet::MigrateToSQLite(bilingual_str& error)
{
    AssertLockHeld(cs_wallet);
    WalletLogPrintf("Migrating wallet storage database from BerkeleyDB to SQLite.");
    if (m_database->Format() == "sqlite") {
        error = Translate("Error: This wallet already uses SQLite");
        return false;
    }

    std::vector<RawRecord> records;
    {
        const std::unique_ptr<DatabaseBatch> batch{m_database->MakeBatch()};
        std::unique_ptr<DatabaseCursor> cursor{batch->GetNewCursor()};
        if (!cursor) {
            error = Translate("Error: Unable to begin reading all records in the database");
            return false;
        }
        DatabaseCursor::Status status;
        while (true) {
            DataStream key;
            DataStream value;
            status = cursor->Next(key, value);
            if (status != DatabaseCursor::Status::MORE) break;
            records.emplace_back(Bytes(key), Bytes(value));
        }
        cursor.reset();
        batch->Close();
        if (status != DatabaseCursor::Status::DONE) {
            error = Translate("Error: Unable to read all records in the database");
            return false;
        }
    }

    // From here on the copy made before the migration is the only other one; the migration puts it back on failure.
    const fs::path old_file{PathFromUtf8(m_database->Filename())};
    m_database->Close();
    fs::remove(old_file);

    DatabaseOptions options;
    options.require_create = true;
    options.require_format = DatabaseFormat::SQLITE;
    DatabaseStatus status;
    const fs::path new_path{AbsolutePathJoin(GetWalletDir(), PathFromUtf8(m_wallet_name))};
    std::error_code ignored;
    const bool file_existed{fs::exists(SqliteWalletFilePath(new_path), ignored)};
    std::unique_ptr<WalletDatabase> database{MakeDatabase(new_path, options, status, error)};
    if (!database) {
        if (!file_existed) RemoveFailedOpening(new_path);
        return false;
    }
    m_database = std::move(database);

    const std::unique_ptr<DatabaseBatch> batch{m_database->MakeBatch()};
    bool written{batch->TxnBegin()};
    for (auto it{records.begin()}; written && it != records.end(); ++it) {
        written = batch->WriteKey(DataStream{it->first}, DataStream{it->second}, /*overwrite=*/true);
    }
    if (written && batch->TxnCommit()) return true;

    batch->TxnAbort();
    batch->Close();
    const std::vector<fs::path> files{m_database->Files()};
    m_database->Close();
    for (const fs::path& file : files) {
        fs::remove(file, ignored);
    }
    error = Translate("Error: Unable to write the records of the wallet to its new database");
    return false;
}

util::Result<void> CWallet::ApplyMigrationData(WalletBatch& local_wallet_batch, MigrationData& data)
{
    AssertLockHeld(cs_wallet);
    LegacyDataSPKM* legacy{GetLegacyDataSPKM()};
    if (!legacy) return util::Error{LegacyDataMissing()};

    const bool has_spendable_material{!data.descriptor_managers.empty() || data.master_ext_key.key.IsValid()};
    std::set<CTxDestination> not_migrated_dests;
    for (const CScript& script : legacy->GetUnownedWatchScripts()) {
        CTxDestination dest;
        if (ExtractDestination(script, dest)) not_migrated_dests.insert(dest);
    }

    for (std::unique_ptr<DescriptorScriptPubKeyMan>& desc_spkm : data.descriptor_managers) {
        const uint256 id{desc_spkm->GetID()};
        if (m_spk_managers.contains(id)) {
            return util::Error{
                Translate("Error: Duplicate descriptors created during migration. Your wallet may be corrupted.")};
        }
        AddScriptPubKeyMan(id, std::move(desc_spkm));
    }

    if (!legacy->EraseLegacyRecords(local_wallet_batch)) {
        return util::Error{Translate("Error: cannot remove legacy wallet records")};
    }
    m_spk_managers.erase(legacy->GetID());
    m_external_spk_managers.clear();
    m_internal_spk_managers.clear();

    SetWalletFlagWithDB(local_wallet_batch, WALLET_FLAG_DESCRIPTORS);
    SetWalletFlagWithDB(local_wallet_batch, WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);

    if (has_spendable_material && !IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        if (data.master_ext_key.key.IsValid()) {
            SetupDescriptorScriptPubKeyMansFromMasterKey(local_wallet_batch, data.master_ext_key);
        } else {
            SetupOwnDescriptorScriptPubKeyMans(local_wallet_batch);
        }
    }

    CBlockLocator best_block_locator;
    local_wallet_batch.ReadBestBlock(best_block_locator);

    m_own_txos.clear();
    for (auto& [txid, wtx] : mapWallet) {
        RefreshOwnTxos(wtx);
    }

    // The extra wallets, each with a batch whose transaction stays open until all of them are filled.
    std::vector<std::pair<std::shared_ptr<CWallet>, std::unique_ptr<WalletBatch>>> extra_wallets;
    const int64_t order_pos_next{m_order_pos_next};
    const auto open_extra{[&](const std::shared_ptr<CWallet>& extra, bool copy_order_pos,
                              const bilingual_str& locator_error) -> util::Result<void> {
        auto batch{std::make_unique<WalletBatch>(extra->GetDatabase())};
        if (!batch->TxnBegin()) {
            return util::Error{
                strprintf(Translate("Error: database transaction cannot be executed for wallet %s"), extra->GetName())};
        }
        LOCK(extra->cs_wallet);
        if (copy_order_pos) {
            extra->m_order_pos_next = order_pos_next;
            if (!batch->WriteOrderPosNext(extra->m_order_pos_next)) return util::Error{locator_error};
        }
        if (!batch->WriteBestBlock(best_block_locator)) return util::Error{locator_error};
        extra_wallets.emplace_back(extra, std::move(batch));
        return {};
    }};
    if (data.watchonly_target) {
        if (auto opened{open_extra(data.watchonly_target, /*copy_order_pos=*/true,
                                   Translate("Error: Unable to write watchonly wallet best block locator record"))};
            !opened) {
            return opened;
        }
    }
    if (data.solvable_target) {
        if (auto opened{open_extra(data.solvable_target, /*copy_order_pos=*/false,
                                   Translate("Error: Unable to write solvable wallet best block locator record"))};
            !opened) {
            return opened;
        }
    }

    std::vector<Txid> txids_to_delete;
    for (const auto& [position, wtx] : m_ordered_txs) {
        const CTransaction& tx{*wtx->GetCanonicalTx()};
        const bool mine{Involves(*this, tx)};
        bool copied{false};
        if (data.watchonly_target) {
            CWallet& watchonly{*data.watchonly_target};
            WalletBatch& watchonly_batch{*extra_wallets.front().second};
            LOCK(watchonly.cs_wallet);
            if (Involves(watchonly, tx)) {
                DataStream stored;
                wtx->Serialize(stored);
                const Txid txid{wtx->GetHash()};
                if (!watchonly.LoadToWallet(CWalletTx{stored, wtx->m_txs})) {
                    return util::Error{strprintf(Translate("Error: Could not add watchonly tx %s to watchonly wallet"),
                                                 txid.GetHex())};
                }
                if (!watchonly_batch.WriteTxWithVariants(*Assert(watchonly.GetWalletTx(txid)))) {
                    return util::Error{
                        strprintf(Translate("Error: Unable to write data to disk for wallet %s"), watchonly.GetName())};
                }
                copied = true;
                if (!mine) {
                    txids_to_delete.push_back(txid);
                    continue;
                }
            }
        }
        if (!mine && !copied) {
            return util::Error{strprintf(
                Translate("Error: Transaction %s in wallet cannot be identified to belong to migrated wallets"),
                wtx->GetHash().GetHex())};
        }
        if (!local_wallet_batch.WriteTx(*wtx)) {
            return util::Error{strprintf(Translate("Error: Unable to write data to disk for wallet %s"), GetName())};
        }
    }
    if (!txids_to_delete.empty()) {
        if (util::Result<void> removed{RemoveTxs(local_wallet_batch, txids_to_delete)}; !removed) {
            return util::Error{Untranslated("Error: Could not delete watchonly transactions. ") + removed.error()};
        }
    }

    std::vector<CTxDestination> dests_to_delete;
    std::set<CTxDestination> cloned;
    for (const auto& [dest, entry] : m_address_book) {
        const bool must_move{entry.purpose == AddressPurpose::RECEIVE && !IsMine(dest)};
        bool moved{false};
        for (auto& [extra, batch] : extra_wallets) {
            LOCK(extra->cs_wallet);
            if (must_move && !extra->IsMine(dest)) continue;
            extra->m_address_book[dest] = entry;
            const std::string address{EncodeDestination(dest)};
            bool written{true};
            if (entry.purpose) written &= batch->WritePurpose(address, PurposeToString(*entry.purpose));
            if (entry.label) written &= batch->WriteName(address, *entry.label);
            for (const auto& [id, request] : entry.receive_requests) {
                written &= batch->WriteAddressReceiveRequest(dest, id, request);
            }
            if (entry.previously_spent) written &= batch->WriteAddressPreviouslySpent(dest, true);
            if (!written) {
                return util::Error{
                    strprintf(Translate("Error: Unable to write data to disk for wallet %s"), extra->GetName())};
            }
            if (must_move) {
                dests_to_delete.push_back(dest);
                moved = true;
                break;
            }
            cloned.insert(dest);
        }
        if (must_move && !moved) {
            if (!not_migrated_dests.contains(dest)) {
                return util::Error{
                    Translate("Error: Address book data in wallet cannot be identified to belong to migrated wallets")};
            }
            dests_to_delete.push_back(dest);
        }
    }

    for (auto& [extra, batch] : extra_wallets) {
        if (!batch->TxnCommit()) {
            return util::Error{
                strprintf(Translate("Error: Unable to write data to disk for wallet %s"), extra->GetName())};
        }
    }
    for (const CTxDestination& dest : dests_to_delete) {
        if (!DelAddressBookWithDB(local_wallet_batch, dest)) {
            return util::Error{Translate("Error: Unable to remove watchonly address book data")};
        }
    }

    if (!has_spendable_material) {
        // Entries cloned into the extra wallets stay here by design, and the removed transactions leave memory only
        // once the caller's transaction commits, so neither counts.
        if (std::ranges::any_of(m_address_book, [&](const auto& entry) { return !cloned.contains(entry.first); })) {
            return util::Error{Translate("Error: Not all address book records were migrated")};
        }
        if (std::ranges::any_of(mapWallet, [&](const auto& entry) {
                return std::ranges::find(txids_to_delete, entry.first) == txids_to_delete.end();
            })) {
            return util::Error{Translate("Error: Not all transaction records were migrated")};
        }
    }
    return {};
}

util::Result<MigrationResult> MigrateLegacyToDescriptor(const std::string& wallet_name, const SecureString& passphrase,
                                                        WalletContext& context, bool load_wallet)
{
    if (const std::shared_ptr<CWallet> loaded{GetWallet(context, wallet_name)}) {
        assert(loaded->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
        return util::Error{Translate("Error: This wallet is already a descriptor wallet")};
    }
    const util::Result<fs::path> path{ResolveWalletPath(wallet_name)};
    if (!path) return util::Error{path.error()};
    try {
        RecoverInterruptedMigration(context, wallet_name, *path);
    } catch (const std::exception& e) {
        return util::Error{Untranslated(e.what())};
    }
    std::error_code error_code;
    if (!fs::exists(*path, error_code)) return util::Error{Translate("Error: Wallet does not exist")};
    if (!IsBDBFile(LegacyWalletFilePath(*path))) {
        return util::Error{Translate("Error: This wallet is already a descriptor wallet")};
    }

    // A context of its own, so that nothing else in the process sees the old wallet.
    WalletContext empty_context;
    empty_context.args = context.args;
    DatabaseOptions options;
    options.require_existing = true;
    options.require_format = DatabaseFormat::BERKELEY_RO;
    DatabaseStatus status;
    bilingual_str error;
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(wallet_name, options, status, error)};
    if (!database) return util::Error{Untranslated("Wallet file verification failed.") + Untranslated(" ") + error};

    std::vector<bilingual_str> warnings;
    std::shared_ptr<CWallet> local_wallet{
        CWallet::LoadExisting(empty_context, wallet_name, std::move(database), error, warnings)};
    if (!local_wallet) return util::Error{Untranslated("Wallet loading failed.") + Untranslated(" ") + error};
    return MigrateLegacyToDescriptor(std::move(local_wallet), passphrase, context, load_wallet);
}

util::Result<MigrationResult> MigrateLegacyToDescriptor(std::shared_ptr<CWallet> local_wallet,
                                                        const SecureString& passphrase, WalletContext& context,
                                                        bool load_wallet)
{
    const std::string wallet_name{local_wallet->GetName()};
    MigrationResult res;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    Cleanup cleanup;

    if (local_wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        return util::Error{Translate("Error: This wallet is already a descriptor wallet")};
    }

    const fs::path backup_path{BackupPath(wallet_name)};
    // The copy must be on the disk before the journal names it and the old file goes.
    if (!local_wallet->BackupWallet(PathToUtf8String(backup_path)) || !SyncToDisk(backup_path)) {
        return util::Error{Translate("Error: Unable to make a backup of your wallet")};
    }
    res.backup_path = backup_path;
    const fs::path legacy_file{PathFromUtf8(local_wallet->GetDatabase().Filename())};
    MigrationJournal journal{legacy_file};
    if (!journal.Begin(backup_path)) return util::Error{Translate("Error: Unable to write the migration's journal")};

    if (local_wallet->HasEncryptionKeys() && local_wallet->IsLocked() && !local_wallet->Unlock(passphrase)) {
        journal.End();
        if (passphrase.find('\0') != SecureString::npos) {
            return util::Error{Untranslated(
                "Error: Wallet decryption failed, the wallet passphrase entered was incorrect. The passphrase "
                "contains a null character (ie - a zero byte). If this passphrase was set with a version of this "
                "software prior to 25.0, please try again with only the characters up to — but not including — the "
                "first null character.")};
        }
        return util::Error{
            Untranslated("Error: Wallet decryption failed, the wallet passphrase was not provided or was incorrect.")};
    }

    bool success{false};
    bool empty_local_wallet{false};
    try {
        LOCK(local_wallet->cs_wallet);
        if (!local_wallet->MigrateToSQLite(error)) {
            // Until the old file is gone nothing needs putting back.
            std::error_code ignored;
            if (fs::exists(legacy_file, ignored)) {
                journal.End();
                return util::Error{error};
            }
        } else {
            const std::unique_ptr<DatabaseBatch> batch{local_wallet->GetDatabase().MakeBatch()};
            if (HasLegacyRecords(*local_wallet, *batch)) {
                batch->Close();
                success = DoMigration(*local_wallet, context, journal, error, res, load_wallet);
                empty_local_wallet = local_wallet->GetAllScriptPubKeyMans().empty();
            } else {
                batch->Close();
                local_wallet->SetWalletFlag(WALLET_FLAG_DESCRIPTORS);
                success = true;
            }
        }
    } catch (const std::exception& e) {
        // Whatever threw, the old wallet is put back below.
        if (!error.empty()) error += Untranslated("\n");
        error += Untranslated(e.what());
        success = false;
    }

    if (success && empty_local_wallet) {
        const std::vector<fs::path> files{local_wallet->GetDatabase().Files()};
        const fs::path main_file{PathFromUtf8(local_wallet->GetDatabase().Filename())};
        assert(local_wallet.use_count() == 1);
        WaitForWalletRelease(std::move(local_wallet));
        // The migration is whole on the disk: a kill from here on must keep the extra wallets, which hold all that
        // the emptied one had, rather than roll back by a journal that its missing file would no longer outweigh. A
        // rollback below writes the journal again.
        journal.End();
        for (const fs::path& file : files) {
            std::error_code code;
            fs::remove(file, code);
            if (!code) continue;
            // What could not go is left to the rollback, which then names the copy of the old file.
            cleanup.main_files.insert(file);
            cleanup.main_file = main_file;
            if (success) {
                error = Untranslated(strprintf("Error: Unable to remove the emptied wallet's file %s: %s",
                                               PathToUtf8String(file), code.message()));
            }
            success = false;
        }
    }

    if (success) {
        if (load_wallet) {
            LogInfo("Loading new wallets after migration...");
        } else if (context.chain) {
            UpdateLoadOnStartupSetting(*context.chain, wallet_name, /*load_on_start=*/false, warnings);
        }

        DatabaseOptions options;
        options.require_existing = true;
        bool first{true};
        for (std::shared_ptr<CWallet>* slot : {&local_wallet, &res.watchonly_wallet, &res.solvables_wallet}) {
            if (!*slot) continue;
            cleanup.Track(**slot, wallet_name);
            assert(slot->use_count() == 1);
            const std::string name{(*slot)->GetName()};
            WaitForWalletRelease(std::move(*slot));
            if (load_wallet) {
                DatabaseStatus status;
                *slot = LoadWallet(context, name, /*load_on_start=*/std::nullopt, options, status, error, warnings);
                if (!*slot) {
                    LogError("Failed to load wallet '%s' after migration. Rolling back migration to preserve "
                             "consistency. Error cause: %s",
                             name, error.untranslated);
                    success = false;
                    break;
                }
            }
            if (slot == &res.watchonly_wallet) res.watchonly_wallet_name = name;
            if (slot == &res.solvables_wallet) res.solvables_wallet_name = name;
            if (first) {
                res.wallet_name = name;
                if (*slot) res.wallet = std::move(*slot);
                first = false;
            }
        }
        if (success) {
            journal.End();
            return res;
        }
    }

    return util::Error{RollBack(res, std::move(local_wallet), context, wallet_name, cleanup, journal, error)};
}

} // namespace wallet
