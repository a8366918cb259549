#include "common/setting_conversions.h"

#include "util/parse.h"

#include <cstdint>

using common::SettingsValue;

std::optional<std::string> SettingToString(const SettingsValue& value)
{
    if (value.IsNull()) return std::nullopt;
    if (value.IsBool()) return value.GetBool() ? "1" : "0";
    if (value.IsNumber()) return value.Text();
    return value.GetString();
}

std::string SettingToString(const SettingsValue& value, const std::string& default_value)
{
    return SettingToString(value).value_or(default_value);
}

bool InterpretBool(const std::string& text)
{
    return text.empty() || SaturatingAtoi<int>(text) != 0;
}

std::optional<bool> SettingToBool(const SettingsValue& value)
{
    if (value.IsNull()) return std::nullopt;
    if (value.IsBool()) return value.GetBool();
    return InterpretBool(value.GetString());
}

bool SettingToBool(const SettingsValue& value, bool default_value)
{
    return SettingToBool(value).value_or(default_value);
}

template <std::integral T>
std::optional<T> SettingValueToInteger(const SettingsValue& value)
{
    if (value.IsNull()) return std::nullopt;
    if (value.IsBool()) return static_cast<T>(value.GetBool());
    if (value.IsNumber()) return value.GetInt<T>();
    return SaturatingAtoi<T>(value.GetString());
}

template std::optional<int8_t> SettingValueToInteger(const SettingsValue&);
template std::optional<uint8_t> SettingValueToInteger(const SettingsValue&);
template std::optional<int16_t> SettingValueToInteger(const SettingsValue&);
template std::optional<uint16_t> SettingValueToInteger(const SettingsValue&);
template std::optional<int32_t> SettingValueToInteger(const SettingsValue&);
template std::optional<uint32_t> SettingValueToInteger(const SettingsValue&);
template std::optional<int64_t> SettingValueToInteger(const SettingsValue&);
template std::optional<uint64_t> SettingValueToInteger(const SettingsValue&);
