#pragma once

#include "crypto/hash.h"

#include <cstdint>
#include <span>

/// One of the family of hash functions that a bloom filter applies to each key. `tweak` selects the family.
inline uint32_t BloomFilterHash(uint32_t hash_number, uint32_t tweak, std::span<const unsigned char> key)
{
    // Keeps the seeds of the hash functions far apart.
    constexpr uint32_t SEED_STEP{0xFBA4C795};
    return MurmurHash3(hash_number * SEED_STEP + tweak, key);
}
