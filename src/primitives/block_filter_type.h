#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

enum class BlockFilterType : uint8_t {
    BASIC = 0,
    INVALID = 255,
};

/// Empty for a type that is not known.
std::string BlockFilterTypeName(BlockFilterType type);

/// The name must match exactly. `type` is set only on success.
[[nodiscard]] bool BlockFilterTypeByName(std::string_view name, BlockFilterType& type);

std::set<BlockFilterType> AllBlockFilterTypes();

/// The names of all types, for help texts.
std::string ListBlockFilterTypes();
