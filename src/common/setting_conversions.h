#pragma once

#include "common/settings.h"

#include <concepts>
#include <optional>
#include <string>

// Each conversion gives no result (or the default) for null, and throws `JsonValue::type_error` for a kind of value it
// cannot read. Only the settings file and forced values can hold such kinds.

/// A bool reads as "1" or "0", a number as its text.
std::optional<std::string> SettingToString(const common::SettingsValue& value);
std::string SettingToString(const common::SettingsValue& value, const std::string& default_value);

/// A text is true when it is empty (`-foo`) or starts with a non-zero integer; so "true" is false.
bool InterpretBool(const std::string& text);

std::optional<bool> SettingToBool(const common::SettingsValue& value);
bool SettingToBool(const common::SettingsValue& value, bool default_value);

/// A text reads as its leading digits, clamped to the range of `T`, and as 0 if it has none. A JSON number that is not
/// an integer in that range throws `std::runtime_error`. Defined for the fixed-width integer types.
template <std::integral T>
std::optional<T> SettingValueToInteger(const common::SettingsValue& value);

template <std::integral T>
T SettingValueToInteger(const common::SettingsValue& value, T default_value)
{
    return SettingValueToInteger<T>(value).value_or(default_value);
}
