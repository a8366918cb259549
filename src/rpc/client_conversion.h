#pragma once

#include "json/json_value.h"

#include <span>
#include <string>
#include <string_view>

// Turns words that a person typed into the JSON parameters of a call. Counts and types are left to the server.

enum class RPCConvertKind {
    JSON,           ///< The text must be JSON.
    STRING,         ///< It stays a string, even among named arguments when it contains "=".
    JSON_OR_STRING, ///< JSON if it parses, else a string.
};

/// How one parameter is converted. A parameter without an entry stays a string.
struct RPCConvertEntry {
    std::string_view method;
    /// The keys of an options object follow that object's entry, and share its position.
    int position;
    std::string_view name;
    RPCConvertKind kind{RPCConvertKind::JSON};
};

extern const std::span<const RPCConvertEntry> RPCConvertTable;

/// The array of positional parameters. Throws `std::runtime_error` for a word that should be JSON and is not.
JsonValue RPCConvertValues(std::string_view method, std::span<const std::string> words);

/// The object of `name=value` words, with any other words in the array "args". Throws likewise.
JsonValue RPCConvertNamedValues(std::string_view method, std::span<const std::string> words);
