#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

/// Incremental SHA-256 (FIPS 180-4). A copy taken after a common prefix goes on independently.
class CSHA256
{
public:
    static constexpr size_t OUTPUT_SIZE{32};
    static constexpr size_t BLOCK_SIZE{64};

    CSHA256();

    CSHA256& Write(const unsigned char* data, size_t len)
    {
        // Most writes are a serialized field of a few bytes that leaves the current block unfinished: those are only
        // buffered here, which spares them a call. The rest compresses blocks and takes the path out of line.
        const size_t fill{m_bytes % BLOCK_SIZE};
        if (len >= BLOCK_SIZE - fill) return WriteCompressing(data, len);
        std::copy_n(data, len, m_buffer.begin() + fill);
        m_bytes += len;
        return *this;
    }

    /// Writes the digest of everything written. Call `Reset` before using the hasher again.
    void Finalize(unsigned char hash[OUTPUT_SIZE]);

    CSHA256& Reset();

private:
    /// `Write` for bytes that complete at least one block.
    CSHA256& WriteCompressing(const unsigned char* data, size_t len);

    std::array<uint32_t, 8> m_state;
    std::array<unsigned char, BLOCK_SIZE> m_buffer{};
    uint64_t m_bytes{0};
};

namespace sha256_implementation {

/// The processor-specific implementations that `SHA256AutoDetect` may install, as a bit set.
enum UseImplementation : uint8_t {
    STANDARD = 0,
    USE_SSE4 = 1 << 0, ///< Also the gate for the other two: without it only portable code is installed.
    USE_AVX2 = 1 << 1,
    USE_SHANI = 1 << 2,
    USE_SSE4_AND_AVX2 = USE_SSE4 | USE_AVX2,
    USE_SSE4_AND_SHANI = USE_SSE4 | USE_SHANI,
    USE_ALL = USE_SSE4 | USE_AVX2 | USE_SHANI,
};

} // namespace sha256_implementation

/// Installs the fastest implementations that both the processor and `allowed` permit, and returns a text naming them.
/// Stops the process if they fail the self-test. No other thread may hash during the call; hashing before the first
/// call uses portable code, with the same results.
std::string SHA256AutoDetect(sha256_implementation::UseImplementation allowed = sha256_implementation::USE_ALL);

/// Writes the double SHA-256 of each of `count` consecutive 64-byte inputs, 32 bytes for each.
/// `output` may equal `input`, which halves a level of a merkle tree in place.
void SHA256D64(unsigned char* output, const unsigned char* input, size_t count);
