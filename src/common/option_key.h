#pragma once

#include "common/settings.h"

#include <optional>
#include <string>
#include <string_view>

/// What the log shows in place of the value of a sensitive option.
inline constexpr char MASKED_VALUE[] = "****";

/// An option's key as the user wrote it ("regtest.nolisten"), taken apart.
struct KeyInfo {
    std::string name;
    /// Empty if the key has no section prefix.
    std::string section;
    bool negated{false};
};

/// Splits a key that has no leading dash. Any name that starts with "no" is read as a negation.
KeyInfo InterpretKey(std::string_view key);

/// The value to store for a key given with `value`, or without one if that is null. Fails with `error` set if the
/// option's `ArgsManager::Flags` forbid that form.
std::optional<common::SettingsValue> InterpretValue(const KeyInfo& key, const std::string* value, unsigned int flags,
                                                    std::string& error);

/// The name under which an option's values are stored: without its leading dash.
std::string SettingName(const std::string& option);
