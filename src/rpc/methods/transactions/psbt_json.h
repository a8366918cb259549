#pragma once

#include "psbt/psbt.h"
#include "json/json_value.h"

#include <string>
#include <utility>

/// Every field of a partially signed transaction, and its fee if all spent outputs are known.
JsonValue PsbtToJSON(const PartiallySignedTransaction& psbt);

/// Adds an array or an object to `object`, but only one that holds something.
inline void AppendUnlessEmpty(JsonValue& object, std::string key, JsonValue container)
{
    if (!container.empty()) object.AppendMember(std::move(key), std::move(container));
}
