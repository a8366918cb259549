#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

/// The Poly1305 one-time authenticator (RFC 8439). A key must never authenticate two messages.
class Poly1305
{
public:
    static constexpr unsigned TAGLEN{16};
    static constexpr unsigned KEYLEN{32};

    /// The key must hold `KEYLEN` bytes.
    explicit Poly1305(std::span<const std::byte> key) noexcept;

    Poly1305& Update(std::span<const std::byte> message) noexcept;

    /// Writes the tag into `out`, which must hold `TAGLEN` bytes, and wipes the key.
    void Finalize(std::span<std::byte> out) noexcept;

private:
    static constexpr size_t BLOCKLEN{16};

    void ProcessBlocks(std::span<const std::byte> blocks) noexcept;

    std::array<uint32_t, 5> m_r;   ///< The clamped multiplier, in 26-bit limbs.
    std::array<uint32_t, 5> m_h{}; ///< The accumulator, in 26-bit limbs.
    std::array<uint32_t, 4> m_s;   ///< The pad that is added last.
    size_t m_leftover{0};
    std::array<std::byte, BLOCKLEN> m_buffer{};
    bool m_final{false}; ///< The block in hand is the padded last one.
};
