#include "wallet/db/sqlite_write_stops.h"

#include "util/format.h"
#include "util/fs.h"
#include "util/sync.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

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

class WriteStops
{
public:
    explicit WriteStops(const std::string& directory)
        : m_stop_file{PathFromUtf8(directory) / "stop"},
          m_hold_file{PathFromUtf8(directory) / "hold"},
          m_held_file{PathFromUtf8(directory) / "held"},
          m_log{OpenFile(PathFromUtf8(directory) / "writes", "a")}
    {}

    /// Numbers and logs a change, ends the process if it is the chosen one, and otherwise makes it with `change`.
    /// The lock is held while the change is made, so that no change numbered later reaches a file before it.
    template <typename Change>
    int Counted(const char* kind, const char* path, int64_t offset, int64_t length, Change change)
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        // Outside the lock, so that a held change keeps back no change to another file.
        WaitWhileHeld(kind, path);
        LOCK(m_mutex);
        const uint64_t number{++m_count};
        if (m_log != nullptr) {
            std::fputs(strprintf("%u %s %s %d %d\n", number, kind, path, offset, length).c_str(), m_log);
            std::fflush(m_log);
        }
        if (number == StopAt()) std::_Exit(WRITE_STOP_STATUS);
        return change();
    }

    sqlite3_vfs* m_base{nullptr};
    sqlite3_vfs m_vfs{};

private:
    /// The first line of the file `hold`; empty when there is none.
    std::string HeldPrefix() const
    {
        FILE* file{OpenFile(m_hold_file, "r")};
        if (file == nullptr) return {};
        std::array<char, 4096> line{};
        const bool read{std::fgets(line.data(), line.size(), file) != nullptr};
        std::fclose(file);
        if (!read) return {};
        std::string prefix{line.data()};
        if (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
        return prefix;
    }

    bool IsHeld(std::string_view path) const
    {
        const std::string prefix{HeldPrefix()};
        return !prefix.empty() && path.starts_with(prefix);
    }

    void WaitWhileHeld(const char* kind, const char* path) const
    {
        if (!IsHeld(path)) return;
        FILE* const held{OpenFile(m_held_file, "w")};
        if (held != nullptr) {
            std::fputs(strprintf("%s %s\n", kind, path).c_str(), held);
            std::fclose(held);
        }
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        } while (IsHeld(path));
    }

    /// The number in the file `stop`; 0, which numbers no change, when there is none.
    uint64_t StopAt() const
    {
        FILE* file{OpenFile(m_stop_file, "r")};
        if (file == nullptr) return 0;
        uintmax_t number{0};
        if (std::fscanf(file, "%" SCNuMAX, &number) != 1) number = 0;
        std::fclose(file);
        return number;
    }

    Mutex m_mutex;
    uint64_t m_count GUARDED_BY(m_mutex){0};
    const fs::path m_stop_file;
    const fs::path m_hold_file;
    const fs::path m_held_file;
    FILE* const m_log;
};

/// The counter of this process, made on first use; null when the variable is unset. It lives as long as the process,
/// as a file system registered with the library must.
WriteStops* Stops()
{
    static WriteStops* const stops{[]() -> WriteStops* {
        const char* directory{std::getenv(WRITE_STOPS_VARIABLE)};
        if (directory == nullptr || *directory == '\0') return nullptr;
        return new WriteStops{directory};
    }()};
    return stops;
}

WriteStops* g_stops{nullptr};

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
    return g_stops->Counted("write", PathOf(file), offset, amount, write);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size)
{
    const auto truncate{[&] { return Base(file)->pMethods->xTruncate(Base(file), size); }};
    if (PathOf(file) == nullptr) return truncate();
    return g_stops->Counted("truncate", PathOf(file), size, 0, truncate);
}

int Sync(sqlite3_file* file, int flags)
{
    const auto sync{[&] { return Base(file)->pMethods->xSync(Base(file), flags); }};
    if (PathOf(file) == nullptr) return sync();
    return g_stops->Counted("sync", PathOf(file), 0, 0, sync);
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
    sqlite3_vfs* base{static_cast<WriteStops*>(vfs->pAppData)->m_base};
    const int result{base->xOpen(base, name, Base(file), flags, out_flags)};
    // The library closes a file whose open failed only when the open left it methods to close it with.
    if (Base(file)->pMethods != nullptr) counted->header.pMethods = &COUNTED_METHODS;
    return result;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_directory)
{
    sqlite3_vfs* base{static_cast<WriteStops*>(vfs->pAppData)->m_base};
    return g_stops->Counted("delete", name, 0, 0, [&] { return base->xDelete(base, name, sync_directory); });
}

sqlite3_vfs* BaseOf(sqlite3_vfs* vfs)
{
    return static_cast<WriteStops*>(vfs->pAppData)->m_base;
}

/// The counting file system over `base`, passing on to it all but the opening and deletion of files.
void Build(WriteStops& stops, sqlite3_vfs* base)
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
        WriteStops* stops{Stops()};
        if (stops == nullptr) return;
        sqlite3_vfs* base{sqlite3_vfs_find(nullptr)};
        if (base == nullptr) return;
        Build(*stops, base);
        g_stops = stops;
    }
    sqlite3_vfs_register(&g_stops->m_vfs, /*makeDflt=*/1);
}

void CountedFileChange(const char* kind, const std::string& path, int64_t offset, int64_t length,
                       const std::function<void()>& change)
{
    WriteStops* const stops{Stops()};
    if (stops == nullptr) return change();
    stops->Counted(kind, path.c_str(), offset, length, [&] {
        change();
        return 0;
    });
}

} // namespace wallet
