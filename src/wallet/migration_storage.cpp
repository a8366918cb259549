#include "wallet/migration_impl.h"

#include "serialize/streams.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/wallet.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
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

} // namespace

void RemoveFailedOpening(const fs::path& path)
{
    std::error_code ignored;
    const fs::path file{SqliteWalletFilePath(path)};
    disk::Remove(file, ignored);
    disk::Remove(fs::path{file} += "-journal", ignored);
}

bool CWallet::MigrateToSQLite(bilingual_str& error, MigrationJournal& journal)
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
    std::error_code removal;
    disk::Remove(old_file, removal);
    if (removal) {
        // The old file stands as it was, so there is nothing to put back.
        error = strprintf(Translate("Error: Unable to remove the old wallet file %s: %s"), PathToUtf8String(old_file),
                          removal.message());
        return false;
    }

    DatabaseOptions options;
    options.require_create = true;
    options.require_format = DatabaseFormat::SQLITE;
    options.create_stamp = NewDatabaseStamp();
    DatabaseStatus status;
    const fs::path new_path{AbsolutePathJoin(GetWalletDir(), PathFromUtf8(m_wallet_name))};
    const fs::path new_file{SqliteWalletFilePath(new_path)};
    // The file is made empty and stamped in the journal before its database writes anything, so that a rollback
    // later knows it for the migration's own by its identity and stamp, and a wallet that the user puts in its place
    // for none. Where something stands there already, nothing is made, and the opening refuses it.
    std::error_code ignored;
    const bool file_existed{fs::exists(fs::symlink_status(new_file, ignored))};
    if (!file_existed) {
        disk::CreateDirectories(new_path);
        FILE* made{disk::Create(new_file, "wbx")};
        const bool closed{made != nullptr && std::fclose(made) == 0};
        if (!closed) {
            error =
                Untranslated(strprintf("Error: Unable to make the new wallet file %s: %s", PathToUtf8String(new_file),
                                       std::error_code{errno, std::generic_category()}.message()));
            if (made != nullptr) RemoveFailedOpening(new_path);
            return false;
        }
        if (const util::Result<void> stamped{journal.MadeMigratedFile(new_file, options.create_stamp)}; !stamped) {
            error = stamped.error();
            RemoveFailedOpening(new_path);
            return false;
        }
    }
    std::unique_ptr<WalletDatabase> database{MakeDatabase(new_path, options, status, error)};
    if (!database) {
        if (!file_existed) RemoveFailedOpening(new_path);
        return false;
    }
    m_database = std::move(database);
    WatchStopsAtCommit();

    const bool written{RunWithinTxn(*m_database, "the records of the migrated wallet", [&](WalletBatch& batch) {
        for (const auto& [key, value] : records) {
            if (!batch.WriteRecordBytes(key, value)) return false;
        }
        return true;
    })};
    if (written) return true;

    const std::vector<fs::path> files{m_database->Files()};
    m_database->Close();
    for (const fs::path& file : files) {
        disk::Remove(file, ignored);
    }
    error = Translate("Error: Unable to write the records of the wallet to its new database");
    return false;
}

} // namespace wallet
