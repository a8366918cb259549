#pragma once

#include "json/json_value.h"

#include <string>
#include <vector>

/// Runs a program with `input` on its standard input, waits for it without a time limit, and parses the first line it
/// prints. No shell is involved. An empty `command` gives null. Throws `std::runtime_error` if the program cannot be
/// started, exits with a non-zero code, or prints something other than JSON.
JsonValue RunCommandParseJSON(const std::vector<std::string>& command, const std::string& input = {});
