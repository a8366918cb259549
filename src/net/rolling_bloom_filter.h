#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/// A set of the most recently inserted keys, in fixed memory. It always contains the last `element_count` of them,
/// forgets a key before half as many again have followed, and wrongly claims others at about the given rate.
/// Not thread-safe.
class CRollingBloomFilter
{
public:
    /// `element_count` must be at least 1, and the rate lie strictly between 0 and 1.
    CRollingBloomFilter(uint32_t element_count, double false_positive_rate);

    void insert(std::span<const unsigned char> key);
    bool contains(std::span<const unsigned char> key) const;

    /// Forgets everything, and changes which keys collide.
    void reset();

private:
    /// One position of the filter: the same bit in each word of a pair.
    struct Position {
        size_t low_word;
        uint64_t mask;
    };

    Position PositionOf(uint32_t hash_number, std::span<const unsigned char> key) const;
    void StartNextGeneration();

    const uint32_t m_hash_funcs;
    const uint32_t m_entries_per_generation;
    uint32_t m_entries_this_generation{0};
    /// 1, 2 or 3.
    uint32_t m_generation{1};
    /// The two bits of a position hold the generation that last set it, or 0.
    std::vector<uint64_t> m_data;
    uint32_t m_tweak{0};
};
