#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

/// The Keccak-f[1600] permutation; lane (x, y) is at index x + 5y.
void KeccakF(std::array<uint64_t, 25>& lanes);

/// Incremental SHA3-256 (FIPS 202).
class SHA3_256
{
public:
    static constexpr size_t OUTPUT_SIZE{32};

    SHA3_256& Write(std::span<const unsigned char> data);

    /// Writes the digest into `output`, which must hold `OUTPUT_SIZE` bytes. Call `Reset` before hashing again.
    SHA3_256& Finalize(std::span<unsigned char> output);

    SHA3_256& Reset();

private:
    static constexpr size_t LANE_SIZE{8};
    static constexpr size_t RATE_LANES{17};

    void AbsorbLane(uint64_t lane);

    std::array<uint64_t, 25> m_lanes{};
    std::array<unsigned char, LANE_SIZE> m_partial{};
    uint32_t m_partial_len{0};
    uint32_t m_next_lane{0};
};
