/*
 * Converts between networks and names through one table indexed by the enumerator's value, so
 * table and enumeration must change together; a value past the table aborts, while an unknown name
 * gives nothing.
 */
#include "util/chain_type.h"

#include "util/check.h"

#include <array>

namespace {

/// In the order of `ChainType`.
constexpr std::array<std::string_view, 5> CHAIN_NAMES{"main", "test", "signet", "regtest", "testnet4"};

} // namespace

std::string ChainTypeName(ChainType chain)
{
    const auto index{static_cast<size_t>(chain)};
    Assert(index < CHAIN_NAMES.size());
    return std::string{CHAIN_NAMES[index]};
}

std::optional<ChainType> ParseChainType(std::string_view name)
{
    for (size_t index{0}; index < CHAIN_NAMES.size(); ++index) {
        if (CHAIN_NAMES[index] == name) return static_cast<ChainType>(index);
    }
    return std::nullopt;
}
