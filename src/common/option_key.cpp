/*
 * Takes an option key apart and decides which value to store for it. InterpretKey yields the
 * section, the name and the negation; InterpretValue then uses that result with the option's flags
 * to allow or refuse the form.
 */
#include "common/option_key.h"

#include "common/args.h"
#include "logging/log.h"
#include "util/format.h"

KeyInfo InterpretKey(std::string_view key)
{
    constexpr std::string_view NEGATION_PREFIX{"no"};

    KeyInfo info;
    // The section must go first, because the negation prefix follows the dot. Only the first dot
    // splits: "a.b.c" gives section "a" and leaves "b.c".
    if (const size_t dot{key.find('.')}; dot != std::string_view::npos) {
        info.section = key.substr(0, dot);
        key.remove_prefix(dot + 1);
    }
    info.negated = key.starts_with(NEGATION_PREFIX);
    if (info.negated) key.remove_prefix(NEGATION_PREFIX.size());
    info.name = key;
    return info;
}

std::optional<common::SettingsValue> InterpretValue(const KeyInfo& key, const std::string* value, unsigned int flags,
                                                    std::string& error)
{
    if (key.negated) {
        if (flags & ArgsManager::DISALLOW_NEGATION) {
            error = strprintf("Negating of -%s is meaningless and therefore forbidden", key.name);
            return std::nullopt;
        }
        // A bare -nofoo stores false, and so does -nofoo=1. With -nofoo=0 the two negations cancel
        // out and true is stored.
        const bool double_negative{value && !InterpretBool(*value)};
        if (double_negative) {
            // Any text that is not a number gets here, a mistyped password included.
            LogWarning("Parsed potentially confusing double-negative -%s=%s", key.name,
                       flags & ArgsManager::SENSITIVE ? MASKED_VALUE : *value);
        }
        return common::SettingsValue{double_negative};
    }
    if (!value && (flags & ArgsManager::DISALLOW_ELISION)) {
        error = strprintf("Can not set -%s with no value. Please specify value with -%s=value.", key.name, key.name);
        return std::nullopt;
    }
    // A missing value is stored as an empty string, whereas a negated key stores a boolean.
    return common::SettingsValue{value ? *value : std::string{}};
}

std::string SettingName(const std::string& option)
{
    return option.starts_with('-') ? option.substr(1) : option;
}
