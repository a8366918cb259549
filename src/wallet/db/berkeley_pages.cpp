/*
 * Turns the raw bytes of B-tree pages into structs and refuses pages that fail its checks. The
 * meta reader finds the byte order from the magic number, while the header reader and the two item
 * readers take it from a flag in the struct they fill. Both item readers go through one shared
 * walk, which follows the page's index and lets a callback read the item behind each entry. The
 * file's position links the calls: an item reader must start exactly where the header reader
 * stopped, 26 bytes into the page.
 */
#include "wallet/db/berkeley_pages.h"

#include "crypto/endian.h"
#include "serialize/file_streams.h"

#include <stdexcept>

namespace wallet {
namespace {

// The swap is relative to the order in which `>>` reads: two bytes that arrive as 0x0200 come back
// as 0x0002 when `other_endian` is set.
template <std::unsigned_integral T>
T ReadNumber(AutoFile& file, bool other_endian)
{
    T value;
    file >> value;
    return other_endian ? ByteSwap(value) : value;
}

uint8_t ReadByte(AutoFile& file)
{
    uint8_t value;
    file >> value;
    return value;
}

template <size_t N>
void ReadBytes(AutoFile& file, std::array<std::byte, N>& bytes)
{
    file.read(bytes);
}

// An item's type byte holds its kind in the low seven bits and the deleted mark in the top one:
// 0x83 is a deleted overflow reference, since 0x83 & 0x7f is 3.
constexpr uint8_t KIND_MASK{0x7f};
constexpr uint8_t DELETED_FLAG{0x80};
constexpr uint8_t KIND_KEYDATA{1};
constexpr uint8_t KIND_OVERFLOW{3};
/// An overflow reference, and an internal item before its key: 12 bytes.
constexpr uint32_t FIXED_ITEM_SIZE{12};

/// Walks the index of a page whose header was just read, handing the file to `read_item` at each item, which reads
/// it and returns its size. `read_item` gets the bytes that the page has left from the item on.
template <typename Page, typename ReadItem>
void ReadItems(Page& page, AutoFile& file, uint32_t page_size, const char* position_error, ReadItem read_item)
{
    const bool swap{page.header.other_endian};
    for (uint32_t i{0}; i < page.header.entries; ++i) {
        const uint16_t offset{ReadNumber<uint16_t>(file, swap)};
        page.indexes.push_back(offset);
        // Position within the page after index entry `i`: 28 for the first, 30 for the second. An
        // offset of 4000 in the first entry gives a distance of 3972. Signed 64-bit arithmetic
        // lets an offset that points back into the header or the entries read so far come out
        // negative and be refused.
        const int64_t here{int64_t{PAGE_HEADER_SIZE} + 2 * (int64_t{i} + 1)};
        const int64_t distance{offset - here};
        if (distance < 0 || offset >= page_size) throw std::runtime_error{position_error};
        file.ignore(distance);
        // `offset` is below `page_size` here, so the room cannot wrap and is at least 1.
        const uint32_t item_size{read_item(page_size - offset)};
        // Returns to just after this index entry, where the next pass reads. This holds only if
        // `read_item` consumed exactly the size it returned: after a distance of 3972 and an
        // 8-byte item, the file goes back 3980 bytes.
        file.seek(-(distance + item_size), SEEK_CUR);
    }
}

} // namespace

void ReadBDBMetaPage(BDBMetaPage& meta, AutoFile& file)
{
    // The byte order is still unknown, so integers are taken unswapped at first. The reads must
    // follow the page layout field by field; together they consume exactly 512 bytes.
    file >> meta.lsn_file >> meta.lsn_offset >> meta.page_num >> meta.magic;
    // Must be decided before the swap below, which turns the magic number itself into
    // `BTREE_MAGIC`.
    meta.other_endian = meta.magic == BTREE_MAGIC_OTHER_ENDIAN;
    file >> meta.version >> meta.pagesize;
    meta.encrypt_algo = ReadByte(file);
    meta.type = ReadByte(file);
    meta.metaflags = ReadByte(file);
    meta.unused1 = ReadByte(file);
    file >> meta.free_list >> meta.last_page >> meta.partitions >> meta.key_count >> meta.record_count >> meta.flags;
    ReadBytes(file, meta.uid);
    file >> meta.unused2 >> meta.minkey >> meta.re_len >> meta.re_pad >> meta.root;
    ReadBytes(file, meta.unused3);
    file >> meta.crypto_magic;
    ReadBytes(file, meta.trash);
    ReadBytes(file, meta.iv);
    ReadBytes(file, meta.chksum);

    if (meta.other_endian) {
        // Names every 32-bit field of the page; single bytes and byte arrays have no order to
        // correct. A 32-bit field added to the reads above must be added here too.
        for (uint32_t* field :
             {&meta.lsn_file, &meta.lsn_offset, &meta.page_num, &meta.magic, &meta.version, &meta.pagesize,
              &meta.free_list, &meta.last_page, &meta.partitions, &meta.key_count, &meta.record_count, &meta.flags,
              &meta.unused2, &meta.minkey, &meta.re_len, &meta.re_pad, &meta.root, &meta.crypto_magic}) {
            *field = ByteSwap(*field);
        }
    }

    // From here on the values are in native order, so one set of constants serves both kinds of
    // file.
    if (meta.page_num != meta.expected_page) throw std::runtime_error{"Meta page number mismatch"};
    if (meta.magic != BTREE_MAGIC) throw std::runtime_error{"Not a BDB file"};
    if (meta.version != BTREE_VERSION) throw std::runtime_error{"Unsupported BDB data file version number"};
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6000 & 5999
    // is not. The lower bound also lets callers divide by the page size and subtract the page
    // header from it.
    if (meta.pagesize < 512 || meta.pagesize > 65536 || (meta.pagesize & (meta.pagesize - 1)) != 0) {
        throw std::runtime_error{"Bad page size"};
    }
    if (meta.type != static_cast<uint8_t>(BDBPageType::BTREE_META)) {
        throw std::runtime_error{"Unexpected page type, should be 9 (BTree Metadata)"};
    }
    if (meta.flags != BTREE_FLAG_SUBDATABASES) {
        throw std::runtime_error{"Unexpected database flags, should only be 0x20 (subdatabases)"};
    }
}

void ReadBDBPageHeader(BDBPageHeader& header, AutoFile& file)
{
    const bool swap{header.other_endian};
    header.lsn_file = ReadNumber<uint32_t>(file, swap);
    header.lsn_offset = ReadNumber<uint32_t>(file, swap);
    header.page_num = ReadNumber<uint32_t>(file, swap);
    header.prev_page = ReadNumber<uint32_t>(file, swap);
    header.next_page = ReadNumber<uint32_t>(file, swap);
    header.entries = ReadNumber<uint16_t>(file, swap);
    header.hf_offset = ReadNumber<uint16_t>(file, swap);
    header.level = ReadByte(file);
    header.type = ReadByte(file);

    // The page stores its own number, so a seek to the wrong place or a misplaced page shows up
    // here.
    if (header.page_num != header.expected_page) throw std::runtime_error{"Page number mismatch"};
    const bool overflow{header.type == static_cast<uint8_t>(BDBPageType::OVERFLOW_DATA)};
    // Level 0 and the overflow type must come together: a leaf at level 0 fails, and so does an
    // overflow page at level 1. Other type values are left for the caller to judge.
    if (overflow != (header.level == 0)) throw std::runtime_error{"Bad btree level"};
}

void ReadBDBRecordsPage(BDBRecordsPage& page, AutoFile& file, uint32_t page_size)
{
    const bool swap{page.header.other_endian};
    ReadItems(page, file, page_size, "Data record position not in page", [&](uint32_t room) -> uint32_t {
        const uint16_t len{ReadNumber<uint16_t>(file, swap)};
        const uint8_t type{ReadByte(file)};
        const bool deleted{(type & DELETED_FLAG) != 0};
        switch (type & KIND_MASK) {
        case KIND_KEYDATA: {
            // Two length bytes and one type byte precede the data, so a 5-byte item needs 8 bytes
            // of room. The test comes before the buffer is sized and filled, which keeps the read
            // inside the page.
            if (3U + len > room) throw std::runtime_error{"Data record position not in page"};
            BDBDataRecord record{.len = len, .type = KIND_KEYDATA, .deleted = deleted, .other_endian = swap};
            record.data.resize(len);
            file.read(record.data);
            page.records.emplace_back(std::move(record));
            return 3U + len;
        }
        case KIND_OVERFLOW: {
            if (FIXED_ITEM_SIZE > room) throw std::runtime_error{"Data record position not in page"};
            // `len` is only carried along here; the item's real size is `item_len`, and the
            // reference takes 12 bytes whatever `len` says.
            BDBOverflowRecord record{.len = len, .type = KIND_OVERFLOW, .deleted = deleted, .other_endian = swap};
            record.unused = ReadByte(file);
            record.page_number = ReadNumber<uint32_t>(file, swap);
            record.item_len = ReadNumber<uint32_t>(file, swap);
            page.records.emplace_back(record);
            return FIXED_ITEM_SIZE;
        }
        default: throw std::runtime_error{"Unknown record type in records page"};
        }
    });
}

void ReadBDBInternalPage(BDBInternalPage& page, AutoFile& file, uint32_t page_size)
{
    const bool swap{page.header.other_endian};
    ReadItems(page, file, page_size, "Internal record position not in page", [&](uint32_t room) -> uint32_t {
        const uint16_t len{ReadNumber<uint16_t>(file, swap)};
        const uint8_t type{ReadByte(file)};
        // Stricter than on a leaf: an overflow reference is refused as an internal item.
        if ((type & KIND_MASK) != KIND_KEYDATA) throw std::runtime_error{"Unknown record type in internal page"};
        // The key follows the 12 fixed bytes, so a 20-byte key makes an item of 32 bytes.
        if (FIXED_ITEM_SIZE + len > room) throw std::runtime_error{"Internal record position not in page"};
        BDBInternalRecord record{
            .len = len, .type = KIND_KEYDATA, .deleted = (type & DELETED_FLAG) != 0, .other_endian = swap};
        record.unused = ReadByte(file);
        record.page_num = ReadNumber<uint32_t>(file, swap);
        record.records = ReadNumber<uint32_t>(file, swap);
        record.data.resize(len);
        file.read(record.data);
        // Deleted items are kept with their mark, so `records` stays parallel to `indexes`;
        // skipping them is up to the caller.
        page.records.push_back(std::move(record));
        return FIXED_ITEM_SIZE + len;
    });
}

} // namespace wallet
