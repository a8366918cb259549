/*
 * Puts a layer over SQLite's default file system that counts writes and kills the process at the
 * first one beyond the allowance. Installing it registers a changed copy of the real system as the
 * default; each file opened through it then pairs a wrapper with the real handle, and the
 * wrapper's methods pass calls on with that handle. All files opened this way draw on one count.
 */
#include "unit/support/dying_files.h"

#include <sqlite3.h>

#include <csignal>
#include <cstdlib>

namespace dying {

int g_writes_left{0};

namespace {

sqlite3_vfs* g_real{nullptr};
sqlite3_vfs g_vfs;

// SQLite knows a file only by the pointer to `base`, which must stay the first member for the
// casts back to `File` to hold. The method table is kept per file because the real system chooses
// one at each open.
struct File {
    sqlite3_file base;
    sqlite3_io_methods methods;
    sqlite3_file* real;
};

sqlite3_file* Real(sqlite3_file* file)
{
    return reinterpret_cast<File*>(file)->real;
}

int Write(sqlite3_file* file, const void* data, int size, sqlite3_int64 offset)
{
    // With 2 allowed, two writes take the count to 0 and the third dies before any of its data is
    // passed on. SIGKILL cannot be caught, so no handler or destructor tidies up.
    if (g_writes_left-- == 0) raise(SIGKILL);
    return Real(file)->pMethods->xWrite(Real(file), data, size, offset);
}

int Close(sqlite3_file* file)
{
    return Real(file)->pMethods->xClose(Real(file));
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* opened, int flags, int* out_flags)
{
    auto* file{reinterpret_cast<File*>(opened)};
    // The real handle lies right behind the wrapper, in the room that `szOsFile` asks for.
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->base.pMethods = nullptr;
    const int result{g_real->xOpen(g_real, name, file->real, flags, out_flags)};
    // Without methods the real file was not opened, and the wrapper's null tells SQLite that there
    // is nothing to close.
    if (file->real->pMethods == nullptr) return result;
    // Every other call goes straight to the real file, whose methods take the real file.
    file->methods = *file->real->pMethods;
    file->methods.xWrite = Write;
    file->methods.xClose = Close;
    file->methods.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
        return Real(f)->pMethods->xRead(Real(f), d, n, o);
    };
    file->methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); };
    file->methods.xSync = [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); };
    file->methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
        return Real(f)->pMethods->xFileSize(Real(f), n);
    };
    file->methods.xLock = [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); };
    file->methods.xUnlock = [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); };
    file->methods.xCheckReservedLock = [](sqlite3_file* f, int* held) {
        return Real(f)->pMethods->xCheckReservedLock(Real(f), held);
    };
    file->methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
        return Real(f)->pMethods->xFileControl(Real(f), op, arg);
    };
    file->methods.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    file->methods.xDeviceCharacteristics = [](sqlite3_file* f) {
        return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    };
    // No shared memory and no mapping: the databases keep a rollback journal.
    file->methods.iVersion = 1;
    file->base.pMethods = &file->methods;
    return result;
}

} // namespace

void Install(int writes)
{
    // Set before the early return, so that a later call renews the allowance.
    g_writes_left = writes;
    // Installed once: the real file system stays the one below.
    if (g_real != nullptr) return;
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "dying";
    g_vfs.pNext = nullptr;
    // SQLite allocates this many bytes for each handle: the wrapper and the real one behind it.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.xOpen = Open;
    if (sqlite3_vfs_register(&g_vfs, /*makeDflt=*/1) != SQLITE_OK) std::abort();
}

} // namespace dying
