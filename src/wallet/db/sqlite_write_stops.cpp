#include "wallet/db/sqlite_write_stops.h"

#include "util/write_stops.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// The crash tests stop a command at each of its writes in turn, rather than at moments drawn by chance, which meet the
// short windows between two writes of a commit rarely or never. The counting file system sits under SQLite, where
// every change of a file passes, and wraps the library's own for everything it does.

namespace wallet {
namespace {

/// What SQLite allocates for a file of the counting file system: the file's own handle of the underlying file system
/// follows this header, aligned for any type.
struct CountedFile {
    sqlite3_file header;
    /// The database's or journal's path, whose string SQLite keeps until it closes the file; null for the files the
    /// library keeps for itself, which no crash leaves behind.
    const char* path;
};

constexpr size_t BASE_OFFSET{(sizeof(CountedFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                             alignof(std::max_align_t)};

sqlite3_file* Base(sqlite3_file* file)
{
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<std::byte*>(file) + BASE_OFFSET);
}

const char* PathOf(sqlite3_file* file)
{
    return reinterpret_cast<CountedFile*>(file)->path;
}

/// The file system that numbers its changes with the process's counter. Made once and never destroyed, since a file
/// system registered with the library must live as long as the process.
struct CountingFileSystem {
    util::WriteStops& stops;
    sqlite3_vfs* m_base{nullptr};
    sqlite3_vfs m_vfs{};

    /// `failed` is the error that SQLite finds when the test fails the change, as a failing disk would fail it.
    int Counted(const char* kind, const char* path, int64_t offset, int64_t length, const std::function<int()>& change,
                int failed)
    {
        return util::CountedChange(stops, kind, path, offset, length, change, failed);
    }
};

util::WriteStops* Stops()
{
    return util::WriteStopsAskedBy(WRITE_STOPS_VARIABLE);
}

CountingFileSystem* g_stops{nullptr};

int Close(sqlite3_file* file)
{
    return Base(file)->pMethods->xClose(Base(file));
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset)
{
    return Base(file)->pMethods->xRead(Base(file), out, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    const auto write{[&] { return Base(file)->pMethods->xWrite(Base(file), data, amount, offset); }};
    if (PathOf(file) == nullptr) return write();
    return g_stops->Counted("write", PathOf(file), offset, amount, write, SQLITE_IOERR_WRITE);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size)
{
    const auto truncate{[&] { return Base(file)->pMethods->xTruncate(Base(file), size); }};
    if (PathOf(file) == nullptr) return truncate();
    return g_stops->Counted("truncate", PathOf(file), size, 0, truncate, SQLITE_IOERR_TRUNCATE);
}

int Sync(sqlite3_file* file, int flags)
{
    const auto sync{[&] { return Base(file)->pMethods->xSync(Base(file), flags); }};
    if (PathOf(file) == nullptr) return sync();
    return g_stops->Counted("sync", PathOf(file), 0, 0, sync, SQLITE_IOERR_FSYNC);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return Base(file)->pMethods->xFileSize(Base(file), size);
}

int Lock(sqlite3_file* file, int level)
{
    return Base(file)->pMethods->xLock(Base(file), level);
}

int Unlock(sqlite3_file* file, int level)
{
    return Base(file)->pMethods->xUnlock(Base(file), level);
}

int CheckReservedLock(sqlite3_file* file, int* reserved)
{
    return Base(file)->pMethods->xCheckReservedLock(Base(file), reserved);
}

int FileControl(sqlite3_file* file, int operation, void* argument)
{
    return Base(file)->pMethods->xFileControl(Base(file), operation, argument);
}

int SectorSize(sqlite3_file* file)
{
    return Base(file)->pMethods->xSectorSize(Base(file));
}

int DeviceCharacteristics(sqlite3_file* file)
{
    return Base(file)->pMethods->xDeviceCharacteristics(Base(file));
}

// A wallet's database never uses the write-ahead log, whose shared memory these serve; they are passed on all the same.
int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    const sqlite3_io_methods* methods{Base(file)->pMethods};
    if (methods->iVersion < 2) return SQLITE_IOERR_SHMMAP;
    return methods->xShmMap(Base(file), region, size, extend, out);
}

int ShmLock(sqlite3_file* file, int offset, int count, int flags)
{
    const sqlite3_io_methods* methods{Base(file)->pMethods};
    if (methods->iVersion < 2) return SQLITE_IOERR_SHMLOCK;
    return methods->xShmLock(Base(file), offset, count, flags);
}

void ShmBarrier(sqlite3_file* file)
{
    const sqlite3_io_methods* methods{Base(file)->pMethods};
    if (methods->iVersion >= 2) methods->xShmBarrier(Base(file));
}

int ShmUnmap(sqlite3_file* file, int remove)
{
    const sqlite3_io_methods* methods{Base(file)->pMethods};
    if (methods->iVersion < 2) return SQLITE_OK;
    return methods->xShmUnmap(Base(file), remove);
}

// The library only reads through a mapping: every change still comes through `Write`.
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    const sqlite3_io_methods* methods{Base(file)->pMethods};
    if (methods->iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return methods->xFetch(Base(file), offset, amount, out);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer)
{
    const sqlite3_io_methods* methods{Base(file)->pMethods};
    if (methods->iVersion < 3) return SQLITE_OK;
    return methods->xUnfetch(Base(file), offset, pointer);
}

constexpr sqlite3_io_methods COUNTED_METHODS{
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    auto* counted{reinterpret_cast<CountedFile*>(file)};
    counted->header.pMethods = nullptr;
    const bool kept{name != nullptr && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL)) != 0};
    counted->path = kept ? name : nullptr;
    sqlite3_vfs* base{static_cast<CountingFileSystem*>(vfs->pAppData)->m_base};
    const int result{base->xOpen(base, name, Base(file), flags, out_flags)};
    // The library closes a file whose open failed only when the open left it methods to close it with.
    if (Base(file)->pMethods != nullptr) counted->header.pMethods = &COUNTED_METHODS;
    return result;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_directory)
{
    sqlite3_vfs* base{static_cast<CountingFileSystem*>(vfs->pAppData)->m_base};
    return g_stops->Counted(
        "delete", name, 0, 0, [&] { return base->xDelete(base, name, sync_directory); }, SQLITE_IOERR_DELETE);
}

sqlite3_vfs* BaseOf(sqlite3_vfs* vfs)
{
    return static_cast<CountingFileSystem*>(vfs->pAppData)->m_base;
}

/// The counting file system over `base`, passing on to it all but the opening and deletion of files.
void Build(CountingFileSystem& stops, sqlite3_vfs* base)
{
    stops.m_base = base;
    sqlite3_vfs& vfs{stops.m_vfs};
    vfs.iVersion = base->iVersion;
    vfs.szOsFile = static_cast<int>(BASE_OFFSET) + base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = "quorvane-write-stops";
    vfs.pAppData = &stops;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
        return BaseOf(v)->xAccess(BaseOf(v), name, flags, out);
    };
    vfs.xFullPathname = [](sqlite3_vfs* v, const char* name, int size, char* out) {
        return BaseOf(v)->xFullPathname(BaseOf(v), name, size, out);
    };
    vfs.xDlOpen = [](sqlite3_vfs* v, const char* name) { return BaseOf(v)->xDlOpen(BaseOf(v), name); };
    vfs.xDlError = [](sqlite3_vfs* v, int size, char* out) { BaseOf(v)->xDlError(BaseOf(v), size, out); };
    vfs.xDlSym = [](sqlite3_vfs* v, void* library, const char* symbol) {
        return BaseOf(v)->xDlSym(BaseOf(v), library, symbol);
    };
    vfs.xDlClose = [](sqlite3_vfs* v, void* library) { BaseOf(v)->xDlClose(BaseOf(v), library); };
    vfs.xRandomness = [](sqlite3_vfs* v, int size, char* out) { return BaseOf(v)->xRandomness(BaseOf(v), size, out); };
    vfs.xSleep = [](sqlite3_vfs* v, int microseconds) { return BaseOf(v)->xSleep(BaseOf(v), microseconds); };
    vfs.xCurrentTime = [](sqlite3_vfs* v, double* out) { return BaseOf(v)->xCurrentTime(BaseOf(v), out); };
    vfs.xGetLastError = [](sqlite3_vfs* v, int size, char* out) {
        return BaseOf(v)->xGetLastError(BaseOf(v), size, out);
    };
    if (base->iVersion >= 2) {
        vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* out) {
            return BaseOf(v)->xCurrentTimeInt64(BaseOf(v), out);
        };
    }
    if (base->iVersion >= 3) {
        vfs.xSetSystemCall = [](sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr call) {
            return BaseOf(v)->xSetSystemCall(BaseOf(v), name, call);
        };
        vfs.xGetSystemCall = [](sqlite3_vfs* v, const char* name) {
            return BaseOf(v)->xGetSystemCall(BaseOf(v), name);
        };
        vfs.xNextSystemCall = [](sqlite3_vfs* v, const char* name) {
            return BaseOf(v)->xNextSystemCall(BaseOf(v), name);
        };
    }
}

} // namespace

void UseWriteStopsIfAsked()
{
    if (g_stops == nullptr) {
        util::WriteStops* stops{Stops()};
        if (stops == nullptr) return;
        sqlite3_vfs* base{sqlite3_vfs_find(nullptr)};
        if (base == nullptr) return;
        auto* counting{new CountingFileSystem{*stops}};
        Build(*counting, base);
        g_stops = counting;
    }
    sqlite3_vfs_register(&g_stops->m_vfs, /*makeDflt=*/1);
}

namespace {

FileChangeHookForTests& FileChangeHook()
{
    static FileChangeHookForTests hook;
    return hook;
}

} // namespace

void SetFileChangeHookForTests(FileChangeHookForTests hook)
{
    FileChangeHook() = std::move(hook);
}

void CountedFileChange(const char* kind, const std::string& path, int64_t offset, int64_t length,
                       const std::function<void()>& change, const std::function<void()>& failed)
{
    const FileChangeHookForTests& hook{FileChangeHook()};
    if (hook && hook(kind, path)) return failed();
    util::WriteStops* const stops{Stops()};
    if (stops == nullptr) return change();
    constexpr int FAILED{-1};
    const int result{util::CountedChange(
        *stops, kind, path, offset, length,
        [&] {
            change();
            return 0;
        },
        FAILED)};
    if (result == FAILED) failed();
}

} // namespace wallet
