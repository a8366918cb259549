#pragma once

#include "crypto/chacha20.h"
#include "crypto/poly1305.h"

#include <cstddef>
#include <cstdint>
#include <span>

/// AEAD_CHACHA20_POLY1305 (RFC 8439). The plaintext is given in two parts that are encrypted as one, and `cipher` is
/// always `EXPANSION` bytes longer than both together.
class AEADChaCha20Poly1305
{
public:
    static constexpr unsigned KEYLEN{ChaCha20::KEYLEN};
    static constexpr unsigned EXPANSION{Poly1305::TAGLEN};
    using Nonce96 = ChaCha20::Nonce96;

    /// The key must hold `KEYLEN` bytes.
    explicit AEADChaCha20Poly1305(std::span<const std::byte> key) noexcept : m_chacha20{key} {}

    void SetKey(std::span<const std::byte> key) noexcept { m_chacha20.SetKey(key); }

    void Encrypt(std::span<const std::byte> plain1, std::span<const std::byte> plain2, std::span<const std::byte> aad,
                 Nonce96 nonce, std::span<std::byte> cipher) noexcept;

    /// Fails, writing nothing, if the tag does not match.
    [[nodiscard]] bool Decrypt(std::span<const std::byte> cipher, std::span<const std::byte> aad, Nonce96 nonce,
                               std::span<std::byte> plain1, std::span<std::byte> plain2) noexcept;

    /// Writes the keystream that would encrypt a message under `nonce`.
    void Keystream(Nonce96 nonce, std::span<std::byte> out) noexcept;

private:
    /// Leaves the stream at the first block of the message.
    void ComputeTag(Nonce96 nonce, std::span<const std::byte> aad, std::span<const std::byte> ciphertext,
                    std::span<std::byte> tag) noexcept;

    ChaCha20 m_chacha20;
};

/// The forward-secure AEAD of the encrypted transport. It numbers the packets itself and replaces its key after every
/// `rekey_interval` of them, so both ends must process the same packets in the same order.
class FSChaCha20Poly1305
{
public:
    static constexpr unsigned KEYLEN{AEADChaCha20Poly1305::KEYLEN};
    static constexpr unsigned EXPANSION{AEADChaCha20Poly1305::EXPANSION};

    FSChaCha20Poly1305(std::span<const std::byte> key, uint32_t rekey_interval) noexcept
        : m_aead{key}, m_rekey_interval{rekey_interval}
    {}

    // A copy would repeat nonces.
    FSChaCha20Poly1305(const FSChaCha20Poly1305&) = delete;
    FSChaCha20Poly1305& operator=(const FSChaCha20Poly1305&) = delete;

    void Encrypt(std::span<const std::byte> plain1, std::span<const std::byte> plain2, std::span<const std::byte> aad,
                 std::span<std::byte> cipher) noexcept;

    /// Fails, writing nothing, if the tag does not match. A rejected packet still uses up its nonce.
    [[nodiscard]] bool Decrypt(std::span<const std::byte> cipher, std::span<const std::byte> aad,
                               std::span<std::byte> plain1, std::span<std::byte> plain2) noexcept;

private:
    void NextPacket() noexcept;

    AEADChaCha20Poly1305 m_aead;
    const uint32_t m_rekey_interval;
    uint32_t m_packet_counter{0};
    uint64_t m_rekey_counter{0};
};
