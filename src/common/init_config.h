#pragma once

#include "util/translation.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class ArgsManager;

namespace common {

enum class ConfigErrorKind {
    Failed,
    /// The settings file could not be written.
    WriteFailed,
    /// The settings file could not be read, and the caller chose not to reset it.
    Aborted,
};

/// Why start-up cannot go on.
struct ConfigError {
    ConfigErrorKind kind;
    bilingual_str message;
    /// Lines about the settings file; empty for other errors.
    std::vector<std::string> details{};
};

/// Asked what to do about an unreadable settings file: true aborts, false replaces it with default settings.
using SettingsAbortFn = std::function<bool(const bilingual_str& message, const std::vector<std::string>& details)>;

/// Configures the process once its command line is parsed: reads the configuration file, selects the network, creates
/// the data directories, and reads and rewrites the settings file. Without `settings_abort_fn` an unreadable settings
/// file is an error, and is left as it is.
[[nodiscard]] std::optional<ConfigError> InitConfig(ArgsManager& args, const SettingsAbortFn& settings_abort_fn = {});

} // namespace common
