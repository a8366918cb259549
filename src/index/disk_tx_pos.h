#pragma once

#include "primitives/transaction.h"
#include "serialize/serialize.h"
#include "storage/flat_file.h"
#include "util/uint256.h"

#include <cstdint>

class AutoFile;

/// Where a transaction lies in the block files.
struct DiskTxPos {
    FlatFilePos block_pos;
    /// From the end of the block's header, which includes any merged-mining proof.
    uint32_t offset_after_header{0};

    SERIALIZE_FIELDS(block_pos, AsVarInt(offset_after_header))
};

/// The value of a record whose key says it all.
struct EmptyValue {
    void Serialize(auto&) const {}
};

/// Reads a transaction of the block at whose start `file` stands, and the hash of that block. Throws on failure.
CTransactionRef ReadTransactionOfBlock(AutoFile& file, uint32_t offset_after_header, uint256& block_hash);
