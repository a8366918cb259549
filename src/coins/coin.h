#pragma once

#include "coins/compression.h"
#include "primitives/transaction.h"
#include "serialize/serialize.h"
#include "support/memory_usage.h"
#include "util/check.h"

#include <cstddef>
#include <cstdint>
#include <utility>

/// An unspent output and where it came from. A default coin counts as spent.
class Coin
{
public:
    CTxOut out;
    /// Whether a coinbase created the output.
    uint32_t coinbase : 1 {0};
    /// The height of the block that created it.
    uint32_t nHeight : 31 {0};

    Coin() = default;
    Coin(CTxOut output, int height, bool is_coinbase)
        : out{std::move(output)}, coinbase{is_coinbase}, nHeight(static_cast<uint32_t>(height))
    {}

    bool IsSpent() const { return out.IsNull(); }
    bool IsCoinBase() const { return coinbase; }

    /// Makes the coin spent and releases its script's memory.
    void Clear()
    {
        out.SetNull();
        out.scriptPubKey.shrink_to_fit();
        SetOriginCode(0);
    }

    size_t DynamicMemoryUsage() const { return memusage::DynamicUsage(out.scriptPubKey); }

    /// The height and the coinbase flag in one number, as they are stored and hashed.
    uint32_t OriginCode() const { return uint32_t{nHeight} << 1 | uint32_t{coinbase}; }

    void SetOriginCode(uint32_t code)
    {
        nHeight = code >> 1;
        coinbase = code & 1;
    }

    /// Only an unspent coin has a stored form.
    void Serialize(auto& stream) const
    {
        Assert(!IsSpent());
        WriteVarInt(stream, OriginCode());
        CompressedOutputFormatter::Write(stream, out);
    }

    void Unserialize(auto& stream)
    {
        SetOriginCode(ReadVarInt<uint32_t>(stream));
        CompressedOutputFormatter::Read(stream, out);
    }
};
