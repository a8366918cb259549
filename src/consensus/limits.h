#pragma once

#include <cstdint>

/// How many times more a byte outside the witness weighs than one inside it.
inline constexpr int WITNESS_SCALE_FACTOR{4};
inline constexpr unsigned int MAX_BLOCK_WEIGHT{4'000'000};
/// Follows from the weight limit; for sizing buffers.
inline constexpr unsigned int MAX_BLOCK_SERIALIZED_SIZE{4'000'000};
inline constexpr int64_t MAX_BLOCK_SIGOPS_COST{80'000};

/// How many blocks must follow a coinbase before it can be spent.
inline constexpr int COINBASE_MATURITY{100};

/// How far, in seconds, a block's time may be ahead of our clock.
inline constexpr int64_t MAX_FUTURE_BLOCK_TIME{2 * 60 * 60};
/// Where `fEnforceZQP94` holds: how far, in seconds, the first block of a period may lie before its predecessor.
inline constexpr int64_t MAX_TIMEWARP{600};
