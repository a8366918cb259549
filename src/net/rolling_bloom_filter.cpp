/*
 * Stamps the positions of an inserted key with the number of the current generation, and reports a
 * key as present while all its positions are non-zero. When a generation is full, insert moves to
 * the next number, first erasing the positions that still carry it, which are the oldest.
 * Positions depend on the tweak, so reset clears the table when it draws a new one.
 */
#include "net/rolling_bloom_filter.h"

#include "net/bloom_hash.h"
#include "util/overflow.h"
#include "util/random.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

// For 100 elements a generation takes 50 keys, so two full ones and the current one hold the last
// 101 to 150.
constexpr uint32_t GENERATIONS{3};
constexpr long MAX_HASH_FUNCS{50};
constexpr uint32_t WORD_BITS{64};

// A rate of 0.001 gives 9.97, rounded to 10; a rate near 1 would give 0, hence the lower bound.
uint32_t HashFunctionCount(double false_positive_rate)
{
    return std::clamp(std::lround(std::log(false_positive_rate) / std::log(0.5)), 1L, MAX_HASH_FUNCS);
}

/// Solves rate = (1 - exp(-hash_funcs * elements / positions)) ^ hash_funcs.
uint32_t PositionCount(uint32_t hash_funcs, uint32_t elements, double false_positive_rate)
{
    const double fill{std::exp(std::log(false_positive_rate) / hash_funcs)};
    return static_cast<uint32_t>(std::ceil(-1.0 * hash_funcs * elements / std::log(1.0 - fill)));
}

/// The two words of a pair whose every position holds `generation`.
uint64_t LowPlane(uint32_t generation)
{
    return generation & 1 ? ~uint64_t{0} : 0;
}

uint64_t HighPlane(uint32_t generation)
{
    return LowPlane(generation >> 1);
}

} // namespace

CRollingBloomFilter::CRollingBloomFilter(uint32_t element_count, double false_positive_rate)
    : m_hash_funcs{HashFunctionCount(false_positive_rate)}, m_entries_per_generation{CeilDiv(element_count, 2U)}
{
    assert(element_count > 0);
    // Sized for three full generations: 150 keys at a rate of 0.001 with 10 functions need 2157
    // positions, thus 34 pairs of words.
    const uint32_t positions{PositionCount(m_hash_funcs, GENERATIONS * m_entries_per_generation, false_positive_rate)};
    m_data.resize(2 * size_t{CeilDiv(positions, WORD_BITS)});
    reset();
}

void CRollingBloomFilter::reset()
{
    m_tweak = FastRandomContext{}.NextUInt32();
    m_entries_this_generation = 0;
    m_generation = 1;
    std::ranges::fill(m_data, 0);
}

CRollingBloomFilter::Position CRollingBloomFilter::PositionOf(uint32_t hash_number,
                                                              std::span<const unsigned char> key) const
{
    const uint32_t hash{BloomFilterHash(hash_number, m_tweak, key)};
    // The high bits of the hash choose the pair, without a division, and the low ones the bit.
    const size_t word{(uint64_t{hash} * m_data.size()) >> 32};
    // Clearing the lowest bit turns word 35 into 34, the first of its pair; the even table size
    // keeps the second in range.
    return {word & ~size_t{1}, uint64_t{1} << hash % WORD_BITS};
}

void CRollingBloomFilter::StartNextGeneration()
{
    m_entries_this_generation = 0;
    m_generation = m_generation % GENERATIONS + 1;

    const uint64_t low{LowPlane(m_generation)};
    const uint64_t high{HighPlane(m_generation)};
    for (size_t i = 0; i < m_data.size(); i += 2) {
        // A bit is 0 just where the position holds the number being reused, so the masking empties
        // those positions and leaves the rest.
        const uint64_t other_generations{(m_data[i] ^ low) | (m_data[i + 1] ^ high)};
        m_data[i] &= other_generations;
        m_data[i + 1] &= other_generations;
    }
}

void CRollingBloomFilter::insert(std::span<const unsigned char> key)
{
    if (m_entries_this_generation == m_entries_per_generation) StartNextGeneration();
    ++m_entries_this_generation;

    const uint64_t low{LowPlane(m_generation)};
    const uint64_t high{HighPlane(m_generation)};
    for (uint32_t n = 0; n < m_hash_funcs; ++n) {
        const auto [word, mask]{PositionOf(n, key)};
        // Replacing an older number does not lose the older key, since contains asks only for
        // non-zero.
        m_data[word] = (m_data[word] & ~mask) | (low & mask);
        m_data[word + 1] = (m_data[word + 1] & ~mask) | (high & mask);
    }
}

bool CRollingBloomFilter::contains(std::span<const unsigned char> key) const
{
    for (uint32_t n = 0; n < m_hash_funcs; ++n) {
        const auto [word, mask]{PositionOf(n, key)};
        if (((m_data[word] | m_data[word + 1]) & mask) == 0) return false;
    }
    return true;
}
