#pragma once

#include <cstdint>

// The defaults and limits of the options that only start-up reads.

inline constexpr bool DEFAULT_STOPAFTERBLOCKIMPORT{false};
inline constexpr bool DEFAULT_I2P_ACCEPT_INCOMING{true};
inline constexpr bool DEFAULT_NATPMP{true};
inline constexpr bool DEFAULT_PROXYRANDOMIZE{true};
inline constexpr bool DEFAULT_V2_TRANSPORT{true};
inline constexpr bool DEFAULT_PEERBLOOMFILTERS{false};
inline constexpr bool DEFAULT_PEERBLOCKFILTERS{false};
inline constexpr bool DEFAULT_REST_ENABLE{false};
/// These two are in units of 1000 bytes.
inline constexpr int64_t DEFAULT_MAXRECEIVEBUFFER{5000};
inline constexpr int64_t DEFAULT_MAXSENDBUFFER{1000};
inline constexpr int64_t DEFAULT_BLOCKSONLY_MAX_MEMPOOL_SIZE_MB{5};
/// The highest -maxconnections.
inline constexpr int MAX_AUTOMATIC_CONNECTIONS{2000};
