#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace QZLog {

/// Ordered: a threshold admits its own level and those above it.
enum class Level : int32_t {
    Trace,
    Debug,
    Info,
    Warning,
    Error,
};

/// A set of debug categories. Bit 23 is unused.
enum LogFlags : uint64_t {
    NONE = 0,
    NET = 1 << 0,
    TOR = 1 << 1,
    MEMPOOL = 1 << 2,
    HTTP = 1 << 3,
    BENCH = 1 << 4,
    ZMQ = 1 << 5,
    WALLETDB = 1 << 6,
    RPC = 1 << 7,
    ESTIMATEFEE = 1 << 8,
    ADDRMAN = 1 << 9,
    SELECTCOINS = 1 << 10,
    REINDEX = 1 << 11,
    CMPCTBLOCK = 1 << 12,
    RAND = 1 << 13,
    PRUNE = 1 << 14,
    PROXY = 1 << 15,
    MEMPOOLREJ = 1 << 16,
    COINDB = 1 << 17,
    QT = 1 << 18,
    LEVELDB = 1 << 19,
    VALIDATION = 1 << 20,
    I2P = 1 << 21,
    IPC = 1 << 22,
    BLOCKSTORAGE = 1 << 24,
    TXRECONCILIATION = 1 << 25,
    SCAN = 1 << 26,
    TXPACKAGES = 1 << 27,
    KERNEL = 1 << 28,
    PRIVATEBROADCAST = 1 << 29,
    MINING = 1 << 30,
    ALL = ~uint64_t{0},
};

struct NamedCategory {
    std::string_view name;
    LogFlags flag;
};

} // namespace QZLog

/// Every category, ordered by name.
extern const std::span<const QZLog::NamedCategory> LOG_CATEGORIES_BY_NAME;

/// The category called exactly `name`.
std::optional<QZLog::LogFlags> ParseLogCategory(std::string_view name);

/// The name of a single category, or "all" for `QZLog::ALL`. Any other set stops the process.
std::string_view LogCategoryName(QZLog::LogFlags category);

/// The level called exactly `name`.
std::optional<QZLog::Level> ParseLogLevel(std::string_view name);

std::string LogLevelName(QZLog::Level level);
