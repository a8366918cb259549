#pragma once

#include "coins/coin.h"
#include "coins/compression.h"
#include "serialize/serialize.h"

#include <cstdint>
#include <vector>

/// A spent coin as undo files hold it: like a stored coin, but with an unused number after a height above zero.
struct UndoCoinFormatter {
    static void Write(auto& stream, const Coin& coin)
    {
        WriteVarInt(stream, coin.OriginCode());
        if (coin.nHeight > 0) WriteVarInt(stream, uint32_t{0});
        CompressedOutputFormatter::Write(stream, coin.out);
    }

    static void Read(auto& stream, Coin& coin)
    {
        coin.SetOriginCode(ReadVarInt<uint32_t>(stream));
        if (coin.nHeight > 0) ReadVarInt<uint32_t>(stream);
        CompressedOutputFormatter::Read(stream, coin.out);
    }
};

/// What it takes to undo one transaction.
struct CTxUndo {
    /// The coin that each input spent, in input order.
    std::vector<Coin> spent_coins;

    SERIALIZE_FIELDS(WithFormatter<EachElementFormatter<UndoCoinFormatter>>(spent_coins))
};

/// What it takes to disconnect a block.
struct CBlockUndo {
    /// One for each transaction after the coinbase, in block order.
    std::vector<CTxUndo> tx_undos;

    SERIALIZE_FIELDS(tx_undos)
};
