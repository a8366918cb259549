#pragma once

#include <chrono>

inline constexpr bool DEFAULT_ACCEPT_STALE_FEE_ESTIMATES{false};
/// An estimates file older than this is stale: it describes a fee market that has passed.
inline constexpr std::chrono::hours MAX_FEE_ESTIMATES_FILE_AGE{60};
/// How often the estimates are written while the node runs.
inline constexpr std::chrono::hours FEE_ESTIMATES_FLUSH_INTERVAL{1};
