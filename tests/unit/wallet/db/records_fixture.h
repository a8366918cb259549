#pragma once

#include "primitives/transaction.h"
#include "script/script.h"
#include "serialize/streams.h"
#include "wallet/db/database.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace wallet::test {

using Bytes = std::vector<uint8_t>;

/// The unread bytes of a stream.
inline Bytes Contents(const DataStream& stream)
{
    const auto* begin{reinterpret_cast<const uint8_t*>(stream.data())};
    return {begin, begin + stream.size()};
}

/// Every record of a database by key, or those whose key starts with `prefix`.
inline std::map<Bytes, Bytes> AllRecords(WalletDatabase& database, const Bytes& prefix = {})
{
    std::map<Bytes, Bytes> records;
    const auto batch{database.MakeBatch()};
    const auto cursor{prefix.empty() ? batch->GetNewCursor()
                                     : batch->GetNewPrefixCursor(std::as_bytes(std::span{prefix}))};
    DataStream key;
    DataStream value;
    while (cursor->Next(key, value) == DatabaseCursor::Status::MORE) {
        records.emplace(Contents(key), Contents(value));
        key.clear();
        value.clear();
    }
    return records;
}

/// A text as a record stores it: its length, then its bytes.
inline Bytes Text(std::string_view text)
{
    Bytes bytes(text.size() + 1);
    bytes[0] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + 1);
    return bytes;
}

/// A transaction of its own txid for each `seed`, with or without a witness.
inline CTransactionRef Transaction(uint8_t seed, bool witness)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(uint256{seed}), 0});
    if (witness) tx.vin[0].scriptWitness.stack = {{seed}};
    tx.vout.emplace_back(1000, CScript{} << OP_1);
    return MakeTransactionRef(std::move(tx));
}

} // namespace wallet::test
