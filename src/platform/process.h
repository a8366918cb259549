#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace platform {

/// The first act of every `main`: new files are private to the user, and writing to a closed pipe or socket is an
/// error instead of the end of the process.
void SetUpProcess();

uint32_t ProcessId();

/// The `NAME=value` strings of the environment, in place.
std::span<char* const> Environment();

/// `$HOME`, or failing that the user's entry in the account database. Empty when neither names a directory.
std::filesystem::path HomeDirectory();

std::optional<std::string> HostName();

} // namespace platform
