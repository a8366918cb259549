/*
 * Translates log categories and severity levels to their names and back, using two constant
 * tables. Categories are found by scanning pairs of name and flag, while a level's number is its
 * position in its table. Parsing answers an unknown name with an empty optional, but naming a
 * value without an entry trips an assertion.
 */
#include "logging/categories.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace {

using namespace QZLog;

constexpr auto CATEGORIES{std::to_array<NamedCategory>({
    {"addrman", ADDRMAN},
    {"bench", BENCH},
    {"blockstorage", BLOCKSTORAGE},
    {"cmpctblock", CMPCTBLOCK},
    {"coindb", COINDB},
    {"estimatefee", ESTIMATEFEE},
    {"http", HTTP},
    {"i2p", I2P},
    {"ipc", IPC},
    {"kernel", KERNEL},
    {"leveldb", LEVELDB},
    {"mempool", MEMPOOL},
    {"mempoolrej", MEMPOOLREJ},
    {"mining", MINING},
    {"net", NET},
    {"privatebroadcast", PRIVATEBROADCAST},
    {"proxy", PROXY},
    {"prune", PRUNE},
    {"qt", QT},
    {"rand", RAND},
    {"reindex", REINDEX},
    {"rpc", RPC},
    {"scan", SCAN},
    {"selectcoins", SELECTCOINS},
    {"tor", TOR},
    {"txpackages", TXPACKAGES},
    {"txreconciliation", TXRECONCILIATION},
    {"validation", VALIDATION},
    {"walletdb", WALLETDB},
    {"zmq", ZMQ},
})};

// Collects the flags met so far in one mask. After 512 and 16 the mask is 528, so a later 16 would
// overlap and fail the build. With a shared flag, LogCategoryName could only ever find the first
// of the two names.
constexpr bool NoFlagIsShared()
{
    uint64_t seen{0};
    for (const NamedCategory& category : CATEGORIES) {
        if ((seen & category.flag) != 0) return false;
        seen |= category.flag;
    }
    return true;
}

static_assert(NoFlagIsShared());
// The lookups here scan and need no order; readers of the exported span rely on it.
static_assert(std::ranges::is_sorted(CATEGORIES, {}, &NamedCategory::name));

/// Indexed by level.
constexpr auto LEVEL_NAMES{std::to_array<std::string_view>({"trace", "debug", "info", "warning", "error"})};

} // namespace

constinit const std::span<const NamedCategory> LOG_CATEGORIES_BY_NAME{CATEGORIES};

std::optional<LogFlags> ParseLogCategory(std::string_view name)
{
    const auto found{std::ranges::find(CATEGORIES, name, &NamedCategory::name)};
    if (found == CATEGORIES.end()) return std::nullopt;
    return found->flag;
}

std::string_view LogCategoryName(LogFlags category)
{
    // ALL has no row in the table, so ParseLogCategory does not accept "all" either.
    if (category == ALL) return "all";
    const auto found{std::ranges::find(CATEGORIES, category, &NamedCategory::flag)};
    assert(found != CATEGORIES.end());
    return found->name;
}

std::optional<Level> ParseLogLevel(std::string_view name)
{
    const auto found{std::ranges::find(LEVEL_NAMES, name)};
    if (found == LEVEL_NAMES.end()) return std::nullopt;
    // "info" is at offset 2, the value of Level::Info, so a new level needs its name at the
    // matching position.
    return static_cast<Level>(found - LEVEL_NAMES.begin());
}

std::string LogLevelName(Level level)
{
    const auto index{static_cast<std::size_t>(level)};
    assert(index < LEVEL_NAMES.size());
    return std::string{LEVEL_NAMES[index]};
}
