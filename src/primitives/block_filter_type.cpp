/*
 * Maps filter types to names and back through one constant table, which both lookups and both
 * listings read, so a new row reaches them all.
 */
#include "primitives/block_filter_type.h"

#include "util/text.h"

#include <algorithm>
#include <array>

namespace {

struct NamedType {
    BlockFilterType type;
    std::string_view name;
};

// `INVALID` has no row, so its name is empty, no name leads to it and the listings leave it out.
constexpr std::array FILTER_TYPES{NamedType{BlockFilterType::BASIC, "basic"}};

} // namespace

std::string BlockFilterTypeName(BlockFilterType type)
{
    const auto found{std::ranges::find(FILTER_TYPES, type, &NamedType::type)};
    return found == FILTER_TYPES.end() ? std::string{} : std::string{found->name};
}

bool BlockFilterTypeByName(std::string_view name, BlockFilterType& type)
{
    const auto found{std::ranges::find(FILTER_TYPES, name, &NamedType::name)};
    if (found == FILTER_TYPES.end()) return false;
    type = found->type;
    return true;
}

std::set<BlockFilterType> AllBlockFilterTypes()
{
    std::set<BlockFilterType> types;
    for (const NamedType& known : FILTER_TYPES) {
        types.insert(known.type);
    }
    return types;
}

std::string ListBlockFilterTypes()
{
    return Join(FILTER_TYPES, ", ", &NamedType::name);
}
