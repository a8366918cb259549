#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

class AutoFile;

// The pages of an old-format wallet file: a B-tree whose integers are stored in the byte order of the machine that
// wrote it. The meta page tells the order, and every later page is read with the flag it gave. Each reader reads at
// the file's current position and throws `std::runtime_error` naming the check that failed; the file's own errors
// pass through.
namespace wallet {

enum class BDBPageType : uint8_t {
    INTERNAL = 3,
    LEAF = 5,
    OVERFLOW_DATA = 7,
    BTREE_META = 9,
};

/// The magic number of a B-tree file, as it reads in the file's own order.
inline constexpr uint32_t BTREE_MAGIC{0x00053162};
inline constexpr uint32_t BTREE_MAGIC_OTHER_ENDIAN{0x62310500};
/// The only supported version of the meta page.
inline constexpr uint32_t BTREE_VERSION{9};
/// A file of subdatabases.
inline constexpr uint32_t BTREE_FLAG_SUBDATABASES{0x20};
inline constexpr size_t META_PAGE_SIZE{512};
inline constexpr size_t PAGE_HEADER_SIZE{26};

/// The first 512 bytes of page 0, and of a subdatabase's first page.
struct BDBMetaPage {
    uint32_t expected_page{0}; ///< Set before reading.
    bool other_endian{false};  ///< Found by reading.

    uint32_t lsn_file{0};
    uint32_t lsn_offset{0};
    uint32_t page_num{0};
    uint32_t magic{0};
    uint32_t version{0};
    uint32_t pagesize{0};
    uint8_t encrypt_algo{0};
    uint8_t type{0};
    uint8_t metaflags{0};
    uint8_t unused1{0};
    uint32_t free_list{0};
    uint32_t last_page{0};
    uint32_t partitions{0};
    uint32_t key_count{0};
    uint32_t record_count{0};
    uint32_t flags{0};
    std::array<std::byte, 20> uid{};
    uint32_t unused2{0};
    uint32_t minkey{0};
    uint32_t re_len{0};
    uint32_t re_pad{0};
    uint32_t root{0};
    std::array<std::byte, 368> unused3{};
    uint32_t crypto_magic{0};
    std::array<std::byte, 12> trash{};
    std::array<std::byte, 20> iv{};
    std::array<std::byte, 16> chksum{};
};

/// The first 26 bytes of every page but a meta page.
struct BDBPageHeader {
    uint32_t expected_page{0}; ///< Set before reading.
    bool other_endian{false};  ///< Set before reading.

    uint32_t lsn_file{0};
    uint32_t lsn_offset{0};
    uint32_t page_num{0};
    uint32_t prev_page{0};
    uint32_t next_page{0};
    uint16_t entries{0};
    uint16_t hf_offset{0}; ///< On an overflow page, the number of its data bytes.
    uint8_t level{0};      ///< 1 for a leaf, more above it, 0 for an overflow page.
    uint8_t type{0};
};

/// An item kept on a leaf page.
struct BDBDataRecord {
    uint16_t len{0};
    uint8_t type{0};
    bool deleted{false};
    bool other_endian{false};
    std::vector<std::byte> data;
};

/// A leaf item whose bytes lie in a chain of overflow pages.
struct BDBOverflowRecord {
    uint16_t len{0};
    uint8_t type{0};
    bool deleted{false};
    bool other_endian{false};
    uint8_t unused{0};
    uint32_t page_number{0};
    uint32_t item_len{0};
};

/// An item of an internal page: a child and the key that separates it from the next.
struct BDBInternalRecord {
    uint16_t len{0};
    uint8_t type{0};
    bool deleted{false};
    bool other_endian{false};
    uint8_t unused{0};
    uint32_t page_num{0};
    uint32_t records{0};
    std::vector<std::byte> data;
};

struct BDBRecordsPage {
    BDBPageHeader header;
    std::vector<uint16_t> indexes;
    std::vector<std::variant<BDBDataRecord, BDBOverflowRecord>> records;
};

struct BDBInternalPage {
    BDBPageHeader header;
    std::vector<uint16_t> indexes;
    std::vector<BDBInternalRecord> records;
};

/// Reads the 512 bytes of a meta page, which decide the byte order, and checks that it opens a supported B-tree.
void ReadBDBMetaPage(BDBMetaPage& meta, AutoFile& file);
/// Reads and checks a page header.
void ReadBDBPageHeader(BDBPageHeader& header, AutoFile& file);
/// Read right after the page's header. Items must lie after the index and within `page_size` bytes of the page;
/// afterwards the file stands after the index.
void ReadBDBRecordsPage(BDBRecordsPage& page, AutoFile& file, uint32_t page_size);
void ReadBDBInternalPage(BDBInternalPage& page, AutoFile& file, uint32_t page_size);

} // namespace wallet
