#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// Incremental RIPEMD-160.
class CRIPEMD160
{
public:
    static constexpr size_t OUTPUT_SIZE{20};
    static constexpr size_t BLOCK_SIZE{64};

    CRIPEMD160();

    CRIPEMD160& Write(const unsigned char* data, size_t len);

    /// Writes the digest of everything written. Call `Reset` before using the hasher again.
    void Finalize(unsigned char hash[OUTPUT_SIZE]);

    CRIPEMD160& Reset();

private:
    std::array<uint32_t, 5> m_state;
    std::array<unsigned char, BLOCK_SIZE> m_buffer{};
    uint64_t m_bytes{0};
};
