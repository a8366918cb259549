#pragma once

#include "serialize/streams.h"
#include "wallet/db/database.h"

#include <cstdint>
#include <ios>
#include <span>
#include <utility>
#include <vector>

/// The input of the wallet_file target: a first byte that picks the kind, then the contents. An odd first byte is
/// followed by the bytes of an old wallet file; an even one by records, each a key and a value written as byte
/// vectors are serialised. The seed writer builds inputs with these functions, so that both agree on the format.
namespace fuzz {

using Bytes = std::vector<uint8_t>;
using WalletRecords = std::vector<std::pair<Bytes, Bytes>>;

inline constexpr uint8_t OLD_FILE{1};
inline constexpr uint8_t RECORDS{0};

inline Bytes OldFileInput(const Bytes& file)
{
    Bytes input{OLD_FILE};
    input.insert(input.end(), file.begin(), file.end());
    return input;
}

inline Bytes AsBytes(const DataStream& stream)
{
    const auto* begin{reinterpret_cast<const uint8_t*>(stream.data())};
    return {begin, begin + stream.size()};
}

/// Every record that `batch` can reach, in key order.
inline Bytes RecordsInput(wallet::DatabaseBatch& batch)
{
    Bytes input{RECORDS};
    VectorWriter writer{input, input.size()};
    const auto cursor{batch.GetNewCursor()};
    DataStream key;
    DataStream value;
    while (cursor && cursor->Next(key, value) == wallet::DatabaseCursor::Status::MORE) {
        writer << AsBytes(key) << AsBytes(value);
        key.clear();
        value.clear();
    }
    return input;
}

/// The records written after the first byte, as far as they can be read: a record cut short ends them.
inline WalletRecords ReadRecords(std::span<const uint8_t> contents)
{
    WalletRecords records;
    SpanReader reader{contents};
    try {
        while (!reader.empty()) {
            std::pair<Bytes, Bytes> record;
            reader >> record.first >> record.second;
            records.push_back(std::move(record));
        }
    } catch (const std::ios_base::failure&) {
    }
    return records;
}

} // namespace fuzz
