#pragma once

#include "psbt/psbt.h"
#include "util/encodings.h"
#include "json/json_value.h"

#include <string>
#include <utility>

/// Every field of a partially signed transaction, and its fee if all spent outputs are known.
JsonValue PsbtToJSON(const PartiallySignedTransaction& psbt);

/// What `render` makes of each item.
JsonValue ArrayOf(const auto& items, const auto& render)
{
    JsonValue array{JsonValue::Array};
    for (const auto& item : items)
        array.Append(render(item));
    return array;
}

/// The bytes of each item in hex, in the order they are stored.
JsonValue HexArray(const auto& items)
{
    return ArrayOf(items, [](const auto& item) { return HexStr(item); });
}

/// Adds an array or an object to `object`, but only one that holds something.
inline void AppendUnlessEmpty(JsonValue& object, std::string key, JsonValue container)
{
    if (!container.empty()) object.AppendMember(std::move(key), std::move(container));
}
