#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

/// A fresh, unpredictable word for the key of a salted hasher.
uint64_t DrawHasherSalt();

/// Hashes byte strings for a hash table under a random key of its own, so that nobody outside can choose keys that
/// collide. Copies share the key. Immutable, so threads may share one.
class SaltedSpanSipHasher
{
public:
    uint64_t Hash(std::span<const unsigned char> bytes) const noexcept;
    std::size_t operator()(std::span<const unsigned char> bytes) const noexcept { return Hash(bytes); }

private:
    uint64_t m_k0{DrawHasherSalt()};
    uint64_t m_k1{DrawHasherSalt()};
};

/// Byte vectors are spans, so one hasher serves both.
using SaltedSipHasher = SaltedSpanSipHasher;
