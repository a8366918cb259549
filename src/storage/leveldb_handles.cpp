#include "storage/leveldb_handles.h"

#include "logging/log.h"
#include "platform/file.h"
#include "storage/counted_env.h"
#include "storage/db_wrapper.h"
#include "util/fs_helpers.h"
#include "util/text.h"
#include "util/write_stops.h"

#include <leveldb/helpers/memenv.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr int BLOOM_BITS_PER_KEY{10};
constexpr size_t MAX_STORE_MESSAGE_LENGTH{29'999};

std::string FormatStoreMessage(const char* format, std::va_list arguments)
{
    std::va_list measured;
    va_copy(measured, arguments);
    const int length{std::vsnprintf(nullptr, 0, format, measured)};
    va_end(measured);

    std::string text(std::min<size_t>(std::max(length, 0), MAX_STORE_MESSAGE_LENGTH), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

} // namespace

void CQuorvaneLevelDBLogger::Logv(const char* format, std::va_list arguments)
{
    // The store talks a lot during compaction; formatting what nobody reads would cost it.
    if (!LogAcceptDebug(QZLog::LEVELDB)) return;
    LogDebug(QZLog::LEVELDB, "%s\n", WithoutSuffix(FormatStoreMessage(format, arguments), "\n"));
}

void HandleError(const leveldb::Status& status)
{
    if (status.ok()) return;
    const std::string message{"Fatal LevelDB error: " + status.ToString()};
    LogError("%s", message);
    LogInfo("You can use -debug=leveldb to get more complete diagnostic messages");
    throw dbwrapper_error{message};
}

namespace {

/// Where a store lies while it is wiped.
fs::path WipedPath(const fs::path& path)
{
    fs::path wiped{path};
    wiped += "_wiped";
    return wiped;
}

/// Where the store's files truly lie: a user may keep the store on another disk behind a link, and the link stays
/// while the store moves aside beside the files it leads to.
fs::path StoreLocation(const fs::path& path)
{
    fs::path location{path};
    std::error_code error;
    for (int links{0}; links < 40 && fs::is_symlink(location, error); ++links) {
        const fs::path target{fs::read_symlink(location, error)};
        if (error) break;
        location = target.is_absolute() ? target : location.parent_path() / target;
    }
    return location;
}

/// The file whose presence in a store's directory says that a wipe removes the store's files where they lie, as one
/// must where the directory cannot move, being a mount point.
fs::path InPlaceWipeMarker(const fs::path& path)
{
    return path / "WIPING";
}

StoreRenameForTests& StoreRename()
{
    static StoreRenameForTests rename;
    return rename;
}

leveldb::Env& StoreEnv(const leveldb::Options& options)
{
    return options.env ? *options.env : *leveldb::Env::Default();
}

/// Waits until the entries of the store's directory are on the disk, as a numbered change of the node's files.
void SyncStoreDirectory(const fs::path& path)
{
    bool synced{false};
    util::CountedNodeChange("sync", PathToUtf8String(path), 0, 0,
                            [&] { synced = platform::SyncDirectory(path.c_str()); });
    if (!synced) throw dbwrapper_error{strprintf("Failed to sync the directory %s", PathToUtf8String(path))};
}

/// Renames `from` to `to` in one step, as a numbered change of the node's files; the reason of a refusal, if any.
std::error_code RenameStore(const fs::path& from, const fs::path& to)
{
    std::error_code error{std::make_error_code(std::errc::io_error)};
    util::CountedNodeChange("rename", PathToUtf8String(to), 0, 0, [&] {
        if (StoreRename()) {
            error = StoreRename()(from, to);
        } else {
            error.clear();
            fs::rename(from, to, error);
        }
    });
    return error;
}

/// Finishes a wipe that has moved the store aside: the store's files go, and whatever else its directory held goes
/// back. A kill may have cut this short before; it is then finished at the next open. The same holds for a wipe that
/// removes the files where they lie.
void FinishWipe(const fs::path& path, const leveldb::Options& options)
{
    const fs::path marker{InPlaceWipeMarker(path)};
    if (fs::exists(marker)) {
        HandleError(leveldb::DestroyDB(PathToUtf8String(path), options));
        HandleError(StoreEnv(options).RemoveFile(PathToUtf8String(marker)));
        SyncStoreDirectory(path);
    }
    const fs::path wiped{WipedPath(path)};
    if (!fs::exists(wiped)) return;
    HandleError(leveldb::DestroyDB(PathToUtf8String(wiped), options));
    if (!fs::exists(wiped)) return;
    try {
        fs::create_directories(path);
        const std::vector<fs::path> rest(fs::directory_iterator{wiped}, fs::directory_iterator{});
        for (const fs::path& entry : rest) {
            fs::rename(entry, path / entry.filename());
        }
        fs::remove(wiped);
    } catch (const fs::filesystem_error& error) {
        throw dbwrapper_error{strprintf("Failed to finish wiping %s: %s", PathToUtf8String(path), error.what())};
    }
}

/// A kill while the store's files go one by one would leave a store that cannot be opened, so the store first moves
/// aside, in one step. A directory that is a mount point cannot move: there a marker reaches the disk first, and the
/// next open finishes what a kill cut short, before the store is opened.
void WipeStore(const fs::path& path, const leveldb::Options& options)
{
    if (!fs::is_directory(path)) {
        // Then there is no store to wipe, and what lies there is left for the open to refuse.
        HandleError(leveldb::DestroyDB(PathToUtf8String(path), options));
        return;
    }
    const std::error_code refused{RenameStore(path, WipedPath(path))};
    if (!refused) {
        FinishWipe(path, options);
        return;
    }
    if (refused != std::errc::cross_device_link && refused != std::errc::device_or_resource_busy) {
        HandleError(leveldb::Status::IOError(PathToUtf8String(path), refused.message()));
    }
    LogInfo("%s cannot be moved aside (%s); its files are removed where they lie", PathToUtf8String(path),
            refused.message());
    leveldb::WritableFile* created{nullptr};
    HandleError(StoreEnv(options).NewWritableFile(PathToUtf8String(InPlaceWipeMarker(path)), &created));
    const std::unique_ptr<leveldb::WritableFile> marker{created};
    HandleError(marker->Close());
    SyncStoreDirectory(path);
    FinishWipe(path, options);
}

} // namespace

void SetStoreRenameForTests(StoreRenameForTests rename)
{
    StoreRename() = std::move(rename);
}

std::unique_ptr<leveldb::DB> OpenStore(const leveldb::Options& options, const fs::path& path)
{
    leveldb::DB* db{nullptr};
    HandleError(leveldb::DB::Open(options, PathToUtf8String(path), &db));
    return std::unique_ptr<leveldb::DB>{db};
}

std::unique_ptr<leveldb::Iterator> NewScan(leveldb::DB& db)
{
    leveldb::ReadOptions options;
    options.verify_checksums = true;
    options.fill_cache = false;
    return std::unique_ptr<leveldb::Iterator>{db.NewIterator(options)};
}

LevelDBHandles::LevelDBHandles(const DBParams& params)
    : env{params.memory_only ? leveldb::NewMemEnv(leveldb::Env::Default()) : nullptr},
      block_cache{leveldb::NewLRUCache(params.cache_size / 2)},
      filter_policy{params.use_bloom_filter ? leveldb::NewBloomFilterPolicy(BLOOM_BITS_PER_KEY) : nullptr}
{
    const leveldb::Options options{MakeStoreOptions(params)};
    const std::string path{PathToUtf8String(params.path)};
    if (!params.memory_only) {
        const fs::path location{StoreLocation(params.path)};
        FinishWipe(location, options);
        if (params.wipe_existing) {
            LogInfo("Wiping LevelDB in %s", path);
            WipeStore(location, options);
        }
        CreateDirectoriesIfMissing(params.path);
        LogInfo("Opening LevelDB in %s", path);
    }
    db = OpenStore(options, params.path);
    LogInfo("Opened LevelDB successfully");
}

leveldb::Options LevelDBHandles::MakeStoreOptions(const DBParams& params)
{
    leveldb::Options options;
    options.create_if_missing = true;
    options.paranoid_checks = true;
    if (env) {
        options.env = env.get();
    } else if (leveldb::Env * counted{CountedStoreEnv()}) {
        options.env = counted;
    }
    options.info_log = &logger;
    options.block_cache = block_cache.get();
    options.write_buffer_size = params.cache_size / 4;
    options.max_file_size = params.max_table_file_size;
    options.compression = leveldb::kNoCompression;
    options.filter_policy = filter_policy.get();
    LogDebug(QZLog::LEVELDB, "LevelDB using max_open_files=%d (default=%d)\n", options.max_open_files,
             leveldb::Options{}.max_open_files);
    return options;
}
