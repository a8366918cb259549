/*
 * Supplies the search with random words, bits and bounded numbers. Small draws are cut from a
 * cached word, while `NextWord` bypasses the cache, so the order of mixed calls decides what each
 * one gets.
 */
#pragma once

#include <bit>
#include <cstdint>

namespace cluster {

/// xoroshiro128++, seeded by SplitMix64: quick, and reproducible from a seed. Not for secrets.
class ForestRandom
{
public:
    explicit ForestRandom(uint64_t seed) : m_s0{Mix(seed + GOLDEN_RATIO)}, m_s1{Mix(seed + 2 * GOLDEN_RATIO)} {}

    uint64_t NextWord()
    {
        const uint64_t word{std::rotl(m_s0 + m_s1, 17) + m_s0};
        const uint64_t t{m_s0 ^ m_s1};
        m_s0 = std::rotl(m_s0, 49) ^ t ^ (t << 21);
        m_s1 = std::rotl(t, 28);
        return word;
    }

    bool TakeBit() { return TakeBits(1); }

    /// Draws nothing if `bound` is 1.
    uint32_t UniformBelow(uint32_t bound)
    {
        // The draw has just enough bits for `bound - 1`, and values too high are drawn again,
        // which keeps the result uniform. For 5 it takes 3 bits and rejects 5, 6 and 7. `bound`
        // must not be 0, as no value is below that.
        const int width = std::bit_width(bound - 1);
        while (true) {
            const uint32_t value{TakeBits(width)};
            if (value < bound) return value;
        }
    }

private:
    static constexpr uint64_t GOLDEN_RATIO{0x9E3779B97F4A7C15};

    static uint64_t Mix(uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    }

    uint32_t TakeBits(int count)
    {
        uint64_t bits{m_cache_word};
        if (m_cache_bits < count) {
            const uint64_t word{NextWord()};
            bits |= word << m_cache_bits;
            // With 2 bits cached and 5 wanted, the new word gives its low 3 bits and the other 61
            // are kept.
            m_cache_word = word >> (count - m_cache_bits);
            m_cache_bits += 64;
        } else {
            m_cache_word >>= count;
        }
        m_cache_bits -= count;
        return bits & ((uint64_t{1} << count) - 1);
    }

    uint64_t m_cache_word{0};
    int m_cache_bits{0};
    uint64_t m_s0;
    uint64_t m_s1;
};

} // namespace cluster
