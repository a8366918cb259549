#pragma once

#include "json/json_value.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Ends the description of a time.
inline const std::string UNIX_EPOCH_TIME_TEXT{"UNIX epoch time"};

/// Valid main-network addresses whose key hashes are hashes of plain text, so that nobody can spend from them.
inline const std::array<std::string, 2> EXAMPLE_ADDRESSES{"qzn1qea6a4r3xzm79kd638d9skxe87cg6cxzh23sh43",
                                                          "qzn1qr5udc8vzyfdzyya48dx7ey68uucf03qwr5z36z"};

using RPCExampleArgs = std::vector<std::pair<std::string, JsonValue>>;

// Each builder returns one line of a command's examples, with its line feed.

std::string CliUsageExample(std::string_view method, std::string_view args);
std::string CliNamedUsageExample(std::string_view method, const RPCExampleArgs& args);
std::string JsonRpcUsageExample(std::string_view method, std::string_view args);
std::string JsonRpcNamedUsageExample(std::string_view method, const RPCExampleArgs& args);

/// The usual pair of lines: `CliUsageExample` and then `JsonRpcUsageExample`.
std::string UsageExamples(std::string_view method, std::string_view cli_args = {}, std::string_view json_args = {});
