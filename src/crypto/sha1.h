#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// Incremental SHA-1 (FIPS 180-4). Not collision resistant: it exists for the script opcode alone.
class CSHA1
{
public:
    static constexpr size_t OUTPUT_SIZE{20};
    static constexpr size_t BLOCK_SIZE{64};

    CSHA1();

    CSHA1& Write(const unsigned char* data, size_t len);

    /// Writes the digest of everything written. Call `Reset` before using the hasher again.
    void Finalize(unsigned char hash[OUTPUT_SIZE]);

    CSHA1& Reset();

private:
    std::array<uint32_t, 5> m_state;
    std::array<unsigned char, BLOCK_SIZE> m_buffer{};
    uint64_t m_bytes{0};
};
