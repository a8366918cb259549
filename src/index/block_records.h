#pragma once

// For indexes that store one record for each block. It lies under the block's height, together with the block's hash,
// so that a stretch of the chain is read in one pass. When the block is disconnected the record is copied under its
// hash, where it outlives the next block at that height.

#include "interfaces/block_ref.h"
#include "logging/log.h"
#include "serialize/serialize.h"
#include "storage/db_wrapper.h"
#include "util/uint256.h"

#include <cstdint>
#include <optional>
#include <string>

namespace index_util {

inline constexpr char DB_BLOCK_HEIGHT{'t'};
inline constexpr char DB_BLOCK_HASH{'s'};

struct DBHeightKey {
    int height{0};

    void Serialize(auto& stream) const
    {
        SerializeMany(stream, uint8_t{DB_BLOCK_HEIGHT}, WithFormatter<BigEndianFormatter<4>>(height));
    }

    void Unserialize(auto& stream)
    {
        if (ReadLittleEndian<uint8_t>(stream) != DB_BLOCK_HEIGHT)
            ThrowStreamFailure("Invalid format for index DB height key");
        UnserializeMany(stream, WithFormatter<BigEndianFormatter<4>>(height));
    }
};

struct DBHashKey {
    uint256 hash;

    void Serialize(auto& stream) const { SerializeMany(stream, uint8_t{DB_BLOCK_HASH}, hash); }
};

/// The value under a height key.
template <typename Record>
struct HeightEntry {
    uint256 block_hash;
    Record record;

    SERIALIZE_FIELDS(block_hash, record)
};

inline bool StandsAtHeight(const CDBIterator& iterator, int height)
{
    DBHeightKey key;
    return iterator.Valid() && iterator.GetKey(key) && key.height == height;
}

/// Reads the entry that `iterator` stands on, and logs a failure.
template <typename Record>
[[nodiscard]] bool ReadHeightEntry(CDBIterator& iterator, const std::string& index_name, int height,
                                   HeightEntry<Record>& entry)
{
    if (iterator.GetValue(entry)) return true;
    LogError("unable to read value in %s at key (%c, %d)", index_name, DB_BLOCK_HEIGHT, height);
    return false;
}

/// Adds to `batch` a copy of the record at `height` under its block's hash. Logs a failure.
template <typename Record>
[[nodiscard]] bool CopyHeightIndexToHashIndex(CDBIterator& iterator, CDBBatch& batch, const std::string& index_name,
                                              int height)
{
    iterator.Seek(DBHeightKey{height});
    if (!StandsAtHeight(iterator, height)) {
        LogError("unexpected key in %s: expected (%c, %d)", index_name, DB_BLOCK_HEIGHT, height);
        return false;
    }
    HeightEntry<Record> entry;
    if (!ReadHeightEntry(iterator, index_name, height, entry)) return false;
    batch.Write(DBHashKey{entry.block_hash}, entry.record);
    return true;
}

/// The record of a block, whether or not that is on the indexed chain.
template <typename Record>
std::optional<Record> LookupOne(const CDBWrapper& db, const interfaces::BlockRef& block)
{
    HeightEntry<Record> entry;
    if (!db.ReadOrThrow(DBHeightKey{block.height}, entry)) return std::nullopt;
    if (entry.block_hash != block.hash && !db.ReadOrThrow(DBHashKey{block.hash}, entry.record)) return std::nullopt;
    return entry.record;
}

} // namespace index_util
