/*
 * Default settings of the indexes: flags, except the block filter's text.
 */
#pragma once

inline constexpr bool DEFAULT_TXINDEX{false};
inline constexpr bool DEFAULT_TXOSPENDERINDEX{false};
inline constexpr bool DEFAULT_COINSTATSINDEX{false};
inline constexpr const char* DEFAULT_BLOCKFILTERINDEX{"0"};
