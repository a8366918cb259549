#pragma once

#include "common/settings.h"
#include "util/fs.h"

#include <map>
#include <string>
#include <vector>

/// Reads a file that holds one JSON object, such as settings.json or the ban list. Clears `values` and `errors` first.
/// An absent file reads as empty. On failure `values` is empty and `errors` says why. Throws `fs::filesystem_error` if
/// the path cannot be examined.
[[nodiscard]] bool ReadSettings(const fs::path& path, std::map<std::string, common::SettingsValue>& values,
                                std::vector<std::string>& errors);

/// Writes `values` as one JSON object, headed by a warning against editing it. On failure appends to `errors` and may
/// leave a partial file, so write to a temporary name and rename it.
[[nodiscard]] bool WriteSettings(const fs::path& path, const std::map<std::string, common::SettingsValue>& values,
                                 std::vector<std::string>& errors);
