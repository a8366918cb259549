#pragma once

#include "serialize/streams.h"
#include "wallet/db/database.h"

#include <cstdint>
#include <ios>
#include <span>
#include <string>
#include <utility>
#include <vector>

/// The input of the wallet_file target: a first byte of flags that picks the kind, then the contents. With
/// `OLD_FILE` the contents are the bytes of an old wallet file, which `MIGRATE` also migrates; with `SQLITE_FILE`
/// they are the bytes of a wallet file, restored from as a backup; with neither they are records, each a key and a
/// value written as byte vectors are serialised. With `PASSPHRASE` a serialised text, the pass phrase that unlocks an
/// encrypted wallet, stands between the first byte and the contents. With `FAULT` a serialised 16-bit number follows:
/// a migration fails the opening or change of a new database that it counts (from 0) to that number. The seed writer
/// builds inputs with these functions, so that both agree on the format.
namespace fuzz {

using Bytes = std::vector<uint8_t>;
using WalletRecords = std::vector<std::pair<Bytes, Bytes>>;

inline constexpr uint8_t RECORDS{0};
inline constexpr uint8_t OLD_FILE{1};
inline constexpr uint8_t SQLITE_FILE{2};
inline constexpr uint8_t PASSPHRASE{4};
inline constexpr uint8_t MIGRATE{8};
inline constexpr uint8_t FAULT{16};

inline Bytes OldFileInput(const Bytes& file)
{
    Bytes input;
    input.reserve(1 + file.size());
    input.push_back(OLD_FILE);
    input.insert(input.end(), file.begin(), file.end());
    return input;
}

/// `input` with the pass phrase put in after its first byte.
inline Bytes WithPassphrase(Bytes input, const std::string& passphrase)
{
    Bytes text;
    VectorWriter{text, 0} << passphrase;
    input.front() |= PASSPHRASE;
    input.insert(input.begin() + 1, text.begin(), text.end());
    return input;
}

/// `input` with the fault put in after its first byte; a pass phrase is to be put in after this.
inline Bytes WithFault(Bytes input, uint16_t fault)
{
    Bytes number;
    VectorWriter{number, 0} << fault;
    input.front() |= FAULT;
    input.insert(input.begin() + 1, number.begin(), number.end());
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
