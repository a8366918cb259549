/*
 * Encrypts and authenticates messages with ChaCha20 and Poly1305, and builds on that a packet
 * cipher that takes its nonces from two counters. Encryption and decryption share one ChaCha20
 * object, whose position matters: computing a tag seeks to block 0 and leaves the stream at block
 * 1. Encryption therefore handles the message first and the tag last, while decryption checks the
 * tag first and then reads on without another seek. The packet cipher moves its counters after
 * each packet, authentic or not.
 */
#include "crypto/aead.h"

#include "crypto/endian.h"
#include "support/cleanse.h"

#include <array>
#include <cassert>

namespace {

/// Block 0 of each nonce keys the authenticator; the message is encrypted from block 1 on.
constexpr uint32_t AUTHENTICATOR_BLOCK{0};
constexpr uint32_t FIRST_MESSAGE_BLOCK{1};

/// No packet has this number, so its keystream is free to supply the next key.
constexpr uint32_t REKEY_PACKET{0xffffffff};

void UpdatePadded(Poly1305& authenticator, std::span<const std::byte> bytes)
{
    static constexpr std::array<std::byte, 16> ZEROS{};
    // The unsigned subtraction wraps, which gives the bytes missing to a multiple of 16: 20 bytes
    // get 12 zeros, 32 get none.
    authenticator.Update(bytes).Update(std::span{ZEROS}.first((0 - bytes.size()) % ZEROS.size()));
}

/// Takes the same time wherever the tags differ.
bool TagsEqual(std::span<const std::byte> a, std::span<const std::byte> b)
{
    std::byte difference{0};
    for (size_t i = 0; i < Poly1305::TAGLEN; ++i)
        difference |= a[i] ^ b[i];
    return difference == std::byte{0};
}

} // namespace

void AEADChaCha20Poly1305::ComputeTag(Nonce96 nonce, std::span<const std::byte> aad,
                                      std::span<const std::byte> ciphertext, std::span<std::byte> tag) noexcept
{
    std::array<std::byte, ChaCha20::BLOCKLEN> key_block;
    m_chacha20.Seek(nonce, AUTHENTICATOR_BLOCK);
    // Only the first 32 bytes become the key, but reading the whole block is what moves the stream
    // on to block 1 for `Decrypt`.
    m_chacha20.Keystream(key_block);

    Poly1305 authenticator{std::span{key_block}.first(Poly1305::KEYLEN)};
    UpdatePadded(authenticator, aad);
    UpdatePadded(authenticator, ciphertext);
    // The lengths show where each part ended, so padding zeros cannot pass for data, nor bytes
    // move between the two parts.
    std::array<std::byte, 16> lengths;
    WriteLE64(lengths.data(), aad.size());
    WriteLE64(lengths.data() + 8, ciphertext.size());
    authenticator.Update(lengths).Finalize(tag);
}

void AEADChaCha20Poly1305::Encrypt(std::span<const std::byte> plain1, std::span<const std::byte> plain2,
                                   std::span<const std::byte> aad, Nonce96 nonce, std::span<std::byte> cipher) noexcept
{
    assert(cipher.size() == plain1.size() + plain2.size() + EXPANSION);
    const auto ciphertext{cipher.first(cipher.size() - EXPANSION)};
    m_chacha20.Seek(nonce, FIRST_MESSAGE_BLOCK);
    m_chacha20.Crypt(plain1, ciphertext.first(plain1.size()));
    // Carries on where the first part stopped, even inside a keystream block, so the split does
    // not affect the ciphertext.
    m_chacha20.Crypt(plain2, ciphertext.last(plain2.size()));
    ComputeTag(nonce, aad, ciphertext, cipher.last(EXPANSION));
}

bool AEADChaCha20Poly1305::Decrypt(std::span<const std::byte> cipher, std::span<const std::byte> aad, Nonce96 nonce,
                                   std::span<std::byte> plain1, std::span<std::byte> plain2) noexcept
{
    assert(cipher.size() == plain1.size() + plain2.size() + EXPANSION);
    const auto ciphertext{cipher.first(cipher.size() - EXPANSION)};
    std::array<std::byte, EXPANSION> expected_tag;
    ComputeTag(nonce, aad, ciphertext, expected_tag);
    if (!TagsEqual(expected_tag, cipher.last(EXPANSION))) return false;

    m_chacha20.Crypt(ciphertext.first(plain1.size()), plain1);
    m_chacha20.Crypt(ciphertext.last(plain2.size()), plain2);
    return true;
}

void AEADChaCha20Poly1305::Keystream(Nonce96 nonce, std::span<std::byte> out) noexcept
{
    m_chacha20.Seek(nonce, FIRST_MESSAGE_BLOCK);
    m_chacha20.Keystream(out);
}

void FSChaCha20Poly1305::Encrypt(std::span<const std::byte> plain1, std::span<const std::byte> plain2,
                                 std::span<const std::byte> aad, std::span<std::byte> cipher) noexcept
{
    m_aead.Encrypt(plain1, plain2, aad, {m_packet_counter, m_rekey_counter}, cipher);
    NextPacket();
}

bool FSChaCha20Poly1305::Decrypt(std::span<const std::byte> cipher, std::span<const std::byte> aad,
                                 std::span<std::byte> plain1, std::span<std::byte> plain2) noexcept
{
    const bool authentic{m_aead.Decrypt(cipher, aad, {m_packet_counter, m_rekey_counter}, plain1, plain2)};
    NextPacket();
    return authentic;
}

void FSChaCha20Poly1305::NextPacket() noexcept
{
    // With an interval of 3, packets 0, 1 and 2 share a key, and the call after packet 2 replaces
    // it.
    if (++m_packet_counter != m_rekey_interval) return;

    // A whole block bypasses the cipher's buffer, so the new key is copied nowhere else.
    std::array<std::byte, ChaCha20::BLOCKLEN> block;
    // The next key comes from the keystream of the current one, so this must precede `SetKey` and
    // use the counter before it goes up.
    m_aead.Keystream({REKEY_PACKET, m_rekey_counter}, block);
    m_aead.SetKey(std::span{block}.first(KEYLEN));
    memory_cleanse(block.data(), block.size());
    // Packet numbers can start over because the key is new; the rekey counter differs in the nonce
    // as well.
    m_packet_counter = 0;
    ++m_rekey_counter;
}
