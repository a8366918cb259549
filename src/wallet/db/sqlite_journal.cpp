#include "wallet/db/sqlite_journal.h"

#include "platform/file.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/fs_helpers.h"
#include "util/translation.h"
#include "wallet/db/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// SQLite plays a journal that it finds beside a database into the database as soon as it opens it, whichever file the
// journal came from: its header records the database's page size and length, which two wallets made alike share,
// and nothing that ties it to one file. So the journal is first played into a copy of the file that exists only in
// this process: a file system of SQLite's kind, registered for the check alone, reads both files from the disk and
// keeps every write in memory. The library's own rollback runs on that copy, and the result is judged before the
// library is let near the real files.

namespace wallet {
namespace {

/// A failure to look at the files at all, which says nothing of whose the journal is.
struct CannotCheck : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// What every journal begins with, until the transaction that wrote it ends and its header is cleared.
constexpr std::array<unsigned char, 8> JOURNAL_MAGIC{0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

/// Where the database file's header keeps the count of the transactions that changed it, as a big-endian number.
constexpr int64_t CHANGE_COUNTER_OFFSET{24};

/// A file as the check sees it: the bytes of the file on the disk, under the writes made since, which are kept in
/// memory in blocks of the smallest page size, each block only while it differs from what the disk holds.
class Overlay
{
public:
    static constexpr int64_t BLOCK{512};

    /// A file that is missing reads as an empty one; one that cannot be opened fails every read of it.
    explicit Overlay(const std::string& path)
        : m_file{OpenRegularFile(PathFromUtf8(path), "rb", platform::Links::KEEP, &m_other)}
    {
        if (m_file == nullptr) {
            if (errno != ENOENT) m_failure = m_other.empty() ? std::strerror(errno) : "it is " + m_other;
            return;
        }
        if (std::fseek(m_file, 0, SEEK_END) == 0) m_disk_size = std::max<int64_t>(std::ftell(m_file), 0);
        m_size = m_disk_size;
        m_visible = m_disk_size;
    }
    ~Overlay()
    {
        if (m_file != nullptr) std::fclose(m_file);
    }
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    int64_t Size() const { return m_size; }
    bool Exists() const { return m_exists; }
    /// Why a read of the file on the disk failed, if one did.
    const std::optional<std::string>& Failure() const { return m_failure; }
    /// Where the writes made since began, in order.
    const std::set<int64_t>& WrittenAt() const { return m_written_at; }
    /// Whether a read asked for bytes past the file's end.
    bool ReadPastEnd() const { return m_read_past_end; }
    /// Whether a write or a truncation has changed the file since.
    bool Changed() const { return m_cut || !m_written_at.empty(); }

    /// Forgets the file: it then reads as a missing one.
    void Remove()
    {
        m_exists = false;
        m_blocks.clear();
        m_size = 0;
        m_visible = 0;
    }

    /// SQLite's result code for reading `amount` bytes at `offset`; what lies past the end reads as zeros.
    int Read(unsigned char* out, int64_t amount, int64_t offset)
    {
        const int64_t available{std::clamp<int64_t>(m_size - offset, 0, amount)};
        std::memset(out, 0, amount);
        const bool read{EachBlock(offset, available, [&](int64_t index, int64_t within, int64_t done, int64_t length) {
            std::array<unsigned char, BLOCK> block;
            if (!Block(index, block)) return false;
            std::memcpy(out + done, block.data() + within, length);
            return true;
        })};
        if (!read) return SQLITE_IOERR_READ;
        if (available == amount) return SQLITE_OK;
        m_read_past_end = true;
        return SQLITE_IOERR_SHORT_READ;
    }

    int Write(const unsigned char* data, int64_t amount, int64_t offset)
    {
        m_exists = true;
        m_written_at.insert(offset);
        const bool written{EachBlock(offset, amount, [&](int64_t index, int64_t within, int64_t done, int64_t length) {
            std::array<unsigned char, BLOCK> block;
            std::array<unsigned char, BLOCK> disk;
            if (!Block(index, block) || !DiskBlock(index, disk)) return false;
            std::memcpy(block.data() + within, data + done, length);
            if (block == disk) {
                m_blocks.erase(index);
            } else {
                m_blocks[index] = block;
            }
            return true;
        })};
        if (!written) return SQLITE_IOERR_WRITE;
        m_size = std::max(m_size, offset + amount);
        return SQLITE_OK;
    }

    void Truncate(int64_t size)
    {
        if (size >= m_size) return;
        m_cut = true;
        m_size = size;
        m_visible = std::min(m_visible, size);
        m_blocks.erase(m_blocks.lower_bound((size + BLOCK - 1) / BLOCK), m_blocks.end());
        if (const auto last{m_blocks.find(size / BLOCK)}; last != m_blocks.end()) {
            std::fill(last->second.begin() + size % BLOCK, last->second.end(), 0);
        }
    }

private:
    /// Calls `step` with the index of each block that the `amount` bytes from `offset` on touch, in order, where
    /// within the block they begin, how many bytes come before it and how many lie in it; false once a step fails.
    template <typename Step>
    static bool EachBlock(int64_t offset, int64_t amount, Step step)
    {
        for (int64_t done{0}; done < amount;) {
            const int64_t within{(offset + done) % BLOCK};
            const int64_t length{std::min(amount - done, BLOCK - within)};
            if (!step((offset + done) / BLOCK, within, done, length)) return false;
            done += length;
        }
        return true;
    }

    /// The block as the disk shows it now: the bytes past what a truncation left read as zeros.
    bool DiskBlock(int64_t index, std::array<unsigned char, BLOCK>& out)
    {
        out.fill(0);
        const int64_t start{index * BLOCK};
        const int64_t length{std::clamp<int64_t>(std::min(m_visible, m_disk_size) - start, 0, BLOCK)};
        if (length == 0) return true;
        if (std::fseek(m_file, start, SEEK_SET) == 0 &&
            std::fread(out.data(), 1, length, m_file) == static_cast<size_t>(length)) {
            return true;
        }
        // The library may report a page it cannot read as a damaged one, which the check must not take it for.
        m_failure = std::ferror(m_file) != 0 ? std::strerror(errno) : "it ended early";
        std::clearerr(m_file);
        return false;
    }

    bool Block(int64_t index, std::array<unsigned char, BLOCK>& out)
    {
        if (const auto found{m_blocks.find(index)}; found != m_blocks.end()) {
            out = found->second;
            return true;
        }
        return DiskBlock(index, out);
    }

    /// What stood at the path, when that was no regular file; set before the file is opened.
    std::string m_other;
    std::FILE* m_file;
    bool m_exists{m_file != nullptr};
    int64_t m_disk_size{0};
    /// The disk's bytes from here on were cut off by a truncation.
    int64_t m_visible{0};
    int64_t m_size{0};
    std::map<int64_t, std::array<unsigned char, BLOCK>> m_blocks;
    std::set<int64_t> m_written_at;
    bool m_cut{false};
    bool m_read_past_end{false};
    std::optional<std::string> m_failure;
};

/// A handle that SQLite holds on an overlay. Files other than the database and its journal, the library's temporary
/// ones, are the default file system's own handles in the same memory.
struct OverlayHandle {
    sqlite3_file base;
    Overlay* overlay;
    /// What the default file system says of the device, which decides how the library lays out and reads a journal.
    int sector_size;
    int characteristics;
};

Overlay& OverlayOf(sqlite3_file* file)
{
    return *reinterpret_cast<OverlayHandle*>(file)->overlay;
}

int OverlayClose(sqlite3_file*)
{
    return SQLITE_OK;
}

int OverlayRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset)
{
    return OverlayOf(file).Read(static_cast<unsigned char*>(out), amount, offset);
}

int OverlayWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    // The copy of a large file's journal may not fit in memory; nothing may unwind through the library's frames.
    try {
        return OverlayOf(file).Write(static_cast<const unsigned char*>(data), amount, offset);
    } catch (const std::bad_alloc&) {
        return SQLITE_IOERR_NOMEM;
    }
}

int OverlayTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    OverlayOf(file).Truncate(size);
    return SQLITE_OK;
}

int OverlaySync(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int OverlayFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    *size = OverlayOf(file).Size();
    return SQLITE_OK;
}

// Nobody else can reach the copy, and the real files are held for exclusive use by the caller.
int OverlayLock(sqlite3_file*, int)
{
    return SQLITE_OK;
}

int OverlayCheckReservedLock(sqlite3_file*, int* reserved)
{
    *reserved = 0;
    return SQLITE_OK;
}

int OverlayFileControl(sqlite3_file*, int, void*)
{
    return SQLITE_NOTFOUND;
}

int OverlaySectorSize(sqlite3_file* file)
{
    return reinterpret_cast<OverlayHandle*>(file)->sector_size;
}

int OverlayDeviceCharacteristics(sqlite3_file* file)
{
    return reinterpret_cast<OverlayHandle*>(file)->characteristics;
}

constexpr sqlite3_io_methods OVERLAY_METHODS{
    1,
    OverlayClose,
    OverlayRead,
    OverlayWrite,
    OverlayTruncate,
    OverlaySync,
    OverlayFileSize,
    OverlayLock,
    OverlayLock,
    OverlayCheckReservedLock,
    OverlayFileControl,
    OverlaySectorSize,
    OverlayDeviceCharacteristics,
};

/// A file system that shows the wallet file, and its journal unless `with_journal` is off, as overlays, and lends
/// the default file system for anything else SQLite opens. Registered under a name of its own while it lives.
class OverlayFileSystem
{
public:
    OverlayFileSystem(sqlite3_vfs* base, const std::string& file, const std::string& journal, bool with_journal)
        : m_base{base}, m_file_path{file}, m_journal_path{journal}, m_file{file}, m_journal{journal}
    {
        AskTheDevice();
        static std::atomic<uint64_t> g_count{0};
        m_name = strprintf("wallet-journal-check-%u", g_count++);
        if (!with_journal) m_journal.Remove();
        m_vfs.iVersion = 2;
        m_vfs.szOsFile = std::max<int>(sizeof(OverlayHandle), base->szOsFile);
        m_vfs.mxPathname = base->mxPathname;
        m_vfs.zName = m_name.c_str();
        m_vfs.pAppData = this;
        m_vfs.xOpen = Open;
        m_vfs.xDelete = Delete;
        m_vfs.xAccess = Access;
        m_vfs.xFullPathname = [](sqlite3_vfs* vfs, const char* name, int size, char* out) {
            return Of(vfs).m_base->xFullPathname(Of(vfs).m_base, name, size, out);
        };
        m_vfs.xDlOpen = [](sqlite3_vfs* vfs, const char* name) {
            return Of(vfs).m_base->xDlOpen(Of(vfs).m_base, name);
        };
        m_vfs.xDlError = [](sqlite3_vfs* vfs, int size, char* out) {
            Of(vfs).m_base->xDlError(Of(vfs).m_base, size, out);
        };
        m_vfs.xDlSym = [](sqlite3_vfs* vfs, void* library, const char* symbol) {
            return Of(vfs).m_base->xDlSym(Of(vfs).m_base, library, symbol);
        };
        m_vfs.xDlClose = [](sqlite3_vfs* vfs, void* library) { Of(vfs).m_base->xDlClose(Of(vfs).m_base, library); };
        m_vfs.xRandomness = [](sqlite3_vfs* vfs, int size, char* out) {
            return Of(vfs).m_base->xRandomness(Of(vfs).m_base, size, out);
        };
        m_vfs.xSleep = [](sqlite3_vfs* vfs, int micros) { return Of(vfs).m_base->xSleep(Of(vfs).m_base, micros); };
        m_vfs.xCurrentTime = [](sqlite3_vfs* vfs, double* now) {
            return Of(vfs).m_base->xCurrentTime(Of(vfs).m_base, now);
        };
        m_vfs.xGetLastError = [](sqlite3_vfs* vfs, int size, char* out) {
            return Of(vfs).m_base->xGetLastError(Of(vfs).m_base, size, out);
        };
        m_vfs.xCurrentTimeInt64 = [](sqlite3_vfs* vfs, sqlite3_int64* now) {
            sqlite3_vfs* base{Of(vfs).m_base};
            if (base->iVersion >= 2 && base->xCurrentTimeInt64 != nullptr) return base->xCurrentTimeInt64(base, now);
            double days{0};
            const int result{base->xCurrentTime(base, &days)};
            *now = static_cast<sqlite3_int64>(days * 86400000.0);
            return result;
        };
        if (const int result{sqlite3_vfs_register(&m_vfs, 0)}; result != SQLITE_OK) {
            throw CannotCheck{strprintf("cannot set up the check: %s", sqlite3_errstr(result))};
        }
    }
    ~OverlayFileSystem() { sqlite3_vfs_unregister(&m_vfs); }
    OverlayFileSystem(const OverlayFileSystem&) = delete;
    OverlayFileSystem& operator=(const OverlayFileSystem&) = delete;

    const char* Name() const { return m_name.c_str(); }

    /// Throws `CannotCheck` when a read of either file on the disk has failed.
    void ThrowIfUnread() const
    {
        if (m_file.Failure()) throw CannotCheck{strprintf("cannot read the wallet file: %s", *m_file.Failure())};
        if (m_journal.Failure()) throw CannotCheck{strprintf("cannot read the journal: %s", *m_journal.Failure())};
    }

    /// The count of changes that the head of the database file holds, as the file now reads; nothing when it is too
    /// short to hold one.
    std::optional<uint32_t> ChangeCounter()
    {
        std::array<unsigned char, 4> bytes{};
        if (m_file.Read(bytes.data(), bytes.size(), CHANGE_COUNTER_OFFSET) != SQLITE_OK) return std::nullopt;
        return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]};
    }

    /// The file's first `page_size` bytes as the file now reads, zeros past its end.
    std::vector<unsigned char> FirstPage(int64_t page_size)
    {
        std::vector<unsigned char> page(page_size);
        m_file.Read(page.data(), page_size, 0);
        return page;
    }

    int64_t JournalSize() const { return m_journal.Size(); }
    /// Reads `out.size()` bytes of the journal, or of the file, at `offset`, as they stand on the disk before anything
    /// is played; false when they lie past its end or cannot be read, which `ThrowIfUnread` then tells.
    bool ReadJournal(std::span<unsigned char> out, int64_t offset)
    {
        return offset + std::ssize(out) <= m_journal.Size() &&
               m_journal.Read(out.data(), std::ssize(out), offset) == SQLITE_OK;
    }
    bool ReadFile(std::span<unsigned char> out, int64_t offset)
    {
        return offset + std::ssize(out) <= m_file.Size() &&
               m_file.Read(out.data(), std::ssize(out), offset) == SQLITE_OK;
    }

    /// Whether the library, as it played the journal, found it to end before its last copy of a page did: a journal
    /// cut short. One whole to its end is never read past it.
    bool JournalEndedEarly() const { return m_journal.ReadPastEnd(); }
    /// Whether playing the journal changes the file at all.
    bool ChangedFile() const { return m_file.Changed(); }
    /// Whether the writes into the file began at its first page, and whether at it alone.
    bool WroteFirstPage() const { return m_file.WrittenAt().contains(0); }
    bool WroteFirstPageAlone(int64_t page_size) const
    {
        return WroteFirstPage() && *m_file.WrittenAt().rbegin() < page_size;
    }

private:
    static OverlayFileSystem& Of(sqlite3_vfs* vfs) { return *static_cast<OverlayFileSystem*>(vfs->pAppData); }

    static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags)
    {
        OverlayFileSystem& self{Of(vfs)};
        Overlay* overlay{nullptr};
        if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) && self.m_file_path == name) overlay = &self.m_file;
        if (name != nullptr && (flags & SQLITE_OPEN_MAIN_JOURNAL) && self.m_journal_path == name) {
            overlay = &self.m_journal;
        }
        if (overlay == nullptr) {
            // Only the library's own temporary files are lent; a log of another kind is never opened.
            if (flags &
                (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL)) {
                file->pMethods = nullptr;
                return SQLITE_CANTOPEN;
            }
            return self.m_base->xOpen(self.m_base, name, file, flags, out_flags);
        }
        if (!overlay->Exists() && !(flags & SQLITE_OPEN_CREATE)) {
            file->pMethods = nullptr;
            return SQLITE_CANTOPEN;
        }
        auto* handle{reinterpret_cast<OverlayHandle*>(file)};
        handle->base.pMethods = &OVERLAY_METHODS;
        handle->overlay = overlay;
        handle->sector_size = self.m_sector_size;
        handle->characteristics = self.m_characteristics;
        if (out_flags != nullptr) *out_flags = flags;
        return SQLITE_OK;
    }

    static int Delete(sqlite3_vfs* vfs, const char* name, int)
    {
        OverlayFileSystem& self{Of(vfs)};
        if (self.m_journal_path == name) self.m_journal.Remove();
        // Nothing on the disk is ever removed: any other file that the library would delete is left alone.
        return SQLITE_OK;
    }

    static int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result)
    {
        try {
            return AccessOrThrow(vfs, name, flags, result);
        } catch (const std::bad_alloc&) {
            return SQLITE_IOERR_NOMEM;
        }
    }

    static int AccessOrThrow(sqlite3_vfs* vfs, const char* name, int flags, int* result)
    {
        OverlayFileSystem& self{Of(vfs)};
        if (self.m_journal_path == name) {
            *result = self.m_journal.Exists();
            return SQLITE_OK;
        }
        if (self.m_file_path == name) {
            *result = self.m_file.Exists();
            return SQLITE_OK;
        }
        if (self.m_file_path + "-wal" == name) {
            *result = 0;
            return SQLITE_OK;
        }
        return self.m_base->xAccess(self.m_base, name, flags, result);
    }

    /// Opens the file read-only through the default file system for what it says of the device, as the library's
    /// own open of the file will see it.
    void AskTheDevice()
    {
        std::vector<std::byte> memory(m_base->szOsFile);
        auto* probe{reinterpret_cast<sqlite3_file*>(memory.data())};
        int flags{SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB};
        const int opened{m_base->xOpen(m_base, m_file_path.c_str(), probe, flags, &flags)};
        if (opened == SQLITE_OK) {
            m_sector_size = probe->pMethods->xSectorSize(probe);
            m_characteristics = probe->pMethods->xDeviceCharacteristics(probe);
        }
        if (probe->pMethods != nullptr) probe->pMethods->xClose(probe);
        if (opened != SQLITE_OK) {
            throw CannotCheck{strprintf("cannot open the wallet file: %s", sqlite3_errstr(opened))};
        }
    }

    sqlite3_vfs* const m_base;
    const std::string m_file_path;
    const std::string m_journal_path;
    Overlay m_file;
    Overlay m_journal;
    std::string m_name;
    int m_sector_size{0};
    int m_characteristics{0};
    sqlite3_vfs m_vfs{};
};

/// A connection of the check, through its file system.
class Connection
{
public:
    Connection(const OverlayFileSystem& vfs, const std::string& file)
    {
        m_result = sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, vfs.Name());
        if (m_result == SQLITE_OK) sqlite3_extended_result_codes(m_db, 1);
    }
    ~Connection() { sqlite3_close_v2(m_db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Get() const { return m_result == SQLITE_OK ? m_db : nullptr; }
    int OpenResult() const { return m_result; }

private:
    sqlite3* m_db{nullptr};
    int m_result;
};

/// The first column of the first row of `statement`, or the failure's text.
struct Answer {
    std::optional<int64_t> value;
    std::string failure;
};

Answer Ask(sqlite3* db, const char* statement)
{
    sqlite3_stmt* stmt{nullptr};
    int result{sqlite3_prepare_v2(db, statement, -1, &stmt, nullptr)};
    if (result == SQLITE_OK) result = sqlite3_step(stmt);
    Answer answer;
    if (result == SQLITE_ROW) {
        answer.value = sqlite3_column_int64(stmt, 0);
    } else if (result == SQLITE_DONE) {
        answer.value = 0;
    } else {
        answer.failure = sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    return answer;
}

/// Throws `CannotCheck` when the last failure on `db` was one to read the file or to find memory, which says nothing
/// of what the file holds.
void ThrowIfFailedToRun(sqlite3* db)
{
    const int code{sqlite3_extended_errcode(db) & 0xff};
    if (code == SQLITE_IOERR || code == SQLITE_NOMEM) throw CannotCheck{sqlite3_errmsg(db)};
}

/// Whether `db` reads as a whole database holding the wallet's table, by the library's quicker check, which leaves
/// out whether each index matches its table. Throws `CannotCheck` when the file could not be read to tell.
bool HoldsWholeTable(sqlite3* db)
{
    const Answer tables{Ask(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='main'")};
    if (!tables.value) ThrowIfFailedToRun(db);
    if (tables.value != 1) return false;
    sqlite3_stmt* stmt{nullptr};
    bool whole{sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
               sqlite3_step(stmt) == SQLITE_ROW};
    if (whole) {
        const auto* text{reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))};
        whole = text != nullptr && std::strcmp(text, "ok") == 0 && sqlite3_step(stmt) == SQLITE_DONE;
    }
    // A failed step leaves its code on the connection until the statement is finalized, and after.
    const bool failed{sqlite3_finalize(stmt) != SQLITE_OK};
    if (failed || !whole) ThrowIfFailedToRun(db);
    return whole;
}

/// How much two whole databases' tables have in common, by their keys, or by their whole records when `values` is on.
struct Overlap {
    bool read{false};
    int64_t first{0};
    int64_t second{0};
    int64_t shared{0};
};

Overlap CompareRecords(sqlite3* first, sqlite3* second, bool values)
{
    sqlite3_stmt* a{nullptr};
    sqlite3_stmt* b{nullptr};
    const char* statement{values ? "SELECT key, value FROM main ORDER BY key" : "SELECT key FROM main ORDER BY key"};
    Overlap overlap;
    if (sqlite3_prepare_v2(first, statement, -1, &a, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(second, statement, -1, &b, nullptr) != SQLITE_OK) {
        sqlite3_finalize(a);
        sqlite3_finalize(b);
        return overlap;
    }
    // Both lists come in the order in which SQLite sorts blobs: by their bytes, then the shorter first.
    const auto compare{[&](int column) {
        const int size_a{sqlite3_column_bytes(a, column)};
        const int size_b{sqlite3_column_bytes(b, column)};
        const void* bytes_a{sqlite3_column_blob(a, column)};
        const void* bytes_b{sqlite3_column_blob(b, column)};
        const int common{std::min(size_a, size_b)};
        const int order{common > 0 ? std::memcmp(bytes_a, bytes_b, common) : 0};
        return order != 0 ? order : (size_a > size_b) - (size_a < size_b);
    }};
    int step_a{sqlite3_step(a)};
    int step_b{sqlite3_step(b)};
    while (step_a == SQLITE_ROW || step_b == SQLITE_ROW) {
        const int order{step_a != SQLITE_ROW ? 1 : step_b != SQLITE_ROW ? -1 : compare(0)};
        if (order == 0 && (!values || compare(1) == 0)) ++overlap.shared;
        if (order <= 0) {
            ++overlap.first;
            step_a = sqlite3_step(a);
        }
        if (order >= 0) {
            ++overlap.second;
            step_b = sqlite3_step(b);
        }
    }
    overlap.read = step_a == SQLITE_DONE && step_b == SQLITE_DONE;
    sqlite3_finalize(a);
    sqlite3_finalize(b);
    return overlap;
}

/// The facts of its database that a journal's header records, as big-endian numbers after the magic.
struct JournalHeader {
    bool valid{false};
    uint32_t original_pages{0};
    uint32_t page_size{0};
};

/// Reads the first bytes of the journal into `bytes`: how many there were, 0 for a missing journal. Nothing when the
/// journal is there and cannot be read, and then `failure` says why.
std::optional<size_t> ReadJournalStart(const fs::path& journal, std::span<unsigned char> bytes, std::string& failure)
{
    std::string other;
    std::FILE* opened{OpenRegularFile(journal, "rb", platform::Links::KEEP, &other)};
    if (opened == nullptr) {
        if (errno == ENOENT) return 0;
        failure = other.empty() ? std::strerror(errno) : strprintf("it is %s, not a regular file", other);
        return std::nullopt;
    }
    const size_t read{std::fread(bytes.data(), 1, bytes.size(), opened)};
    const int error{std::ferror(opened) != 0 ? errno : 0};
    std::fclose(opened);
    if (error != 0) {
        failure = std::strerror(error);
        return std::nullopt;
    }
    return read;
}

/// Whether a journal waits beside the file to be played: SQLite ignores an empty one or one whose first byte is
/// zero, and removes any that lies beside an empty file. `header` is what the journal says of the file.
bool JournalWaits(const std::string& file, const std::string& journal, uintmax_t& file_size, JournalHeader& header)
{
    std::error_code failure;
    file_size = fs::file_size(PathFromUtf8(file), failure);
    if (failure || file_size == 0) return false;
    std::array<unsigned char, 28> bytes{};
    std::string unreadable;
    // SQLite, which sees that the journal is there, would fail to read it as well, and say only that it failed.
    const std::optional<size_t> start{ReadJournalStart(PathFromUtf8(journal), bytes, unreadable)};
    if (!start) throw CannotCheck{strprintf("cannot read the journal %s: %s", journal, unreadable)};
    const size_t read{*start};
    if (read == 0 || bytes[0] == 0) return false;
    const auto number{[&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
               uint32_t{bytes[at + 3]};
    }};
    header.valid = read == bytes.size() && std::equal(JOURNAL_MAGIC.begin(), JOURNAL_MAGIC.end(), bytes.begin());
    header.original_pages = number(16);
    header.page_size = number(24);
    return true;
}

/// Where the first page keeps the count of schema changes, in which this program counts the file's commits.
constexpr size_t COMMIT_COUNT_OFFSET{40};

uint32_t NumberAt(std::span<const unsigned char> bytes, size_t at)
{
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
           uint32_t{bytes[at + 3]};
}

/// What the journal itself holds, read as the library lays it out: a header in its first sector, which counts the
/// copies of pages that follow it, each the page's number, the page as it was and a checksum. The library plays the
/// copies in that order and takes the first that is not whole, or whose checksum fails, for the journal's end.
struct JournalRecords {
    /// Why playing the journal would not give back every page that the stopped write changed; empty when nothing in
    /// the journal says so.
    std::string damage;
    /// The journal's copy of the file's first page, wherever among the copies it lies; empty when it holds none whole.
    std::vector<unsigned char> first_page;
};

/// The sum by which the library checks a journal's copy of a page: the journal's own starting number, to which every
/// 200th byte of the page is added, counted back from 200 before the page's end.
uint32_t PageChecksum(uint32_t start, std::span<const unsigned char> page)
{
    uint32_t sum{start};
    for (int64_t at{std::ssize(page) - 200}; at >= 0; at -= 200) {
        sum += page[at];
    }
    return sum;
}

constexpr bool IsPowerOfTwoWithin(uint32_t number, uint32_t low, uint32_t high)
{
    return number >= low && number <= high && (number & (number - 1)) == 0;
}

/// Reads every copy of a page that the journal beside the file on `disk` holds. A header that the library would not
/// read either is left to the library's own playing, and the checks after it, to judge.
JournalRecords ReadRecords(OverlayFileSystem& disk, const JournalHeader& header)
{
    JournalRecords found;
    std::array<unsigned char, 28> head{};
    if (!header.valid || !disk.ReadJournal(head, 0)) return found;
    const uint32_t counted{NumberAt(head, 8)};
    const uint32_t checksum_start{NumberAt(head, 12)};
    const uint32_t sector{NumberAt(head, 20)};
    if (!IsPowerOfTwoWithin(header.page_size, 512, 65536) || !IsPowerOfTwoWithin(sector, 32, 65536)) return found;
    const int64_t page_size{header.page_size};
    const int64_t record{page_size + 8};
    const int64_t whole{std::max<int64_t>(disk.JournalSize() - sector, 0) / record};
    // A journal written without waiting for the disk counts no copies in its header: the library counts them by the
    // journal's length, and a copy cut short at its end is one that the write had not finished.
    const bool by_length{counted == 0xffffffff};
    const int64_t count{by_length ? whole : int64_t{counted}};
    std::vector<unsigned char> copy(record);
    std::vector<unsigned char> file_page(page_size);
    const auto read{[&](int64_t index) {
        if (!disk.ReadJournal(copy, sector + index * record)) return false;
        const uint32_t number{NumberAt(copy, 0)};
        const std::span<const unsigned char> page{std::span{copy}.subspan(4, page_size)};
        if (number == 0 || PageChecksum(checksum_start, page) != NumberAt(copy, 4 + page_size)) return false;
        if (number == 1 && found.first_page.empty()) found.first_page.assign(page.begin(), page.end());
        return true;
    }};
    const auto passes_after{[&](int64_t failed) {
        for (int64_t index{failed + 1}; index < whole; ++index) {
            if (read(index)) return true;
        }
        return false;
    }};
    for (int64_t index{0}; index < count; ++index) {
        if (index >= whole) {
            found.damage = "it ends part-way through the copies of pages that its header counts, as a journal cut "
                           "short does";
            return found;
        }
        if (!read(index)) {
            // Counted by its length, the journal ends at the first copy that fails its checksum, as do the copies
            // that a longer transaction before it left behind, which began their checksums elsewhere. A copy after
            // it that passes is one of this journal's own, which the library would then leave unplayed.
            if (by_length && !passes_after(index)) return found;
            found.damage = "a copy of a page in it does not match its checksum";
            return found;
        }
    }
    // The library writes the header's count once the copies are safe on the disk and before it writes the file, and
    // takes a count of none for a journal that holds nothing to play; so whole copies behind such a count that the
    // file no longer matches are ones that a damaged count hides.
    if (counted != 0) return found;
    for (int64_t index{0}; index < whole && read(index); ++index) {
        const int64_t at{(int64_t{NumberAt(copy, 0)} - 1) * page_size};
        const bool matches{disk.ReadFile(file_page, at) &&
                           std::equal(file_page.begin(), file_page.end(), copy.begin() + 4)};
        if (!matches && found.damage.empty()) {
            found.damage = "its header counts none of the copies of pages that it holds, and the file no longer "
                           "matches them";
        }
    }
    return found;
}

/// Whether two first pages differ in nothing but the counts that a commit moves on: SQLite's count of the file's
/// changes with the copies of it and of the library's version that go with it, and the count of commits.
bool DifferInCountsAlone(std::span<const unsigned char> a, std::span<const unsigned char> b)
{
    constexpr std::array<std::pair<size_t, size_t>, 3> COUNTS{{{24, 28}, {40, 44}, {92, 100}}};
    for (size_t at{0}; at < a.size(); ++at) {
        const bool count{
            std::ranges::any_of(COUNTS, [&](const auto& span) { return at >= span.first && at < span.second; })};
        if (!count && a[at] != b[at]) return false;
    }
    return true;
}

/// The text of the view that carries the stamp of the database on `db`, empty when it bears none, and the rest of its
/// schema, each entry as one text; nothing when the schema cannot be read.
struct Schema {
    std::string stamp;
    std::vector<std::string> others;
    bool operator==(const Schema&) const = default;
};

std::optional<Schema> ReadSchema(sqlite3* db)
{
    sqlite3_stmt* stmt{nullptr};
    int result{sqlite3_prepare_v2(
        db, "SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master ORDER BY type, name", -1, &stmt, nullptr)};
    Schema schema;
    while (result == SQLITE_OK && (result = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::string entry;
        for (int column{0}; column < 5; ++column) {
            const auto* text{reinterpret_cast<const char*>(sqlite3_column_text(stmt, column))};
            entry += strprintf("%s%s", column == 0 ? "" : "|", text != nullptr ? text : "");
        }
        const auto* type{reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))};
        const auto* name{reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))};
        if (type != nullptr && name != nullptr && std::string_view{type} == "view" && name == FILE_STAMP_VIEW) {
            schema.stamp = entry;
        } else {
            schema.others.push_back(std::move(entry));
        }
        result = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (result != SQLITE_DONE) {
        ThrowIfFailedToRun(db);
        return std::nullopt;
    }
    return schema;
}

/// Whose the journal is, as the copy of the first page that it saved tells it.
struct Judgement {
    enum class Of { THE_FILE, ANOTHER, UNTOLD } of;
    std::string reason;
};

/// Where the first page keeps the file's length in pages.
constexpr size_t PAGE_COUNT_OFFSET{28};

/// `copy` is the journal's copy of the file's first page, empty when it holds none, and `header` what the journal's
/// header says of the file.
/// `file_alone` and `file_rolled_back` are the connections to the file as it stands and as the journal leaves it.
Judgement JudgeByFirstPage(OverlayFileSystem& as_it_stands, OverlayFileSystem& rolled_back, int64_t page_size,
                           const std::vector<unsigned char>& copy, const JournalHeader& header, sqlite3* file_alone,
                           sqlite3* file_rolled_back)
{
    const std::vector<unsigned char> now{as_it_stands.FirstPage(page_size)};
    // An earlier version of this program moves no count, and on the connection that it holds the file on it saves
    // the first page only in its first transaction, or when something else of that page changes: its journals beside
    // a file that this version opened before hold no copy of the page, or one at the count that the file holds. Such
    // a journal cannot be told from the count alone. A write that leaves the first page alone leaves the length that
    // the page gives, which is the one that the journal was begun at.
    if (copy.empty()) {
        if (header.valid && header.original_pages != NumberAt(now, PAGE_COUNT_OFFSET)) {
            return {Judgement::Of::ANOTHER,
                    strprintf("it holds no copy of the file's first page, which a write saves before it changes the "
                              "file's length, and it was begun on a file of %u pages, while this file's first page "
                              "gives %u",
                              header.original_pages, NumberAt(now, PAGE_COUNT_OFFSET))};
        }
        return {Judgement::Of::UNTOLD, {}};
    }
    // The journal holds the first page as it was, and with it the schema and the stamp. A file keeps its stamp from
    // the count's start on, and only its own files share it: a copy that counts apart bears one of its own.
    const std::optional<Schema> schema_now{ReadSchema(file_alone)};
    const std::optional<Schema> schema_saved{ReadSchema(file_rolled_back)};
    if (schema_now && schema_saved && schema_now->stamp != schema_saved->stamp) {
        if (schema_now->stamp.empty()) {
            return {Judgement::Of::ANOTHER, "it was written by a file that bore a stamp, and this file bears none"};
        }
        // Only the commit that stamps the file, or that draws a new stamp for a restored copy in place of the
        // backup's, leaves a new stamp beside the journal of the page as it was, and it changes the first page alone,
        // in it nothing but the counts and the stamp. Played, such a journal gives back nothing but that page.
        const size_t head{std::min<size_t>(100, copy.size())};
        if (rolled_back.WroteFirstPageAlone(page_size) && schema_now->others == schema_saved->others &&
            DifferInCountsAlone(std::span{now}.first(head), std::span{copy}.first(head))) {
            return {Judgement::Of::THE_FILE, {}};
        }
        return {Judgement::Of::ANOTHER,
                schema_saved->stamp.empty()
                    ? "it was written by a file that bore no stamp, and changes more of this file than the commit "
                      "that stamped it does"
                    : "it was written by a file that bore another stamp than this file's, as a copy of it, or "
                      "another file made from the same backup, bears"};
    }
    const uint32_t count_now{NumberAt(now, COMMIT_COUNT_OFFSET)};
    const uint32_t count_saved{NumberAt(copy, COMMIT_COUNT_OFFSET)};
    if (CountsCommits(count_saved)) {
        // The transaction moved the count on before anything else, and the library writes the first page before any
        // other, so a file that has not been given the new count has not been written to at all.
        if (now == copy || count_now == NextCommitCount(count_saved)) return {Judgement::Of::THE_FILE, {}};
        if (count_now == count_saved) return {Judgement::Of::UNTOLD, {}};
        // Builds of this version before the count went round at its top took the commit past the top for 0.
        if (count_saved == (uint32_t{1} << 31) - 1 && count_now == 0) return {Judgement::Of::UNTOLD, {}};
        return {Judgement::Of::ANOTHER,
                CountsCommits(count_now)
                    ? strprintf("it was written when the file's commits counted %u, and the file counts %u, which "
                                "no write of this file leaves, as another moment of this file or another file does",
                                count_saved, count_now)
                    : strprintf("it was written by a file whose commits counted %u, and this file counts none",
                                count_saved)};
    }
    if (CountsCommits(count_now)) {
        // The only write that starts the count is the one that gives the file its first, and changes nothing else.
        if (rolled_back.WroteFirstPageAlone(page_size) && DifferInCountsAlone(now, copy)) {
            return {Judgement::Of::THE_FILE, {}};
        }
        return {Judgement::Of::ANOTHER, strprintf("it was written by a file that counted no commits, and this file "
                                                  "counts %u",
                                                  count_now)};
    }
    return {Judgement::Of::UNTOLD, {}};
}

/// The problem that `db` has as a wallet's database, on one line; empty when it has none.
std::string WalletProblem(sqlite3* db)
{
    bilingual_str problem;
    if (Ask(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='main'").value != 1) {
        problem = Untranslated("the wallet's table is missing");
    } else {
        VerifyWalletConnection(db, problem);
    }
    std::string text{problem.untranslated};
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (auto& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

bool CheckWaitingJournal(const std::string& file)
{
    sqlite3_vfs* base{sqlite3_vfs_find(nullptr)};
    if (base == nullptr) return false;
    std::vector<char> full(base->mxPathname + 1);
    // A name that the library cannot make whole fails its own open, which is left to say why.
    if (base->xFullPathname(base, file.c_str(), static_cast<int>(full.size()), full.data()) != SQLITE_OK) return false;
    const std::string path{full.data()};
    const std::string journal{path + "-journal"};
    // The library would open whatever stands in the journal's place, and a FIFO there would hold its open, and the
    // check's, up for ever; a link leads to a journal that may be any file's.
    if (const auto other{OtherThanRegularFile(PathFromUtf8(journal), platform::Links::KEEP)}) {
        throw CannotCheck{strprintf("the journal %s is %s, not a regular file, so it was not opened. Neither file was "
                                    "changed",
                                    journal, *other)};
    }
    uintmax_t file_size{0};
    JournalHeader header;
    if (!JournalWaits(path, journal, file_size, header)) return false;

    OverlayFileSystem as_it_stands_vfs{base, path, journal, /*with_journal=*/false};
    OverlayFileSystem rolled_back_vfs{base, path, journal, /*with_journal=*/true};
    // Every judgement below, either way, stands only on what was read in full.
    const auto unread{[&] {
        as_it_stands_vfs.ThrowIfUnread();
        rolled_back_vfs.ThrowIfUnread();
    }};
    // A read of either file that failed is the reason why the library could not go on, whatever it says.
    const auto failed_to_run{[&](sqlite3* db) {
        unread();
        ThrowIfFailedToRun(db);
    }};
    const auto refuse{[&](const std::string& reason) {
        unread();
        return std::runtime_error{strprintf("SQLiteDatabase: The journal %s is not the wallet file's own: %s. "
                                            "Neither file was changed; if the journal came with another wallet's "
                                            "file, move it away and load the wallet again.\n",
                                            journal, reason)};
    }};
    // A journal that cannot be judged is taken for the file's own, which, being damaged, it does not give back.
    const auto damaged{[&](const std::string& problem, bool told) {
        unread();
        return std::runtime_error{strprintf(
            "SQLiteDatabase: The journal %s %s the wallet file's own, left by a write that stopped part-way, but it "
            "is damaged (%s), so that rolled back into the file it would not give back the file as it was. Neither "
            "file was changed. The write that stopped may have left the wallet file torn, so do not load it without "
            "its journal: keep both files as they are, together, and restore the wallet from a backup.\n",
            journal, told ? "is" : "may be", problem)};
    }};
    // Read before the trial below plays the journal, which then clears it.
    const JournalRecords records{ReadRecords(rolled_back_vfs, header)};
    const Connection as_it_stands{as_it_stands_vfs, path};
    const Connection rolled_back{rolled_back_vfs, path};
    // Were the library's own open let go on, it would play the journal unchecked.
    if (rolled_back.Get() == nullptr || as_it_stands.Get() == nullptr) unread();
    if (rolled_back.Get() == nullptr) throw CannotCheck{sqlite3_errstr(rolled_back.OpenResult())};
    if (as_it_stands.Get() == nullptr) throw CannotCheck{sqlite3_errstr(as_it_stands.OpenResult())};

    // The library plays the journal at the first read.
    const Answer pages{Ask(rolled_back.Get(), "PRAGMA page_count")};
    if (!pages.value) failed_to_run(rolled_back.Get());
    sqlite3* const file_alone{as_it_stands.Get()};
    const bool has_table{
        pages.value &&
        Ask(rolled_back.Get(), "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='main'").value == 1};
    // A database that never held a table and bears no stamp is one whose making had not begun, which the open
    // makes into a wallet's, as it makes an empty file.
    const bool unmade{pages.value &&
                      (*pages.value == 0 || (!has_table && Ask(rolled_back.Get(), "PRAGMA schema_version").value == 0 &&
                                             Ask(rolled_back.Get(), "PRAGMA application_id").value == 0))};
    if (unmade) {
        // What a creation stopped in its first commit leaves: the journal of a file not yet made, beside the
        // beginnings of a wallet that holds no record yet, since that commit makes the table alone. A file that holds
        // one is another, whole or damaged, and the journal would empty it.
        const Answer holds{Ask(file_alone, "SELECT EXISTS (SELECT 1 FROM main)")};
        if (!holds.value) failed_to_run(file_alone);
        if (holds.value.value_or(0) != 0) throw refuse("rolled back, it would empty a wallet file that holds records");
        unread();
        return true;
    }

    // A journal that holds nothing to play, as a header that the library had not finished leaves, changes nothing.
    if (!rolled_back_vfs.ChangedFile() && records.damage.empty()) {
        unread();
        return true;
    }
    // The page size that the journal was written with is the one that its copies of pages have.
    const int64_t page_size{header.valid && header.page_size >= 512 && header.page_size <= 65536
                                ? int64_t{header.page_size}
                                : int64_t{4096}};
    // The copy in a journal laid out otherwise than the records were read is the one that the trial played.
    std::vector<unsigned char> copy{records.first_page};
    if (copy.empty() && rolled_back_vfs.WroteFirstPage()) copy = rolled_back_vfs.FirstPage(page_size);
    // A journal cut short, or damaged otherwise, is played only as far as it can be read, which tears the file.
    std::string damage{records.damage};
    if (damage.empty() && rolled_back_vfs.JournalEndedEarly()) {
        damage = "the journal ends part-way through its copies of the file's pages, as one cut short does";
    }
    // This program's commit saves the first page last and writes it into the file first, so a damaged journal may
    // have lost its copy of that page beside a file that already gives the commit's length: without it, nothing says
    // whose the journal is.
    if (copy.empty() && !damage.empty()) throw damaged(damage, /*told=*/false);
    const Judgement judgement{
        JudgeByFirstPage(as_it_stands_vfs, rolled_back_vfs, page_size, copy, header, file_alone, rolled_back.Get())};
    if (judgement.of == Judgement::Of::ANOTHER) throw refuse(judgement.reason);
    if (!damage.empty()) throw damaged(damage, judgement.of == Judgement::Of::THE_FILE);
    if (judgement.of == Judgement::Of::THE_FILE) {
        // The file's own journal, whole, gives back the file as it was before the write, a sound one.
        if (!pages.value) {
            throw refuse(strprintf("rolled back, it leaves no database (%s), which the file's own journal, whole as "
                                   "this one is, never does",
                                   pages.failure));
        }
        if (const std::string found{WalletProblem(rolled_back.Get())}; !found.empty()) {
            failed_to_run(rolled_back.Get());
            throw refuse(strprintf("rolled back, it would leave the file damaged (%s), which the file's own journal, "
                                   "whole as this one is, never does",
                                   found));
        }
        unread();
        return true;
    }

    // The count cannot tell: an earlier version wrote the journal, and the file too, or since this version opened it.
    // Whose the journal is must then be told from what it leaves.
    if (!pages.value) throw refuse(strprintf("rolled back into the file, it leaves no database (%s)", pages.failure));
    if (const std::string problem{WalletProblem(rolled_back.Get())}; !problem.empty()) {
        failed_to_run(rolled_back.Get());
        throw refuse(strprintf("rolled back into the file, it would leave it damaged (%s)", problem));
    }
    // A file torn by the write that stopped is what its own journal mends. A whole one is mended only back to
    // records that it mostly holds: a wallet's own write adds, changes or removes some of them, while another
    // wallet shares with it only the few records that every wallet holds once, under the same key.
    bool whole{false};
    try {
        whole = HoldsWholeTable(file_alone);
    } catch (const CannotCheck&) {
        unread();
        throw;
    }
    if (!whole) {
        unread();
        return true;
    }
    // A transaction moves the counter on by one at most, and its journal holds the file's head as it was before, if
    // it changed it at all. A copy of the file put in its place counts its changes apart: a backup counts its own
    // making, and a file kept in use for longer counts more.
    const std::optional<uint32_t> counter_alone{as_it_stands_vfs.ChangeCounter()};
    const std::optional<uint32_t> counter_rolled_back{rolled_back_vfs.ChangeCounter()};
    if (!counter_alone || !counter_rolled_back) throw CannotCheck{"cannot read the head of the wallet file"};
    if (const uint32_t moved{*counter_alone - *counter_rolled_back}; moved > 1) {
        throw refuse(strprintf("it was written when the wallet file counted %u changes, and the file counts %u, "
                               "which no write of this file leaves",
                               *counter_rolled_back, *counter_alone));
    }
    // The file is shorter than the journal says it was only when the write that stopped had compacted it, which
    // leaves every record as it was. A shorter whole file is an older copy, and its journal would bring back the
    // records of a later one.
    const bool lengthens{header.valid && uintmax_t{header.original_pages} * header.page_size > file_size};
    const Overlap overlap{CompareRecords(file_alone, rolled_back.Get(), /*values=*/lengthens)};
    // The quick check passes over the indexes, which the write that stopped may have torn: such a file is one that
    // needs its journal, and cannot be weighed against it.
    if (!overlap.read) {
        failed_to_run(file_alone);
        failed_to_run(rolled_back.Get());
        unread();
        return true;
    }
    if (lengthens && (overlap.shared != overlap.first || overlap.shared != overlap.second)) {
        throw refuse("rolled back, it would lengthen the wallet file and change its records, as the journal of a "
                     "later copy of the file does");
    }
    if (2 * overlap.shared < std::min(overlap.first, overlap.second)) {
        throw refuse("rolled back, it would replace the wallet file's records with those of another file");
    }
    unread();
    return true;
}

} // namespace

bool JournalWaitsToBePlayed(const fs::path& journal)
{
    std::array<unsigned char, 1> first{};
    std::string failure;
    const std::optional<size_t> read{ReadJournalStart(journal, first, failure)};
    // One that cannot be read cannot be told to be empty.
    return !read || (*read == 1 && first[0] != 0);
}

bool CheckJournalBeside(const std::string& file)
{
    try {
        return CheckWaitingJournal(file);
    } catch (const CannotCheck& e) {
        throw std::runtime_error{
            strprintf("SQLiteDatabase: Failed to check the journal beside the wallet file %s: %s\n", file, e.what())};
    }
}

} // namespace wallet
