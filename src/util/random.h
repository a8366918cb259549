#pragma once

#include "crypto/chacha20.h"
#include "crypto/endian.h"
#include "util/uint256.h"

#include <array>
#include <bit>
#include <cassert>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

// The process-wide generator hashes fresh entropy into a secret state on every request. Any thread may use it. Its
// first request also seeds it from the hardware, the system and the environment, which takes about 100 ms.

/// Fills at most 32 bytes with strong randomness, without asking the operating system for more entropy.
void GetRandomBytes(std::span<unsigned char> bytes);

/// Like `GetRandomBytes`, but first mixes in the system's generator, and is never deterministic. For long-term secrets.
void GetStrongRandomBytes(std::span<unsigned char> bytes);

/// Mixes in what has changed since the last call and strengthens the state for 10 ms.
void AddPeriodicEntropy();

/// Notes an event and its moment as entropy for later requests. Cheap enough to call for every message.
void AddRandomEvent(uint32_t event_value);

/// Pays for the first seeding now, and logs which hardware generators are used.
void InitRandomness();

/// Whether the system's generator and the processor's timestamp counter seem to work.
[[nodiscard]] bool RandomSanityCheck();

/// For tests: makes `GetRandomBytes`, and all that is seeded from it, reproducible for the rest of the process.
void MakeRandomnessDeterministic(const uint256& seed);

/// Maps 64 uniform bits to an exponentially distributed value with mean 1.
double RandomExponentialFactor(uint64_t uniform) noexcept;

/// A cheap generator for one owner: a ChaCha20 keystream, keyed from `GetRandomBytes` at the first draw.
/// Not thread-safe. It is a standard uniform random bit generator, so `std::shuffle` takes it.
class FastRandomContext
{
public:
    /// A deterministic context yields the keystream of the all-zero key.
    explicit FastRandomContext(bool deterministic = false) noexcept;
    explicit FastRandomContext(const uint256& seed) noexcept;

    // A copy would repeat the draws of its original.
    FastRandomContext(const FastRandomContext&) = delete;
    FastRandomContext& operator=(const FastRandomContext&) = delete;

    /// Starts afresh, as if constructed from `seed`.
    void SetSeed(const uint256& seed) noexcept;

    void FillBytes(std::span<std::byte> output)
    {
        if (m_needs_seed) Reseed();
        m_stream.Keystream(output);
    }
    void FillBytes(std::span<unsigned char> output) { FillBytes(std::as_writable_bytes(output)); }

    uint64_t NextUInt64()
    {
        std::array<unsigned char, sizeof(uint64_t)> bytes;
        FillBytes(bytes);
        return ReadLE64(bytes.data());
    }

    uint32_t NextUInt32() { return static_cast<uint32_t>(DrawBits(32)); }

    uint256 NextUInt256();

    /// A number of `count` random bits, 0 to 64.
    uint64_t DrawBits(int count)
    {
        if (count == WORD_BITS) return NextUInt64();

        uint64_t bits{m_bit_buffer};
        if (count <= m_bits_in_buffer) {
            m_bit_buffer >>= count;
            m_bits_in_buffer -= count;
        } else {
            const uint64_t fresh{NextUInt64()};
            bits |= fresh << m_bits_in_buffer;
            m_bit_buffer = fresh >> (count - m_bits_in_buffer);
            m_bits_in_buffer += WORD_BITS - count;
        }
        return bits & ((uint64_t{1} << count) - 1);
    }

    bool DrawBool() { return DrawBits(1) != 0; }

    /// A uniform integer from 0 up to, but not including, `bound`, which must be positive.
    template <std::integral Integer>
    Integer UniformBelow(Integer bound)
    {
        assert(bound > 0);
        const uint64_t largest{static_cast<uint64_t>(bound) - 1};
        const int width{static_cast<int>(std::bit_width(largest))};
        uint64_t value{DrawBits(width)};
        while (value > largest)
            value = DrawBits(width);
        return static_cast<Integer>(value);
    }

    /// A uniform duration below `bound`, in whole units of `bound`: convert it first for a finer result.
    template <typename Rep, typename Period>
    std::chrono::duration<Rep, Period> UniformBelow(std::chrono::duration<Rep, Period> bound)
    {
        return std::chrono::duration<Rep, Period>{UniformBelow(bound.count())};
    }

    /// The time to the next event of a Poisson process whose events lie `mean` apart on average.
    std::chrono::microseconds DrawExponentialDuration(std::chrono::microseconds mean);

    using result_type = uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() { return NextUInt64(); }

private:
    static constexpr int WORD_BITS{64};

    void Reseed();

    /// Bits not yet handed out, at the low end.
    uint64_t m_bit_buffer{0};
    int m_bits_in_buffer{0};
    bool m_needs_seed;
    ChaCha20 m_stream;
};
