#pragma once

#include "rpc/method.h"
#include "json/json_value.h"

#include <span>

/// Turns an object of named parameters into the array of positional ones.
///
/// Gaps before the last given parameter become nulls. Named-only parameters are gathered into their options object,
/// and an array under "args" supplies the leading positions. Throws an error object if a name is unknown, or if
/// anything is given twice.
JsonValue MapNamedParameters(const JsonValue& named, std::span<const RPCArgName> arg_names);
