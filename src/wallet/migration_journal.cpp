#include "wallet/migration_impl.h"

#include "logging/log.h"
#include "util/encodings.h"
#include "util/fs_helpers.h"
#include "util/result.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/lifecycle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace wallet {
namespace {

/// Whether the SQLite wallet at `path` has been turned into a descriptor wallet, which its flags say. A SQLite file
/// that does not open (another process may hold it) throws: it may well be a finished wallet, which must not be
/// replaced. What a conversion of the storage killed before its records were committed leaves is no database of a
/// wallet yet, whatever its journal holds, so the migration had not finished.
bool IsDescriptorWalletFile(const fs::path& path)
{
    // A rollback that could not remove the migrated file marks it as no wallet, however whole it is.
    if (HasCreationMarker(path)) return false;
    const fs::path file{SqliteWalletFilePath(path)};
    if (!IsSQLiteFile(file)) return false;
    DatabaseOptions options;
    options.require_existing = true;
    options.require_format = DatabaseFormat::SQLITE;
    options.read_only = true;
    DatabaseStatus status;
    bilingual_str error;
    const std::unique_ptr<WalletDatabase> database{MakeDatabase(path, options, status, error)};
    if (!database) {
        // The open may have played the file's journal back to the blank page that the conversion began with.
        if (IsUnmadeDatabaseFile(file)) return false;
        throw std::runtime_error{
            strprintf("Error: Unable to tell whether the interrupted migration of %s had finished: "
                      "%s",
                      PathToUtf8String(path), error.untranslated)};
    }
    if (IsUnfinishedCreation(*database)) return false;
    uint64_t flags{0};
    return database->MakeBatch()->Read(DBKeys::FLAGS, flags) && (flags & WALLET_FLAG_DESCRIPTORS) != 0;
}

} // namespace

bool MigrationJournal::Note(const std::string& name)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    std::error_code ignored;
    if (!path || fs::exists(LegacyWalletFilePath(*path), ignored)) return true;
    m_entries.extra_names.push_back(name);
    return Write();
}

bool MigrationJournal::End() const
{
    std::error_code failure;
    disk::Remove(m_path, failure);
    if (failure) {
        errno = failure.value();
        return false;
    }
    return disk::SyncDirectory(m_path.parent_path());
}

std::optional<MigrationJournal::Entries> MigrationJournal::Read() const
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

bool MigrationJournal::Write() const
{
    std::string text{HexStr(PathToUtf8String(m_entries.backup)) + "\n"};
    for (const std::string& name : m_entries.extra_names) {
        text += HexStr(name) + "\n";
    }
    const fs::path next{fs::path{m_path}.concat(".new")};
    m_out_of_room = false;
    FILE* file{disk::Create(next, "wb")};
    if (file == nullptr) {
        m_out_of_room = IsLackOfRoom(errno);
        return false;
    }
    const bool written{disk::Write(file, next, text) && disk::Sync(file, next)};
    int cause{written ? 0 : errno};
    const bool closed{std::fclose(file) == 0};
    if (!closed && cause == 0) cause = errno;
    std::error_code failure;
    if (closed && written) disk::Rename(next, m_path, failure);
    if (failure) cause = failure.value();
    if (!closed || !written || failure) {
        m_out_of_room = IsLackOfRoom(cause);
        std::error_code ignored;
        disk::Remove(next, ignored);
        return false;
    }
    // The rename may not be on the disk: the journal in place says so no better than the one before it.
    if (!disk::SyncDirectory(m_path.parent_path())) {
        m_out_of_room = IsLackOfRoom(errno);
        return false;
    }
    return true;
}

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
        if (!journal.End()) {
            throw std::runtime_error{strprintf("Error: Unable to remove %s, which a finished migration left: %s",
                                               PathToUtf8String(journal.Path()), std::strerror(errno))};
        }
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
    const std::string base_name{ExtraWalletBaseName(wallet_name)};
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
        disk::Remove(file, ignored);
        disk::Remove(fs::path{file}.concat("-journal"), ignored);
        // The mark of its creation goes only once the wallet's files are gone, so that it still marks what stays.
        std::error_code kept;
        if (!fs::exists(fs::symlink_status(file, kept))) disk::Remove(CreationMarkerFile(*extra_path), ignored);
        disk::Remove(*extra_path, ignored);
    }
    disk::Remove(fs::path{legacy_file}.concat("-journal"), ignored);
    disk::CreateDirectories(legacy_file.parent_path());
    disk::Copy(backup, legacy_file);
    if (!SyncToDisk(legacy_file)) {
        throw std::runtime_error{strprintf("Error: Unable to write %s to the disk", PathToUtf8String(legacy_file))};
    }
    // The mark that a failed rollback left on the migrated file goes once the old wallet has taken its place.
    if (std::error_code kept; disk::Remove(CreationMarkerFile(legacy_file.parent_path()), kept) || kept) {
        if (kept || !disk::SyncDirectory(legacy_file.parent_path())) {
            throw std::runtime_error{strprintf("Error: Unable to remove %s, which marks the wallet as none: %s",
                                               PathToUtf8String(CreationMarkerFile(legacy_file.parent_path())),
                                               kept ? kept.message() : std::strerror(errno))};
        }
    }
    // The old wallet is back. A journal that stays is replaced whole by the one that the migration now begins.
    if (!journal.End()) {
        LogWarning("Unable to remove %s after rolling its migration back: %s", PathToUtf8String(journal.Path()),
                   std::strerror(errno));
    }
}

} // namespace wallet
