#pragma once

// What the help texts of the blockchain commands share.

#include "rpc/arg.h"

#include <string>
#include <string_view>

inline constexpr std::string_view BLOCKCHAIN_RPC_CATEGORY{"blockchain"};

/// A block hash for usage examples, in its quotes.
inline const std::string EXAMPLE_BLOCK_HASH{"\"000000000000f3a85c1d7e96b24c08d5a7e3916f40b2c8de57a1963e0cb4d72f\""};

inline constexpr std::string_view BITS_DOC{"nBits: compact representation of the block difficulty target"};

/// For an argument that `ParseHashOrHeight` reads.
inline RPCArgOptions HashOrHeightOptions()
{
    return {.no_type_check = true, .type_texts = {"", "string or numeric"}};
}
