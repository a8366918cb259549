#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class ChainType {
    MAIN,
    TESTNET,
    SIGNET,
    REGTEST,
    TESTNET4,
};

/// The name by which options and RPC results know the network.
std::string ChainTypeName(ChainType chain);

/// The inverse of `ChainTypeName`; case matters.
std::optional<ChainType> ParseChainType(std::string_view name);
