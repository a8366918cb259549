#pragma once

#include "serialize/streams.h"

#include <cstdint>
#include <map>
#include <vector>

/// Writes wallet files in the old B-tree format, which the wallet reads only to migrate them, so that tests can give
/// it such files, whole or damaged.
namespace old_wallet_file {

using Bytes = std::vector<uint8_t>;
using Records = std::map<Bytes, Bytes>;

/// The bytes of the given values serialized one after another, as a record's key or value is stored.
template <typename... Parts>
Bytes Serialized(const Parts&... parts)
{
    DataStream stream;
    (stream << ... << parts);
    const auto* bytes{reinterpret_cast<const uint8_t*>(stream.data())};
    return {bytes, bytes + stream.size()};
}

struct Options {
    uint32_t page_size{4096};
    bool big_endian{false};
    /// More pairs than this on a leaf go to a further leaf, under an internal page.
    size_t pairs_per_leaf{1000};
    /// Items longer than this are kept on overflow pages.
    size_t inline_limit{1000};
    /// A deleted key and value are put before the live items of each leaf.
    bool deleted_pairs{false};
};

/// A file, and where its pages are, for tests that damage it.
struct File {
    Bytes bytes;
    uint32_t page_size{0};
    uint32_t sub_meta_page{0};
    uint32_t root_page{0};
    std::vector<uint32_t> leaf_pages;
    std::vector<uint32_t> overflow_pages; ///< In the order of their chains.

    /// Writes a 32-bit field of a page in the file's byte order.
    void Put32(uint32_t page, uint32_t offset, uint32_t value);
    void Put16(uint32_t page, uint32_t offset, uint16_t value);
    bool big_endian{false};
};

File Write(const Records& records, const Options& options = {});

} // namespace old_wallet_file
