/*
 * Builds a B-tree wallet file in memory, page by page, in either byte order. Two meta pages and an
 * outer root that names the subdatabase `main` come first, then the leaves with the records, under
 * an internal page if there are several. A page must be requested before anything is put on it,
 * and its number is its position in the file. Links to pages that come later are filled in once
 * those pages exist, and the meta pages learn the last page number at the very end.
 */
#include "unit/support/old_wallet_file.h"

#include "util/check.h"

#include <algorithm>
#include <span>

namespace old_wallet_file {
namespace {

constexpr uint32_t MAGIC{0x00053162};
constexpr uint8_t TYPE_INTERNAL{3};
constexpr uint8_t TYPE_LEAF{5};
constexpr uint8_t TYPE_OVERFLOW{7};
constexpr uint8_t TYPE_META{9};
constexpr uint8_t ITEM_DATA{1};
constexpr uint8_t ITEM_OVERFLOW{3};
// A flag added to an item's type: a deleted data item has 0x01 | 0x80 = 0x81.
constexpr uint8_t DELETED{0x80};
constexpr uint32_t HEADER_SIZE{26};

/// Builds the pages one after another; page numbers are handed out as they are asked for.
class Writer
{
public:
    Writer(const Options& options) : m_options{options}
    {
        m_file.page_size = options.page_size;
        m_file.big_endian = options.big_endian;
    }

    uint32_t NewPage()
    {
        // The new page is filled with zeros, so a field that is not written later reads as zero.
        m_file.bytes.resize(m_file.bytes.size() + m_options.page_size);
        const uint32_t page{m_next_page++};
        // Every page of a flushed file has its log sequence number reset.
        m_file.Put32(page, 0, 0);
        m_file.Put32(page, 4, 1);
        m_file.Put32(page, 8, page);
        return page;
    }

    void PutByte(uint32_t page, uint32_t offset, uint8_t value) { m_file.bytes.at(At(page, offset)) = value; }

    void PutBytes(uint32_t page, uint32_t offset, std::span<const uint8_t> bytes)
    {
        // The copy below checks no bounds; without this, a long item would run into the next page
        // or past the buffer.
        Assert(offset + bytes.size() <= m_options.page_size);
        std::copy(bytes.begin(), bytes.end(), m_file.bytes.begin() + At(page, offset));
    }

    void Meta(uint32_t page, uint32_t root)
    {
        m_file.Put32(page, 12, MAGIC);
        m_file.Put32(page, 16, 9);
        m_file.Put32(page, 20, m_options.page_size);
        PutByte(page, 25, TYPE_META);
        m_file.Put32(page, 48, 0x20);
        m_file.Put32(page, 88, root);
        m_meta_pages.push_back(page);
    }

    // `next` and `bytes` matter to overflow pages, as the link to the following page and the
    // number of bytes held; other pages leave them 0.
    void Header(uint32_t page, uint16_t entries, uint8_t level, uint8_t type, uint32_t next = 0, uint16_t bytes = 0)
    {
        m_file.Put32(page, 16, next);
        m_file.Put16(page, 20, entries);
        m_file.Put16(page, 22, bytes);
        PutByte(page, 24, level);
        PutByte(page, 25, type);
    }

    /// An item: its offset goes into the index, its bytes after the index.
    struct Item {
        uint8_t type;
        Bytes body; ///< What follows the length and the type byte.
        // Stored as given, not derived from `body`: a data item gives its size, while overflow
        // references and the children of an internal page give 0.
        uint16_t length;
    };

    void Items(uint32_t page, const std::vector<Item>& items)
    {
        // Items start right after the index of two bytes each. With two items of 4 bytes each, as
        // on the outer root, the index fills 26 to 29, the items start at 30 and 37, and the page
        // is used up to 44.
        uint32_t offset{HEADER_SIZE + 2 * static_cast<uint32_t>(items.size())};
        for (size_t i{0}; i < items.size(); ++i) {
            m_file.Put16(page, HEADER_SIZE + 2 * i, offset);
            m_file.Put16(page, offset, items[i].length);
            PutByte(page, offset + 2, items[i].type);
            PutBytes(page, offset + 3, items[i].body);
            offset += 3 + items[i].body.size();
        }
        Assert(offset <= m_options.page_size);
    }

    Item DataItem(const Bytes& data, bool deleted = false) const
    {
        return {static_cast<uint8_t>(ITEM_DATA | (deleted ? DELETED : 0)), data, static_cast<uint16_t>(data.size())};
    }

    /// Inline when short, otherwise a reference to a chain of overflow pages written now.
    Item LeafItem(const Bytes& data)
    {
        if (data.size() <= m_options.inline_limit) return DataItem(data);
        // A page of 4096 bytes has room for 4070, so 5000 bytes take two pages, with 4070 and 930.
        const uint32_t room{m_options.page_size - HEADER_SIZE};
        uint32_t first{0};
        uint32_t previous{0};
        for (size_t done{0}; done < data.size(); done += room) {
            const uint32_t page{NewPage()};
            m_file.overflow_pages.push_back(page);
            const auto piece{std::span{data}.subspan(done, std::min<size_t>(room, data.size() - done))};
            Header(page, 1, 0, TYPE_OVERFLOW, 0, static_cast<uint16_t>(piece.size()));
            PutBytes(page, HEADER_SIZE, piece);
            // Fills in the `next` field of the page before, which was written as 0 because this
            // page had no number yet.
            if (previous != 0) m_file.Put32(previous, 16, page);
            // Page 0 is the outer meta page and never part of a chain, so 0 can mean that there is
            // no page yet.
            if (first == 0) first = page;
            previous = page;
        }
        // Byte 0 stays zero; the first page of the chain and the full length of the data follow
        // it.
        Bytes body(9);
        Number32(body, 1, first);
        Number32(body, 5, static_cast<uint32_t>(data.size()));
        return {ITEM_OVERFLOW, body, 0};
    }

    // Does for an item's body, which is not on a page yet, what `Put32` does for a page.
    // 0x01020304 becomes 01 02 03 04 in a big-endian file and 04 03 02 01 otherwise.
    void Number32(Bytes& bytes, size_t at, uint32_t value) const
    {
        for (int i{0}; i < 4; ++i) {
            const int shift{m_options.big_endian ? 24 - 8 * i : 8 * i};
            bytes[at + i] = static_cast<uint8_t>(value >> shift);
        }
    }

    File Finish()
    {
        // Right only when no page is added afterwards. The file is moved out, so the writer is of
        // no use after this.
        const uint32_t last{m_next_page - 1};
        for (const uint32_t page : m_meta_pages)
            m_file.Put32(page, 32, last);
        return std::move(m_file);
    }

    File m_file;

private:
    size_t At(uint32_t page, uint32_t offset) const { return size_t{page} * m_options.page_size + offset; }

    const Options m_options;
    uint32_t m_next_page{0};
    std::vector<uint32_t> m_meta_pages;
};

} // namespace

void File::Put32(uint32_t page, uint32_t offset, uint32_t value)
{
    for (int i{0}; i < 4; ++i) {
        const int shift{big_endian ? 24 - 8 * i : 8 * i};
        // `big_endian` and `page_size` must be set before the first call, and a position outside
        // the file throws.
        bytes.at(size_t{page} * page_size + offset + i) = static_cast<uint8_t>(value >> shift);
    }
}

void File::Put16(uint32_t page, uint32_t offset, uint16_t value)
{
    for (int i{0}; i < 2; ++i) {
        const int shift{big_endian ? 8 - 8 * i : 8 * i};
        bytes.at(size_t{page} * page_size + offset + i) = static_cast<uint8_t>(value >> shift);
    }
}

File Write(const Records& records, const Options& options)
{
    Writer writer{options};
    const uint32_t outer_meta{writer.NewPage()};
    const uint32_t outer_root{writer.NewPage()};
    const uint32_t sub_meta{writer.NewPage()};
    writer.Meta(outer_meta, outer_root);
    writer.Header(outer_root, 2, 1, TYPE_LEAF);
    // The subdatabase's page number is big-endian in either kind of file.
    const Bytes sub_page{static_cast<uint8_t>(sub_meta >> 24), static_cast<uint8_t>(sub_meta >> 16),
                         static_cast<uint8_t>(sub_meta >> 8), static_cast<uint8_t>(sub_meta)};
    writer.Items(outer_root, {writer.DataItem({'m', 'a', 'i', 'n'}), writer.DataItem(sub_page)});

    // Starting with one leaf gives even an empty set of records a leaf page to serve as root. The
    // map hands out its keys in ascending order, so they are sorted within and across leaves.
    std::vector<std::vector<std::pair<Bytes, Bytes>>> leaves(1);
    for (const auto& record : records) {
        // With 2 pairs per leaf, 5 records are split into 2, 2 and 1.
        if (leaves.back().size() == options.pairs_per_leaf) leaves.emplace_back();
        leaves.back().push_back(record);
    }
    const bool internal{leaves.size() > 1};
    // The root takes its number before the leaves but is filled after them, when their numbers are
    // known.
    const uint32_t root{internal ? writer.NewPage() : 0};
    for (const auto& pairs : leaves) {
        const uint32_t page{writer.NewPage()};
        writer.m_file.leaf_pages.push_back(page);
        std::vector<Writer::Item> items;
        if (options.deleted_pairs) {
            items.push_back(writer.DataItem({0xde}, /*deleted=*/true));
            items.push_back(writer.DataItem({0xad}, /*deleted=*/true));
        }
        for (const auto& [key, value] : pairs) {
            items.push_back(writer.LeafItem(key));
            items.push_back(writer.LeafItem(value));
        }
        // Keys and values count as separate entries: 3 pairs make 6, or 8 with the deleted pair.
        writer.Header(page, static_cast<uint16_t>(items.size()), 1, TYPE_LEAF);
        writer.Items(page, items);
    }
    if (internal) {
        std::vector<Writer::Item> children;
        for (const uint32_t leaf : writer.m_file.leaf_pages) {
            // A child entry carries just the page number of its leaf; the other bytes stay zero
            // and no key is stored.
            Bytes body(9);
            writer.Number32(body, 1, leaf);
            children.push_back({ITEM_DATA, body, 0});
        }
        writer.Header(root, static_cast<uint16_t>(children.size()), 2, TYPE_INTERNAL);
        writer.Items(root, children);
    }
    writer.m_file.root_page = internal ? root : writer.m_file.leaf_pages.front();
    writer.m_file.sub_meta_page = sub_meta;
    // Written this late because the root is known only now.
    writer.Meta(sub_meta, writer.m_file.root_page);
    return writer.Finish();
}

} // namespace old_wallet_file
