/*
 * Loads a whole legacy B-tree wallet file into an in-memory map once, then serves lookups, cursors
 * and backups without changing the file. Opening checks the outer meta page and every page's log
 * position, finds the single subdatabase through the outer root, and walks its tree from the root
 * down to the leaves. One page reader does that walk and remembers the overflow pages it has used.
 * Batches and cursors work on the database's map by reference or iterator, so they must not
 * outlive the database. Opening must come first, since it fills the map.
 */
#include "wallet/db/berkeley_ro.h"

#include "crypto/endian.h"
#include "logging/log.h"
#include "serialize/file_streams.h"
#include "util/fs_helpers.h"
#include "wallet/db/berkeley_pages.h"
#include "wallet/db/file_changes.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace wallet {
namespace {

// Has no terminating zero, so the comparison in `Open` accepts exactly these four bytes.
constexpr std::byte SUBDATABASE_MAIN[]{std::byte{'m'}, std::byte{'a'}, std::byte{'i'}, std::byte{'n'}};

/// Reads a file's pages by number.
class PageReader
{
public:
    explicit PageReader(AutoFile& file) : m_file{file} {}

    // Must be called before seeking to any page but 0: with the initial 512, page 2 of a file with
    // 4096-byte pages would be sought at 1024 instead of 8192.
    void Configure(uint32_t page_size) { m_page_size = page_size; }

    // Widened before multiplying, since a page number times a page size can exceed 32 bits.
    void SeekPage(uint32_t page) { m_file.seek(int64_t{page} * m_page_size, SEEK_SET); }

    // Leaves the file right after the 26 header bytes. `Records` and `Internal` rely on that, so
    // nothing may move the file between this call and theirs.
    BDBPageHeader Header(uint32_t page, bool other_endian)
    {
        SeekPage(page);
        BDBPageHeader header{.expected_page = page, .other_endian = other_endian};
        ReadBDBPageHeader(header, m_file);
        return header;
    }

    BDBRecordsPage Records(const BDBPageHeader& header)
    {
        BDBRecordsPage page{.header = header};
        ReadBDBRecordsPage(page, m_file, m_page_size);
        return page;
    }

    BDBInternalPage Internal(const BDBPageHeader& header)
    {
        BDBInternalPage page{.header = header};
        ReadBDBInternalPage(page, m_file, m_page_size);
        return page;
    }

    /// The bytes of an overflow chain. In a sound file every overflow page belongs to one item, so a page used
    /// again, by a loop or by another item, is damage; this also bounds what the file can make us read to its size.
    WipedBytes Overflow(const BDBOverflowRecord& record, bool other_endian, uint64_t limit)
    {
        // The stated length is tested before anything is read, against a limit the caller derives
        // from the file's size.
        if (record.item_len > limit) throw std::runtime_error{"Overflow record has an impossible length"};
        WipedBytes bytes;
        // Page 0 holds the outer meta page and can't be overflow data, so 0 marks the end of the
        // chain.
        for (uint32_t page{record.page_number}; page != 0;) {
            if (!m_overflow_pages.insert(page).second) {
                throw std::runtime_error{"Overflow record page is used more than once"};
            }
            const BDBPageHeader header{Header(page, other_endian)};
            if (header.type != static_cast<uint8_t>(BDBPageType::OVERFLOW_DATA)) {
                throw std::runtime_error{"Bad overflow record page type"};
            }
            // With 4096-byte pages at most 4070 data bytes fit after the header. A 5000-byte item
            // can thus take one page of 4070 bytes and one of 930.
            if (header.hf_offset > m_page_size - PAGE_HEADER_SIZE) {
                throw std::runtime_error{"Overflow record data is larger than its page"};
            }
            const size_t filled{bytes.size()};
            bytes.resize(filled + header.hf_offset);
            m_file.read(std::span{bytes}.subspan(filled));
            // Tested after each page, so a chain that is too long is stopped by the first page
            // that exceeds the stated length.
            if (bytes.size() > record.item_len)
                throw std::runtime_error{"Overflow record data is larger than stated size"};
            page = header.next_page;
        }
        return bytes;
    }

private:
    AutoFile& m_file;
    uint32_t m_page_size{META_PAGE_SIZE};
    // Lives as long as the reader, so one reader must serve the whole tree for reuse between
    // different items to be noticed.
    std::set<uint32_t> m_overflow_pages;
};

BDBMetaPage ReadMeta(AutoFile& file, uint32_t page, uint32_t page_size)
{
    // For page 0 the offset is 0 with any page size, which is why the outer meta page can be read
    // before its page size is known.
    file.seek(int64_t{page} * page_size, SEEK_SET);
    BDBMetaPage meta{.expected_page = page};
    ReadBDBMetaPage(meta, file);
    return meta;
}

// The result points into `page`, which must outlive it. Callers check the number of entries first:
// `at` would throw `std::out_of_range`, which is not a `std::runtime_error` and would get past the
// handler in `MakeBerkeleyRODatabase`.
const BDBDataRecord& InlineItem(const BDBRecordsPage& page, size_t index, const char* error)
{
    const auto* item{std::get_if<BDBDataRecord>(&page.records.at(index))};
    if (item == nullptr) throw std::runtime_error{error};
    return *item;
}

/// A cursor over `[position, end)` of the database's map.
class BerkeleyROCursor : public DatabaseCursor
{
public:
    BerkeleyROCursor(const BerkeleyRODatabase& database, std::span<const std::byte> prefix)
    {
        const auto& records{database.Records()};
        const WipedBytes start{prefix.begin(), prefix.end()};
        m_position = records.lower_bound(start);
        m_end = m_position;
        // Relies on keys with a common prefix lying side by side in the map. The size test comes
        // first because `std::equal` would otherwise read past the end of a shorter key. An empty
        // prefix matches each key, so the range is the whole map.
        while (m_end != records.end() && m_end->first.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), m_end->first.begin())) {
            ++m_end;
        }
    }

    Status Next(DataStream& key, DataStream& value) override
    {
        // At the end both streams are left untouched.
        if (m_position == m_end) return Status::DONE;
        key.write(m_position->first);
        value.write(m_position->second);
        ++m_position;
        return Status::MORE;
    }

private:
    BerkeleyRODatabase::RecordMap::const_iterator m_position;
    BerkeleyRODatabase::RecordMap::const_iterator m_end;
};

class BerkeleyROBatch : public DatabaseBatch
{
public:
    explicit BerkeleyROBatch(const BerkeleyRODatabase& database) : m_database{database} {}

    bool ReadKey(DataStream&& key, DataStream& value) override
    {
        const auto found{m_database.Records().find(WipedBytes{key.begin(), key.end()})};
        // On a miss `value` keeps its old contents; it is cleared only once there is something to
        // put in it.
        if (found == m_database.Records().end()) return false;
        value.clear();
        value.write(found->second);
        return true;
    }

    // A file opened for migration takes the writes of loading, such as the version stamp, and keeps none.
    bool WriteKey(DataStream&&, DataStream&&, bool) override { return true; }
    // Reports failure, in contrast to `WriteKey`, which claims success and drops the data.
    bool EraseKey(DataStream&&) override { return false; }

    bool HasKey(DataStream&& key) override { return m_database.Records().contains(WipedBytes{key.begin(), key.end()}); }

    void Close() override {}
    bool ErasePrefix(std::span<const std::byte>) override { return false; }

    std::unique_ptr<DatabaseCursor> GetNewCursor() override
    {
        // The empty prefix selects all records.
        return std::make_unique<BerkeleyROCursor>(m_database, std::span<const std::byte>{});
    }

    std::unique_ptr<DatabaseCursor> GetNewPrefixCursor(std::span<const std::byte> prefix) override
    {
        return std::make_unique<BerkeleyROCursor>(m_database, prefix);
    }

    // No transaction can be started, so there is never one to commit, abort or report as active.
    bool TxnBegin() override { return false; }
    bool TxnCommit() override { return false; }
    bool TxnAbort() override { return false; }
    bool HasActiveTxn() override { return false; }

private:
    const BerkeleyRODatabase& m_database;
};

} // namespace

// Fills `m_records` or throws. A failure in the middle of the walk can leave some records behind,
// so the object should then be dropped, as `MakeBerkeleyRODatabase` does.
void BerkeleyRODatabase::Open()
{
    AutoFile file{OpenRegularFile(m_filepath, "rb", platform::Links::FOLLOW)};
    if (file.IsNull()) throw std::runtime_error{"BerkeleyRODatabase: Failed to open database file"};

    const BDBMetaPage outer{ReadMeta(file, 0, META_PAGE_SIZE)};
    const uint32_t page_size{outer.pagesize};
    const uint32_t last_page{outer.last_page};
    // A partial page at the end is tolerated.
    const uint64_t pages{static_cast<uint64_t>(file.size()) / page_size};
    // Pages count from 0: a file of 41000 bytes with 4096-byte pages holds 10 whole pages, so the
    // meta page must name 9 as the last. A file shorter than one page is refused as well.
    if (pages == 0 || pages - 1 != last_page) throw std::runtime_error{"Last page number could not fit in file"};
    if (outer.encrypt_algo != 0) throw std::runtime_error{"BDB builtin encryption is not supported"};

    // The counter has 64 bits because a 32-bit one could never pass a last page of 4294967295, and
    // so that the product below doesn't overflow.
    for (uint64_t page{0}; page <= last_page; ++page) {
        file.seek(static_cast<int64_t>(page * page_size), SEEK_SET);
        uint32_t lsn_file;
        uint32_t lsn_offset;
        file >> lsn_file >> lsn_offset;
        if (outer.other_endian) {
            lsn_file = ByteSwap(lsn_file);
            lsn_offset = ByteSwap(lsn_offset);
        }
        // Meta pages and ordinary pages both begin with these two numbers, so one check fits all.
        // File 0 with offset 1 is the mark of a page that doesn't depend on Berkeley DB's log
        // files; with any other value, newer changes might exist only in a log.
        if (lsn_file != 0 || lsn_offset != 1) {
            throw std::runtime_error{"LSNs are not reset, this database is not completely flushed. Please reopen then "
                                     "close the database with a version that has BDB support"};
        }
    }

    PageReader reader{file};
    reader.Configure(page_size);

    const BDBPageHeader outer_root{reader.Header(outer.root, outer.other_endian)};
    if (outer_root.type != static_cast<uint8_t>(BDBPageType::LEAF)) {
        throw std::runtime_error{"Unexpected outer database root page type"};
    }
    // The outer tree maps subdatabase names to meta page numbers, so one subdatabase means one
    // name and one number. The exact count also makes items 0 and 1 below certain to exist.
    if (outer_root.entries != 2) throw std::runtime_error{"Unexpected number of entries in outer database root page"};
    const BDBRecordsPage names{reader.Records(outer_root)};
    // `name` and `number` refer into `names`, which has to stay in scope while they are used.
    const BDBDataRecord& name{InlineItem(names, 0, "Subdatabase has an unexpected name")};
    if (!std::ranges::equal(name.data, SUBDATABASE_MAIN))
        throw std::runtime_error{"Subdatabase has an unexpected name"};
    const BDBDataRecord& number{InlineItem(names, 1, "Subdatabase page number has unexpected length")};
    // The four bytes are indexed directly below, so the length must be settled first. Bytes 00 00
    // 00 02 give page 2.
    if (number.data.size() != 4) throw std::runtime_error{"Subdatabase page number has unexpected length"};
    // Stored big-endian, whatever the order of the rest of the file.
    const uint32_t sub_meta_page{
        std::to_integer<uint32_t>(number.data[0]) << 24 | std::to_integer<uint32_t>(number.data[1]) << 16 |
        std::to_integer<uint32_t>(number.data[2]) << 8 | std::to_integer<uint32_t>(number.data[3])};
    if (sub_meta_page > last_page) throw std::runtime_error{"Page number is greater than database last page"};

    const BDBMetaPage sub{ReadMeta(file, sub_meta_page, page_size)};
    // The reader and the seeks use the outer page size, so a subdatabase with another one would be
    // read at wrong offsets.
    if (sub.pagesize != page_size) throw std::runtime_error{"Unexpected page size"};
    if (sub.last_page > last_page) throw std::runtime_error{"Subdatabase last page is greater than database last page"};
    if (sub.encrypt_algo != 0) throw std::runtime_error{"BDB builtin encryption is not supported"};
    // No item can hold more than all pages after page 0: with 4096-byte pages and last page 9, the
    // limit is 36864 bytes.
    const uint64_t overflow_limit{uint64_t{page_size} * last_page};
    const bool swap{sub.other_endian};

    // In a sound tree every page has one parent, so a page reached twice is a damaged file, and the walk ends.
    std::set<uint32_t> visited;
    const BDBPageHeader root{reader.Header(sub.root, swap)};
    // A stack of pages still to read, each with the level it must have. The root's own level is
    // taken as given, and the levels below follow from it. The order of visits doesn't matter for
    // lookups, because the records end up in a map.
    std::vector<std::pair<uint32_t, uint8_t>> pending{{sub.root, root.level}};
    while (!pending.empty()) {
        const auto [page_number, expected_level]{pending.back()};
        pending.pop_back();
        if (!visited.insert(page_number).second) throw std::runtime_error{"BTree page is reached more than once"};
        // Read here even for the root, whose header was read above, because the file must stand
        // right after the header when the items are read.
        const BDBPageHeader header{reader.Header(page_number, swap)};
        if (header.level != expected_level) throw std::runtime_error{"BTree page has an unexpected level"};

        if (header.type == static_cast<uint8_t>(BDBPageType::INTERNAL)) {
            const BDBInternalPage internal{reader.Internal(header)};
            for (const BDBInternalRecord& child : internal.records) {
                // Children sit exactly one level down, so a root at level 3 leads to pages at
                // level 2 and then to leaves at level 1. The subtraction can't wrap, since the
                // header check allows level 0 only on overflow pages.
                if (!child.deleted) pending.emplace_back(child.page_num, static_cast<uint8_t>(header.level - 1));
            }
        } else if (header.type == static_cast<uint8_t>(BDBPageType::LEAF)) {
            if (header.level != 1) throw std::runtime_error{"BTree Leaf page is not at level 1"};
            // All items are in memory before the loop below starts, so following an overflow chain
            // may move the file freely.
            const BDBRecordsPage leaf{reader.Records(header)};
            // Keys and values alternate on a leaf, so a whole page has an even number of items. An
            // empty leaf passes and adds nothing.
            if (leaf.records.size() % 2 != 0) throw std::runtime_error{"Records page has odd number of records"};
            bool is_key{true};
            WipedBytes key;
            for (const auto& item : leaf.records) {
                WipedBytes bytes;
                if (const auto* data{std::get_if<BDBDataRecord>(&item)}) {
                    if (data->deleted) continue;
                    bytes.assign(data->data.begin(), data->data.end());
                } else {
                    const auto& overflow{std::get<BDBOverflowRecord>(item)};
                    if (overflow.deleted) continue;
                    bytes = reader.Overflow(overflow, swap, overflow_limit);
                }
                if (is_key) {
                    key = std::move(bytes);
                } else {
                    // The key was kept from the previous round. After the move its contents are
                    // unspecified, hence the reset on the next line.
                    m_records.emplace(std::move(key), std::move(bytes));
                    key = {};
                }
                is_key = !is_key;
            }
        } else {
            throw std::runtime_error{"Unexpected page type"};
        }
    }
}

// Copies the file on disk, not the loaded map. Failures that arise as filesystem errors inside the
// `try` come back as an error result holding the system's message.
util::Result<void> BerkeleyRODatabase::Backup(const std::string& destination) const
{
    fs::path target{PathFromUtf8(destination)};
    if (fs::is_directory(target)) target = LegacyWalletFilePath(target);
    try {
        // `equivalent` compares the files themselves rather than the spelling of the paths, so a
        // link to the source is caught too. It reports an error for a missing file, so existence
        // is tested first.
        if (fs::exists(target) && fs::equivalent(target, m_filepath)) {
            LogWarning("cannot backup to wallet source file %s", PathToUtf8String(target));
            return util::Error{
                Untranslated(strprintf("cannot backup to wallet source file %s", PathToUtf8String(target)))};
        }
        disk::Copy(m_filepath, target);
        LogInfo("copied %s to %s\n", PathToUtf8String(m_filepath), PathToUtf8String(target));
        return {};
    } catch (const fs::filesystem_error& e) {
        LogWarning("error copying %s to %s - %s\n", PathToUtf8String(m_filepath), PathToUtf8String(target),
                   e.code().message());
        return util::Error{Untranslated(e.code().message())};
    }
}

// The batch keeps a reference to this database, which must outlive it.
std::unique_ptr<DatabaseBatch> BerkeleyRODatabase::MakeBatch()
{
    return std::make_unique<BerkeleyROBatch>(*this);
}

// Returns null on failure, with the reason in `error`; on success `error` is left as it was.
std::unique_ptr<BerkeleyRODatabase> MakeBerkeleyRODatabase(const fs::path& path, const DatabaseOptions& /*options*/,
                                                           DatabaseStatus& status, bilingual_str& error)
{
    auto database{std::make_unique<BerkeleyRODatabase>(LegacyWalletFilePath(path))};
    try {
        database->Open();
    } catch (const std::runtime_error& e) {
        status = DatabaseStatus::FAILED_LOAD;
        error.untranslated = e.what();
        return nullptr;
    }
    status = DatabaseStatus::SUCCESS;
    return database;
}

} // namespace wallet
