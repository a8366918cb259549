#include "common/settings.h"

namespace common {
namespace {

template <typename Map>
const typename Map::mapped_type* Find(const Map& map, const std::string& key)
{
    const auto it{map.find(key)};
    return it == map.end() ? nullptr : &it->second;
}

/// Calls `visit(span, source)` for each source that has an entry for `name`, highest precedence first.
template <typename Visitor>
void ForEachSource(const Settings& settings, const std::string& section, const std::string& name, Visitor&& visit)
{
    const auto look_in = [&](const auto* values_by_name, SettingsSource source) {
        if (!values_by_name) return;
        if (const auto* values{Find(*values_by_name, name)}) visit(SettingsSpan{*values}, source);
    };
    look_in(&settings.forced_values, SettingsSource::Forced);
    look_in(&settings.command_line_values, SettingsSource::CommandLine);
    look_in(&settings.rw_settings, SettingsSource::RwSettings);
    if (!section.empty()) look_in(Find(settings.config_sections, section), SettingsSource::ConfigNetworkSection);
    look_in(Find(settings.config_sections, ""), SettingsSource::ConfigDefaultSection);
}

bool IsConfigFile(SettingsSource source)
{
    return source == SettingsSource::ConfigNetworkSection || source == SettingsSource::ConfigDefaultSection;
}

bool IsPersistent(SettingsSource source)
{
    return source == SettingsSource::RwSettings || IsConfigFile(source);
}

void AppendFlattened(std::vector<SettingsValue>& list, const SettingsSpan& span)
{
    for (const SettingsValue& value : span) {
        if (value.IsArray()) {
            list.insert(list.end(), value.GetValues().begin(), value.GetValues().end());
        } else {
            list.push_back(value);
        }
    }
}

} // namespace

bool IsNegation(const SettingsValue& value)
{
    return value.IsFalse();
}

size_t SettingsSpan::negated() const
{
    size_t count{m_values.size()};
    while (count > 0 && !IsNegation(m_values[count - 1])) {
        --count;
    }
    return count;
}

SettingsValue GetSetting(const Settings& settings, const std::string& section, const std::string& name,
                         bool ignore_default_section, bool persistent_only, bool chain_type_lookup)
{
    const SettingsValue* chosen{nullptr};
    ForEachSource(settings, section, name, [&](const SettingsSpan& span, SettingsSource source) {
        if (chosen || (persistent_only && !IsPersistent(source))) return;
        if (span.last_negated()) {
            // A negation reaches every network, even from a default section that is otherwise ignored.
            if (!chain_type_lookup) chosen = span.end() - 1;
            return;
        }
        if (span.empty() || (ignore_default_section && source == SettingsSource::ConfigDefaultSection)) return;
        const bool first_wins{IsConfigFile(source) && !chain_type_lookup};
        chosen = first_wins ? span.begin() : span.end() - 1;
    });
    return chosen ? *chosen : SettingsValue{};
}

std::vector<SettingsValue> GetSettingsList(const Settings& settings, const std::string& section,
                                           const std::string& name, bool ignore_default_section)
{
    std::vector<SettingsValue> list;
    bool closed{false};
    bool negated_to_empty{false};
    ForEachSource(settings, section, name, [&](const SettingsSpan& span, SettingsSource source) {
        if (ignore_default_section && source == SettingsSource::ConfigDefaultSection) return;
        if (!closed || (IsConfigFile(source) && !negated_to_empty)) AppendFlattened(list, span);
        closed |= span.negated() > 0 || source == SettingsSource::Forced;
        negated_to_empty |= span.last_negated() && list.empty();
    });
    return list;
}

bool OnlyHasDefaultSectionSetting(const Settings& settings, const std::string& section, const std::string& name)
{
    bool in_default_section{false};
    bool elsewhere{false};
    ForEachSource(settings, section, name, [&](const SettingsSpan& span, SettingsSource source) {
        if (span.empty()) return;
        (source == SettingsSource::ConfigDefaultSection ? in_default_section : elsewhere) = true;
    });
    return in_default_section && !elsewhere;
}

void SetOrEraseSetting(std::map<std::string, SettingsValue>& values, const std::string& name, SettingsValue value)
{
    if (value.IsNull()) {
        values.erase(name);
    } else {
        values.insert_or_assign(name, std::move(value));
    }
}

} // namespace common
