#pragma once

#include "script/script.h"

#include <concepts>
#include <type_traits>
#include <utility>

/// Builds a script from opcodes, numbers, byte strings (pushed) and other scripts (copied in as they are).
/// A leading script that is handed over becomes the result without being copied.
template <typename... Items>
CScript AssembleScript(Items&&... items)
{
    CScript result;
    const auto append = [&]<typename Item>(Item&& item) {
        using Plain = std::remove_cvref_t<Item>;
        if constexpr (std::same_as<Plain, CScript>) {
            if (result.empty()) {
                result = std::forward<Item>(item);
            } else {
                result.insert(result.end(), item.begin(), item.end());
            }
        } else if constexpr (std::integral<Plain>) {
            result << static_cast<int64_t>(item);
        } else {
            result << item;
        }
    };
    (append(std::forward<Items>(items)), ...);
    return result;
}
