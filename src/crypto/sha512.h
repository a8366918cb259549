#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// Incremental SHA-512 (FIPS 180-4).
class CSHA512
{
public:
    static constexpr size_t OUTPUT_SIZE{64};
    static constexpr size_t BLOCK_SIZE{128};

    CSHA512();

    CSHA512& Write(const unsigned char* data, size_t len);

    /// Writes the digest of everything written. Call `Reset` before using the hasher again.
    void Finalize(unsigned char hash[OUTPUT_SIZE]);

    CSHA512& Reset();

    /// The number of bytes written since construction or `Reset`.
    uint64_t BytesWritten() const { return m_bytes; }

private:
    std::array<uint64_t, 8> m_state;
    std::array<unsigned char, BLOCK_SIZE> m_buffer{};
    uint64_t m_bytes{0};
};
