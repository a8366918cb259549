#include "wallet/db/database.h"

#include "common/args.h"
#include "consensus/chain_params.h"
#include "logging/log.h"
#include "serialize/file_streams.h"
#include "util/check.h"
#include "util/fs_helpers.h"
#include "wallet/db/berkeley_ro.h"
#include "wallet/db/sqlite.h"
#include "wallet/keys/wallet_dir.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace wallet {
namespace {

DatabaseWrapperForTests& DatabaseWrapper()
{
    static DatabaseWrapperForTests wrapper;
    return wrapper;
}

/// The bytes at `offset` of a file of at least `minimum_size` bytes, or nothing. An unreadable size is only logged,
/// and the reads decide.
template <size_t N>
std::optional<std::array<std::byte, N>> ReadFileBytes(const fs::path& path, uintmax_t minimum_size, int64_t offset)
{
    std::error_code failure;
    uintmax_t size{fs::file_size(path, failure)};
    if (failure) {
        LogWarning("Error reading file_size: %s [%s]", failure.message(), PathToUtf8String(path));
        size = std::numeric_limits<uintmax_t>::max();
    }
    if (size < minimum_size) return std::nullopt;

    AutoFile file{OpenRegularFile(path, "rb", platform::Links::FOLLOW)};
    if (file.IsNull()) return std::nullopt;
    std::array<std::byte, N> bytes{};
    try {
        file.seek(offset, SEEK_SET);
        file.read(bytes);
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

DatabaseOptions LookOptions(DatabaseOptions options)
{
    options.require_create = false;
    options.require_existing = true;
    options.require_format = DatabaseFormat::SQLITE;
    options.read_only = true;
    return options;
}

fs::path LegacyWalletFilePath(const fs::path& path)
{
    return fs::is_regular_file(path) ? path : path / "wallet.dat";
}

fs::path SqliteWalletFilePath(const fs::path& path)
{
    return path / "wallet.dat";
}

bool IsBDBFile(const fs::path& path)
{
    if (!fs::exists(path)) return false;
    const auto magic{ReadFileBytes<4>(path, 4096, 12)};
    if (!magic) return false;
    // The B-tree magic number, in either byte order.
    static constexpr std::array<std::byte, 4> LITTLE{std::byte{0x62}, std::byte{0x31}, std::byte{0x05}, std::byte{0}};
    static constexpr std::array<std::byte, 4> BIG{std::byte{0}, std::byte{0x05}, std::byte{0x31}, std::byte{0x62}};
    return *magic == LITTLE || *magic == BIG;
}

bool IsSQLiteFile(const fs::path& path)
{
    if (!fs::exists(path)) return false;
    // The header's text, and at offset 68 the application id, which a wallet sets to its network's message start.
    const auto header{ReadFileBytes<72>(path, 512, 0)};
    if (!header) return false;
    static constexpr char MAGIC[]{"SQLite format 3"};
    const auto* magic{reinterpret_cast<const std::byte*>(MAGIC)};
    if (!std::equal(header->begin(), header->begin() + sizeof(MAGIC), magic)) return false;
    const auto* start{reinterpret_cast<const std::byte*>(Params().MessageStart().data())};
    return std::equal(header->begin() + 68, header->end(), start);
}

bool IsEmptyFile(const fs::path& path)
{
    std::error_code failure;
    return fs::is_regular_file(path, failure) && fs::file_size(path, failure) == 0 && !failure;
}

bool IsUnmadeDatabaseFile(const fs::path& path)
{
    if (IsEmptyFile(path)) return true;
    // The first transaction on a new database writes its first page, and the open of a wallet's database commits
    // that transaction, which only takes the lock, before the one that makes the table and stamps the file. A kill
    // between the two leaves that page alone: one page, as long as the header says its pages are, that names no
    // table, bears no stamp and no version, and is an empty leaf of the schema's tree. A wallet's file, however
    // damaged, is longer, and its first page names the wallet's table.
    std::error_code failure;
    const uintmax_t size{fs::file_size(path, failure)};
    if (failure || size < 512 || size > 65536) return false;
    std::vector<std::byte> page(size);
    AutoFile file{OpenRegularFile(path, "rb", platform::Links::FOLLOW)};
    if (file.IsNull()) return false;
    try {
        file.read(page);
    } catch (const std::ios_base::failure&) {
        return false;
    }
    const auto number{[&](size_t at, size_t length) {
        uint32_t value{0};
        for (size_t i{0}; i < length; ++i)
            value = value << 8 | std::to_integer<uint32_t>(page[at + i]);
        return value;
    }};
    static constexpr char MAGIC[]{"SQLite format 3"};
    if (!std::equal(MAGIC, MAGIC + sizeof(MAGIC), page.begin(),
                    [](char c, std::byte b) { return std::byte(c) == b; })) {
        return false;
    }
    const uint32_t page_size{number(16, 2) == 1 ? 65536 : number(16, 2)};
    // The page count, the schema's version, the version of the wallet's records and the stamp.
    if (page_size != size || number(28, 4) != 1 || number(40, 4) != 0 || number(60, 4) != 0 || number(68, 4) != 0) {
        return false;
    }
    // A leaf of a table's tree with no free block and no cell, and nothing written after its header.
    if (number(100, 1) != 0x0d || number(101, 2) != 0 || number(103, 2) != 0) return false;
    return std::all_of(page.begin() + 108, page.end(), [](std::byte b) { return b == std::byte{0}; });
}

std::optional<std::vector<fs::path>> LeftoversOfACreation(const fs::path& directory)
{
    std::error_code failure;
    if (!fs::is_directory(directory, failure) || fs::is_symlink(directory, failure)) return std::nullopt;
    std::vector<fs::path> probes;
    for (auto entry{fs::directory_iterator{directory, failure}}; !failure && entry != fs::directory_iterator{};
         entry.increment(failure)) {
        // The name that the check of the directory gives its file: ".tmp_" and a number.
        const std::string name{PathToUtf8String(entry->path().filename())};
        const bool probe{name.size() > 5 && name.starts_with(".tmp_") &&
                         std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; })};
        if (!probe || !entry->is_regular_file(failure) || entry->is_symlink(failure) ||
            entry->file_size(failure) != 0) {
            return std::nullopt;
        }
        probes.push_back(entry->path());
    }
    if (failure) return std::nullopt;
    return probes;
}

fs::path CreationMarkerFile(const fs::path& wallet_path)
{
    return wallet_path / "wallet.dat.creating";
}

bool HasCreationMarker(const fs::path& wallet_path)
{
    std::error_code ignored;
    return fs::exists(fs::symlink_status(CreationMarkerFile(wallet_path), ignored));
}

bool IsPartialCopyOf(std::string_view name, std::string_view target_name)
{
    if (!name.starts_with(target_name) || !name.ends_with(PARTIAL_COPY_SUFFIX)) return false;
    name.remove_prefix(target_name.size());
    name.remove_suffix(PARTIAL_COPY_SUFFIX.size());
    return name.size() == 1 + 2 * PARTIAL_COPY_TAG_SIZE && name.front() == '.' &&
           std::ranges::all_of(name.substr(1), [](char digit) {
               return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f');
           });
}

namespace {

/// `name` without the suffix of a copy's journal or record, if it ends with one.
std::string_view WithoutCopyCompanionSuffix(std::string_view name)
{
    for (const std::string_view suffix : {std::string_view{"-journal"}, std::string_view{"-record"}}) {
        if (name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

} // namespace

bool IsMarkedWalletFileName(std::string_view name)
{
    const std::string file_name{PathToUtf8String(SqliteWalletFilePath({}).filename())};
    return name == file_name || name == file_name + "-journal" ||
           name == PathToUtf8String(CreationMarkerFile({}).filename()) ||
           IsPartialCopyOf(WithoutCopyCompanionSuffix(name), file_name);
}

bool HoldsOnlyAnUnfinishedRestore(const fs::path& directory)
{
    std::error_code failure;
    if (!fs::is_directory(directory, failure) || fs::is_symlink(directory, failure)) return false;
    const std::string file_name{PathToUtf8String(SqliteWalletFilePath(directory).filename())};
    bool copy{false};
    for (auto entry{fs::directory_iterator{directory, failure}}; !failure && entry != fs::directory_iterator{};
         entry.increment(failure)) {
        const std::string found{PathToUtf8String(entry->path().filename())};
        const std::string_view name{WithoutCopyCompanionSuffix(found)};
        if (!IsPartialCopyOf(name, file_name) || !entry->is_regular_file(failure) || entry->is_symlink(failure)) {
            return false;
        }
        copy = copy || name.size() == found.size();
    }
    return !failure && copy;
}

bool HoldsAPartialCopy(const fs::path& directory)
{
    std::error_code failure;
    const std::string file_name{PathToUtf8String(SqliteWalletFilePath(directory).filename())};
    for (auto entry{fs::directory_iterator{directory, failure}}; !failure && entry != fs::directory_iterator{};
         entry.increment(failure)) {
        if (IsPartialCopyOf(PathToUtf8String(entry->path().filename()), file_name)) return true;
    }
    return false;
}

namespace {

/// Whether the journal of a migration of the wallet at `wallet_path` stands: beside the old file's place, or beside
/// the directory that an old file in the wallets directory became.
bool HasMigrationJournal(const fs::path& wallet_path)
{
    std::error_code ignored;
    return fs::exists(fs::path{SqliteWalletFilePath(wallet_path)} += ".migrating", ignored) ||
           fs::exists(fs::path{wallet_path} += ".migrating", ignored);
}

} // namespace

std::optional<std::string> UnfinishedMigrationThatMakes(const fs::path& wallet_path)
{
    const fs::path place{wallet_path.has_filename() ? wallet_path : wallet_path.parent_path()};
    const std::string name{PathToUtf8String(place.filename())};
    const fs::path wallets{GetWalletDir()};
    std::error_code other;
    for (const std::string_view suffix : {"_watchonly", "_solvables"}) {
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        const fs::path base{place.parent_path() / PathFromUtf8(name.substr(0, name.size() - suffix.size()))};
        if (HasMigrationJournal(base)) {
            // A wallet outside the wallets directory is named by its path.
            const fs::path inside{base.lexically_relative(wallets)};
            const bool within{!inside.empty() && *inside.begin() != ".."};
            return strprintf("'%s'", PathToUtf8String(within ? inside : base));
        }
        if (base.filename() == "default_wallet" && fs::equivalent(place.parent_path(), wallets, other) &&
            HasMigrationJournal(wallets)) {
            return "the unnamed wallet";
        }
    }
    return std::nullopt;
}

bool MarkedByAMigration(const fs::path& wallet_path)
{
    // A migration whose rollback could not remove the file it made marks it, and its journal names the copy to put
    // back.
    return HasCreationMarker(wallet_path) && HasMigrationJournal(wallet_path);
}

std::string AskAgainUnder(const fs::path& wallet_path)
{
    // The unnamed wallet's files lie in the wallets directory itself. No creation or restore takes the empty name,
    // but each takes the directory's path for it.
    std::error_code other;
    return fs::equivalent(wallet_path, GetWalletDir(), other)
               ? strprintf("with the path of the wallets directory, '%s', as the name",
                           PathToUtf8String(GetWalletDir()))
               : "under the same name";
}

std::string UnfinishedWalletError(const fs::path& wallet_path)
{
    const std::string under{AskAgainUnder(wallet_path)};
    if (HoldsAPartialCopy(wallet_path)) {
        return strprintf("Failed to load database path '%s': a restore of this wallet did not finish, so it holds no "
                         "wallet. To make the wallet, ask for the restore again %s, which clears what is left away.",
                         PathToUtf8String(wallet_path), under);
    }
    const std::string file{PathToUtf8String(SqliteWalletFilePath(wallet_path))};
    if (MarkedByAMigration(wallet_path)) {
        return strprintf("Error loading %s: a migration of this wallet did not finish, so it holds no wallet. Ask for "
                         "the migration again %s, which puts the wallet as it was back in its place first.",
                         file, under);
    }
    // Creating a wallet that a migration makes, while the migration's journal stands, would stand in its way.
    if (const std::optional<std::string> migration{
            HasCreationMarker(wallet_path) ? UnfinishedMigrationThatMakes(wallet_path) : std::nullopt}) {
        return strprintf(
            "Error loading %s: the migration of %s, which makes this wallet, did not finish, so this holds "
            "no wallet. Ask for the migration of %s again, which finishes it, or puts that wallet back as "
            "it was and migrates it anew; a wallet created here would stand in its way.",
            file, *migration, *migration);
    }
    // Both make the marker and the file first, and a restore gives its whole copy the file's name before the marker
    // goes, as a creation finishes its file before: beside the marker, nothing else tells the two apart.
    if (HasCreationMarker(wallet_path)) {
        return strprintf("Error loading %s: a creation or a restore of this wallet did not finish, so it holds no "
                         "wallet. Create the wallet again, or ask for the restore again, %s, which removes what is "
                         "left.",
                         file, under);
    }
    return strprintf("Error loading %s: the creation of this wallet did not finish, so it holds no wallet. Create the "
                     "wallet again %s, which removes what is left.",
                     file, under);
}

std::string UnfinishedWalletError(const WalletDatabase& database)
{
    return UnfinishedWalletError(PathFromUtf8(database.Filename()).parent_path());
}

std::optional<std::string> NetworkOfForeignSQLiteFile(const fs::path& path)
{
    if (!fs::exists(path)) return std::nullopt;
    const auto header{ReadFileBytes<72>(path, 512, 0)};
    if (!header) return std::nullopt;
    static constexpr char MAGIC[]{"SQLite format 3"};
    if (!std::equal(header->begin(), header->begin() + sizeof(MAGIC), reinterpret_cast<const std::byte*>(MAGIC))) {
        return std::nullopt;
    }
    // A signet of its own challenge has a stamp of its own, which no known network names.
    const std::unique_ptr<const CChainParams> networks[]{CChainParams::Main(), CChainParams::TestNet(),
                                                         CChainParams::TestNet4(), CChainParams::SigNet({}),
                                                         CChainParams::RegTest({})};
    for (const auto& network : networks) {
        const auto* start{reinterpret_cast<const std::byte*>(network->MessageStart().data())};
        if (network->MessageStart() != Params().MessageStart() &&
            std::equal(header->begin() + 68, header->end(), start)) {
            return network->GetChainTypeString();
        }
    }
    return std::nullopt;
}

std::unique_ptr<WalletDatabase> MakeDatabase(const fs::path& path, const DatabaseOptions& options,
                                             DatabaseStatus& status, bilingual_str& error)
{
    const auto fail{[&](DatabaseStatus code, const std::string& text) {
        status = code;
        error = Untranslated(text);
        return nullptr;
    }};
    const std::string shown{PathToUtf8String(path)};

    std::error_code failure;
    const fs::file_status own_status{fs::symlink_status(path, failure)};
    if (failure && own_status.type() != fs::file_type::not_found) {
        return fail(DatabaseStatus::FAILED_BAD_PATH,
                    strprintf("Failed to access database path '%s': %s", shown, failure.message()));
    }

    // A FIFO in the file's place would hold every open of it up, and no other kind of file holds a wallet.
    if (const auto other{OtherThanRegularFile(SqliteWalletFilePath(path), platform::Links::FOLLOW)}) {
        return fail(DatabaseStatus::FAILED_BAD_FORMAT,
                    strprintf("Failed to load database path '%s'. The wallet file %s is %s, not a regular file, so it "
                              "was not opened.",
                              shown, PathToUtf8String(SqliteWalletFilePath(path)), *other));
    }

    // Whatever a creation or a restore that did not finish left beside its marker, even a whole wallet, is none.
    if (!options.require_create && HasCreationMarker(path)) {
        return fail(DatabaseStatus::FAILED_LOAD, UnfinishedWalletError(path));
    }

    std::optional<DatabaseFormat> format;
    if (own_status.type() != fs::file_type::not_found) {
        const bool bdb{IsBDBFile(LegacyWalletFilePath(path))};
        const bool sqlite{IsSQLiteFile(SqliteWalletFilePath(path))};
        if (bdb && sqlite) {
            return fail(DatabaseStatus::FAILED_BAD_FORMAT,
                        strprintf("Failed to load database path '%s'. Data is in ambiguous format.", shown));
        }
        if (bdb || sqlite) {
            if (options.require_create) {
                return fail(DatabaseStatus::FAILED_ALREADY_EXISTS,
                            strprintf("Failed to create database path '%s'. Database already exists.%s", shown,
                                      LinkInTheWalletsPlace(path, bdb ? LegacyWalletFilePath(path)
                                                                      : SqliteWalletFilePath(path))));
            }
            format = bdb ? DatabaseFormat::BERKELEY_RO : DatabaseFormat::SQLITE;
        }
        if (sqlite && options.require_format && *options.require_format != DatabaseFormat::SQLITE) {
            return fail(DatabaseStatus::FAILED_BAD_FORMAT,
                        strprintf("Failed to load database path '%s'. Data is not in required format.", shown));
        }
        if (bdb && options.require_format != DatabaseFormat::BERKELEY_RO) {
            return fail(DatabaseStatus::FAILED_LEGACY_DISABLED,
                        strprintf("Failed to open database path '%s'. The wallet appears to be a Legacy wallet, please "
                                  "use the wallet migration tool (migratewallet RPC or the GUI option).",
                                  shown));
        }
        if (!format && options.require_existing) {
            // The unnamed wallet's file lies in the wallets directory itself, which is there whether or not the file
            // is: without the file there is no such wallet, which is no fault of a format.
            if (std::error_code unseen, other; !fs::exists(fs::symlink_status(SqliteWalletFilePath(path), unseen)) &&
                                               fs::equivalent(path, GetWalletDir(), other)) {
                return fail(DatabaseStatus::FAILED_NOT_FOUND,
                            strprintf("Failed to load database path '%s'. The wallets directory holds no unnamed "
                                      "wallet.",
                                      shown));
            }
            // Opening the file would make a database in it; it is refused as it is.
            if (IsUnmadeDatabaseFile(SqliteWalletFilePath(path))) {
                return fail(DatabaseStatus::FAILED_LOAD, UnfinishedWalletError(path));
            }
            if (const auto network{NetworkOfForeignSQLiteFile(SqliteWalletFilePath(path))}) {
                return fail(DatabaseStatus::FAILED_BAD_FORMAT,
                            strprintf("Failed to load database path '%s'. The wallet belongs to another network, "
                                      "%s, and can be used only there.",
                                      shown, *network));
            }
            // The wallets directory is there before any creation, and the unnamed wallet's file lies in it.
            if (std::error_code other; !fs::equivalent(path, GetWalletDir(), other)) {
                if (HoldsOnlyAnUnfinishedRestore(path)) {
                    return fail(DatabaseStatus::FAILED_BAD_FORMAT,
                                strprintf("Failed to load database path '%s'. The directory holds no wallet file, "
                                          "only a part of the copy of a backup: a restore of this wallet did not "
                                          "finish. To make the wallet, ask for the restore again under the same name, "
                                          "which clears the part away.",
                                          shown));
                }
                // Nothing in an empty directory tells whether a creation or a restore made it.
                if (LeftoversOfACreation(path)) {
                    return fail(DatabaseStatus::FAILED_BAD_FORMAT,
                                strprintf("Failed to load database path '%s'. Data is not in recognized format. The "
                                          "directory holds no wallet file, as a creation or a restore of this name "
                                          "that did not finish leaves it: create the wallet again, or ask for the "
                                          "restore again, under the same name.",
                                          shown));
                }
            }
            return fail(DatabaseStatus::FAILED_BAD_FORMAT,
                        strprintf("Failed to load database path '%s'. Data is not in recognized format.", shown));
        }
    } else if (options.require_existing) {
        return fail(DatabaseStatus::FAILED_NOT_FOUND,
                    strprintf("Failed to load database path '%s'. Path does not exist.", shown));
    }

    // Without a database at the path, the required format, or SQLite, is created.
    if (!format) format = options.require_format.value_or(DatabaseFormat::SQLITE);
    std::unique_ptr<WalletDatabase> database;
    switch (*format) {
    case DatabaseFormat::SQLITE: database = MakeSQLiteDatabase(path, options, status, error); break;
    case DatabaseFormat::BERKELEY_RO: database = MakeBerkeleyRODatabase(path, options, status, error); break;
    default:
        return fail(DatabaseStatus::FAILED_BAD_FORMAT, FormatInternalBugMessage("Could not determine wallet format"));
    }
    if (const auto& wrapper{DatabaseWrapper()}; database && wrapper) {
        database = wrapper(std::move(database));
        if (!database) return fail(DatabaseStatus::FAILED_LOAD, strprintf("Failed to open database path '%s'.", shown));
    }
    return database;
}

void SetDatabaseWrapperForTests(DatabaseWrapperForTests wrapper)
{
    DatabaseWrapper() = std::move(wrapper);
}

std::vector<std::pair<fs::path, std::string>> ListDatabases(const fs::path& wallet_dir)
{
    std::vector<std::pair<fs::path, std::string>> found;
    std::error_code failure;
    for (auto entry{fs::recursive_directory_iterator{wallet_dir, failure}};
         !failure && entry != fs::recursive_directory_iterator{}; entry.increment(failure)) {
        try {
            const fs::path& path{entry->path()};
            const fs::path relative{path.lexically_relative(wallet_dir)};
            if (entry->is_directory()) {
                if (HasCreationMarker(path)) continue;
                if (IsBDBFile(LegacyWalletFilePath(path))) {
                    found.emplace_back(relative, "bdb");
                } else if (IsSQLiteFile(SqliteWalletFilePath(path))) {
                    found.emplace_back(relative, "sqlite");
                }
            } else if (entry.depth() == 0 && entry->is_regular_file() && !entry->is_symlink() &&
                       path.extension() != ".bak") {
                if (path.filename() == "wallet.dat") {
                    // The default wallet's file, beside which the marker of its creation stands in the top directory.
                    if (HasCreationMarker(wallet_dir)) continue;
                    if (IsBDBFile(path)) {
                        found.emplace_back(fs::path{}, "bdb");
                    } else if (IsSQLiteFile(path)) {
                        found.emplace_back(fs::path{}, "sqlite");
                    }
                } else if (IsBDBFile(path)) {
                    found.emplace_back(relative, "bdb");
                }
            }
        } catch (const std::exception& e) {
            LogWarning("Error while scanning wallet dir item: %s [%s].", e.what(), PathToUtf8String(entry->path()));
            entry.disable_recursion_pending();
        }
    }
    if (failure) {
        LogWarning("Error scanning directory entries under %s: %s", PathToUtf8String(wallet_dir), failure.message());
    }
    return found;
}

void LogDBInfo()
{
    LogInfo("Using SQLite Version %s", SQLiteVersionString());
}

void ReadWalletDatabaseArgs(const ArgsManager& args, DatabaseOptions& options)
{
    options.use_unsafe_sync = args.GetBoolArg("-unsafesqlitesync", options.use_unsafe_sync);
}

namespace {

/// How many changes have found the disk full in this process, so that each such failure has a number of its own.
std::atomic<uint64_t> g_lack_of_room_count{0};
/// How deep in marks of calls this thread is, and the count as the outermost one began.
thread_local int t_call_depth{0};
thread_local uint64_t t_call_began_at{0};
/// How many changes of this thread have found the disk full.
thread_local uint64_t t_lack_of_room_here{0};
/// For each database, by its identity, whose latest change on this thread found the disk full, the number of that
/// change in the process's count. A change that succeeds or fails for another cause takes its database out.
thread_local std::map<uint64_t, uint64_t> t_lacked_room_at;

} // namespace

WalletCallMark::WalletCallMark()
{
    if (t_call_depth++ == 0) t_call_began_at = g_lack_of_room_count;
}

WalletCallMark::~WalletCallMark()
{
    --t_call_depth;
}

uint64_t WalletDatabase::NextIdentity()
{
    static std::atomic<uint64_t> count{0};
    return ++count;
}

void WalletDatabase::NoteLackOfRoom(bool out_of_room)
{
    if (!out_of_room) {
        t_lacked_room_at.erase(m_identity);
        return;
    }
    t_lacked_room_at[m_identity] = ++g_lack_of_room_count;
    ++t_lack_of_room_here;
}

bool WalletDatabase::HasRoomToRewriteAll()
{
    const std::optional<uint64_t> needed{RoomToRewriteAll()};
    const std::optional<uint64_t> free{FreeRoom()};
    if (!needed || !free || *free >= *needed) return true;
    NoteLackOfRoom(true);
    return false;
}

FullDiskWatch::FullDiskWatch() : m_began_at{t_lack_of_room_here} {}

bool FullDiskWatch::FoundFull() const
{
    return t_lack_of_room_here > m_began_at;
}

void WalletDatabase::StopWrites(const std::string& why)
{
    {
        const std::lock_guard lock{m_stop_cause_mutex};
        if (!m_stop_cause) m_stop_cause = why;
    }
    RefuseWrites();
}

std::optional<std::string> WalletDatabase::WritesStopped() const
{
    if (std::optional<std::string> stopped{WritesStoppedAtCommit()}) return stopped;
    const std::lock_guard lock{m_stop_cause_mutex};
    return m_stop_cause;
}

bool WalletDatabase::FailedForLackOfRoom() const
{
    // What another thread's changes to the file found tells nothing of this thread's.
    const auto found{t_lacked_room_at.find(m_identity)};
    if (found == t_lacked_room_at.end()) return false;
    const uint64_t at{found->second};
    // Outside a marked call the latest failed change tells, as its caller reads it straight after.
    return t_call_depth == 0 || at > t_call_began_at;
}

namespace {

/// The sentence that tells the user that the disk is full, before what the failure left as it was.
bilingual_str FullDiskSentence()
{
    return Translate("The disk is full:");
}

} // namespace

bool IsToldAsFullDisk(const std::string& message)
{
    return message.find(FullDiskSentence().untranslated) != std::string::npos;
}

bilingual_str FileLeftAsItWasSentence()
{
    return Translate("The wallet file was left as it was.");
}

namespace {

/// `message` without `sentence`, or, with `to_line_end`, without all from `sentence` to the end of its line, and
/// without the blanks before it.
bilingual_str WithoutSentence(bilingual_str message, const bilingual_str& sentence, bool to_line_end)
{
    for (auto [text, told] : {std::pair{&message.untranslated, &sentence.untranslated},
                              std::pair{&message.translated, &sentence.translated}}) {
        size_t at{text->find(*told)};
        if (at == std::string::npos) continue;
        const size_t end{to_line_end ? text->find('\n', at) : at + told->size()};
        while (at > 0 && (*text)[at - 1] == ' ')
            --at;
        text->erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return message;
}

} // namespace

bilingual_str WithoutWhatAStepLeft(bilingual_str message)
{
    // The full disk's sentence runs to the end of its line, as its consequence holds no line break.
    return WithoutSentence(WithoutSentence(std::move(message), FullDiskSentence(), /*to_line_end=*/true),
                           FileLeftAsItWasSentence(), /*to_line_end=*/false);
}

namespace {

/// `message` followed by a sentence of its own, as the message often ends without a full stop, or with the line
/// break that SQLite's own words end with.
bilingual_str EndedForASentence(bilingual_str message)
{
    for (std::string* text : {&message.untranslated, &message.translated}) {
        while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
            text->pop_back();
    }
    if (message.empty()) return message;
    if (!message.untranslated.ends_with('.')) message += Untranslated(".");
    return message + Untranslated(" ");
}

} // namespace

bilingual_str WithSentence(bilingual_str message, const bilingual_str& sentence)
{
    return EndedForASentence(std::move(message)) + sentence;
}

bool TellsWhyTheDatabaseFailed(const WalletDatabase& database, const std::string& message)
{
    if (const std::optional<std::string> stopped{database.WritesStopped()}) {
        return message.find(*stopped) != std::string::npos;
    }
    return !database.FailedForLackOfRoom() || IsToldAsFullDisk(message);
}

bilingual_str WithStoppedWritesCause(const std::optional<std::string>& stopped, bilingual_str message)
{
    if (!stopped || message.untranslated.find(*stopped) != std::string::npos) return message;
    return EndedForASentence(std::move(message)) + Untranslated("The wallet stopped writing: " + *stopped + ".");
}

bilingual_str WithFullDiskCause(const WalletDatabase& database, bilingual_str message, const bilingual_str& consequence)
{
    // What the caller would say was left as it was may be in the file: the database's own words tell what it found.
    // Once its writes were stopped for another cause, that cause is why the change failed.
    if (std::optional<std::string> stopped{database.WritesStopped()}) {
        return WithStoppedWritesCause(stopped, std::move(message));
    }
    return WithFullDiskCause(database.FailedForLackOfRoom(), std::move(message), consequence);
}

namespace {
/// Where `place` is a symbolic link: the place that it leads to, read against the link's own directory where it is
/// relative, so that the words give a path that a command can be given as it stands (its ".." kept, which the system
/// reads past any link above it); and whether anything stands there.
std::optional<std::pair<fs::path, bool>> LinkTarget(const fs::path& place)
{
    std::error_code unread;
    if (!fs::is_symlink(fs::symlink_status(place, unread))) return std::nullopt;
    fs::path target{fs::read_symlink(place, unread)};
    if (target.is_relative()) target = place.parent_path() / target;
    return std::pair{target, fs::exists(fs::status(place, unread))};
}
} // namespace

std::string LinkInTheWalletsPlace(const fs::path& place)
{
    const auto target{LinkTarget(place)};
    if (!target) return {};
    return strprintf(" %s is a link to %s%s, and stays as it is: move it away, then ask again.",
                     PathToUtf8String(place), PathToUtf8String(target->first),
                     target->second ? "" : ", which does not exist");
}

std::string LinkRefusedAsAWallet(const fs::path& place)
{
    const auto target{LinkTarget(place)};
    if (!target) return {};
    // A link there is a wallet only where it leads to a directory. The wallet that a file behind it holds is used by
    // a copy of its own, made once the link is moved away: the restore's, or, for an earlier version's wallet, one that
    // the migration takes in a directory of the name, which any name may be.
    std::string use;
    if (target->second && IsSQLiteFile(target->first)) {
        use = ", or restore that file under this name to use the wallet that it leads to";
    } else if (target->second && IsBDBFile(target->first)) {
        use = ", or put a copy of that file as wallet.dat in a directory of this name, then migrate it, to use the "
              "wallet of an earlier version that it leads to";
    }
    return strprintf(" %s is a link to %s%s, and stays as it is: a link there is taken as a wallet only where it leads "
                     "to a directory. To go on, move it away, then create a wallet of this name%s.",
                     PathToUtf8String(place), PathToUtf8String(target->first),
                     target->second ? "" : ", which does not exist", use);
}

std::string LinkInTheWalletsPlace(const fs::path& directory, const fs::path& file)
{
    std::string directory_link{LinkInTheWalletsPlace(directory)};
    return directory_link.empty() ? LinkInTheWalletsPlace(file) : directory_link;
}

bilingual_str WithFullDiskCause(bool out_of_room, bilingual_str message, const bilingual_str& consequence)
{
    if (!out_of_room) return message;
    // A step inside the work may have said already what it left as it was; the work as a whole says it once, in
    // its own words, which cover that step's. What the message says after that step's line stays.
    const bilingual_str without{WithoutSentence(std::move(message), FullDiskSentence(), /*to_line_end=*/true)};
    return EndedForASentence(without) + FullDiskSentence() + Untranslated(" ") + consequence;
}

} // namespace wallet
