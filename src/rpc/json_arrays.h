#pragma once

#include "util/encodings.h"
#include "json/json_value.h"

#include <functional>

/// What `render` makes of each item; by default, the items themselves.
template <typename Render = std::identity>
JsonValue JsonArrayOf(const auto& items, const Render& render = {})
{
    JsonValue array{JsonValue::Array};
    for (const auto& item : items)
        array.Append(render(item));
    return array;
}

/// The bytes of each item in hex, in the order they are stored.
JsonValue HexArray(const auto& items)
{
    return JsonArrayOf(items, [](const auto& item) { return HexStr(item); });
}
