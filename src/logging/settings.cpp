/*
 * Turns the names of logging categories and levels into logger settings, and lists the names that
 * can be given. The setters parse first and store afterwards, so an unknown name returns false and
 * changes nothing. `Threshold` reads what the level setters stored: a category's own level if it
 * has one, else the global level.
 */
#include "logging/log.h"
#include "logging/logger.h"
#include "util/text.h"

#include <algorithm>
#include <array>

namespace QZLog {
namespace {

/// Nothing can hide a warning or an error.
constexpr std::array THRESHOLD_LEVELS{Level::Info, Level::Debug, Level::Trace};

/// Still accepted, so that old configuration files keep working.
constexpr std::string_view RETIRED_CATEGORY{"libevent"};

// A name that does not parse gives an empty optional, which equals no element of the array, so it
// ends as `nullopt` just like a level outside the array.
std::optional<Level> ParseThreshold(std::string_view name)
{
    const std::optional<Level> level{ParseLogLevel(name)};
    return std::ranges::count(THRESHOLD_LEVELS, level) != 0 ? level : std::nullopt;
}

} // namespace

std::optional<LogFlags> Logger::GetLogCategory(std::string_view name)
{
    if (name.empty() || name == "1" || name == "all") return ALL;
    // The name is known but stands for no flags, so callers report success where an unknown name
    // would fail.
    if (name == RETIRED_CATEGORY) {
        LogWarning("The logging category `%s` is deprecated, does nothing, and will be removed in a future version",
                   name);
        return NONE;
    }
    return ParseLogCategory(name);
}

bool Logger::TurnOnCategory(std::string_view name)
{
    const std::optional<LogFlags> categories{GetLogCategory(name)};
    if (categories) TurnOnCategory(*categories);
    return categories.has_value();
}

bool Logger::TurnOffCategory(std::string_view name)
{
    const std::optional<LogFlags> categories{GetLogCategory(name)};
    if (categories) TurnOffCategory(*categories);
    return categories.has_value();
}

bool Logger::SetGlobalLevelByName(std::string_view level_name)
{
    const std::optional<Level> level{ParseThreshold(level_name)};
    if (level) m_global_level = *level;
    return level.has_value();
}

bool Logger::SetCategoryLevelByName(std::string_view category_name, std::string_view level_name)
{
    const std::optional<LogFlags> category{GetLogCategory(category_name)};
    const std::optional<Level> level{ParseThreshold(level_name)};
    if (!category || !level) return false;

    // A retired name arrives as `NONE`: it is accepted, but no level is stored under it. The lock
    // is taken only for the store, after the parsing, which may itself log.
    if (*category != NONE) WITH_LOCK(m_mutex, m_level_by_category[*category] = *level);
    return true;
}

Level Logger::Threshold(LogFlags category) const
{
    LOCK(m_mutex);
    const auto own{m_level_by_category.find(category)};
    return own != m_level_by_category.end() ? own->second : m_global_level.load();
}

std::vector<CategoryState> Logger::ListCategories() const
{
    std::vector<CategoryState> states;
    states.reserve(LOG_CATEGORIES_BY_NAME.size());
    for (const auto& [name, flag] : LOG_CATEGORIES_BY_NAME)
        states.push_back({std::string{name}, IsCategoryEnabled(flag)});
    return states;
}

std::string Logger::CategoryListText() const
{
    return Join(LOG_CATEGORIES_BY_NAME, ", ", &NamedCategory::name);
}

std::string Logger::ListLevelNames()
{
    return Join(THRESHOLD_LEVELS, ", ", LogLevelName);
}

} // namespace QZLog
