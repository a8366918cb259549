#pragma once

#include "script/miniscript/type.h"

#include <array>
#include <string_view>

namespace miniscript::internal {

/// The name of a fragment in text; for a wrapper, its letter.
constexpr std::string_view FragmentName(Fragment fragment)
{
    constexpr std::array<std::string_view, 27> NAMES{
        "0",       "1",    "pk_k", "pk_h", "older", "after", "sha256", "hash256", "ripemd160",
        "hash160", "a",    "s",    "c",    "d",     "v",     "j",      "n",       "and_v",
        "and_b",   "or_b", "or_c", "or_d", "or_i",  "andor", "thresh", "multi",   "multi_a",
    };
    return NAMES[static_cast<size_t>(fragment)];
}

} // namespace miniscript::internal
