#pragma once

#include "consensus/message_start.h"
#include "crypto/aead.h"
#include "crypto/chacha20.h"
#include "keys/key.h"
#include "keys/pubkey.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

/// The key exchange and packet ciphers of one connection of the encrypted transport (ZQP324).
///
/// A packet is an encrypted length, then a header byte and the contents under an AEAD. The ciphers count packets,
/// so each direction must be processed in wire order. After `Initialize`, sending and receiving share no state
/// and may run on different threads.
class V2TransportCipher
{
public:
    static constexpr unsigned SESSION_ID_LEN{32};
    static constexpr unsigned GARBAGE_TERMINATOR_LEN{16};
    /// The number of packets after which a cipher replaces its key.
    static constexpr unsigned REKEY_INTERVAL{224};
    static constexpr unsigned LENGTH_LEN{3};
    static constexpr unsigned HEADER_LEN{1};
    /// How much longer a packet is than its contents.
    static constexpr unsigned EXPANSION{LENGTH_LEN + HEADER_LEN + FSChaCha20Poly1305::EXPANSION};
    /// Marks, in the header, a decoy that the receiver discards.
    static constexpr std::byte IGNORE_BIT{0x80};

    /// `key` is an ephemeral private key; the 32 bytes of `entropy` randomise the encoding of its public key.
    V2TransportCipher(const CKey& key, std::span<const std::byte> entropy) noexcept;
    V2TransportCipher(const CKey& key, const EllSwiftPubKey& our_pubkey) noexcept;

    const EllSwiftPubKey& GetOurPubKey() const noexcept { return m_our_pubkey; }

    /// Derives the session's keys for the selected network, and wipes our private key. Call it once, before anything
    /// below. With `self_decrypt` the two directions trade keys, so that tests can read what this side would send.
    void Initialize(const EllSwiftPubKey& their_pubkey, bool initiator, bool self_decrypt = false) noexcept;
    /// The same for the network whose message start is `magic`.
    void InitializeWithMagic(const EllSwiftPubKey& their_pubkey, bool initiator, bool self_decrypt,
                             const MessageStartChars& magic) noexcept;

    /// Whether the keys have been derived.
    explicit operator bool() const noexcept { return m_send_l_cipher.has_value(); }

    /// `output` must be `EXPANSION` bytes longer than `contents`, which must be shorter than 2^24 bytes.
    /// `contents` may lie exactly where its ciphertext goes, both here and in `Decrypt`.
    void Encrypt(std::span<const std::byte> contents, std::span<const std::byte> aad, bool ignore,
                 std::span<std::byte> output) noexcept;

    /// The length of the next packet's contents, from its first `LENGTH_LEN` bytes. Nothing vouches for it yet.
    uint32_t DecryptLength(std::span<const std::byte> input) noexcept;

    /// Decrypts the rest of that packet into `contents`, which must have that length.
    /// Fails if the packet is not authentic; `ignore` is then unchanged and `contents` must not be used.
    [[nodiscard]] bool Decrypt(std::span<const std::byte> input, std::span<const std::byte> aad, bool& ignore,
                               std::span<std::byte> contents) noexcept;

    std::span<const std::byte> GetSessionID() const noexcept { return m_session_id; }
    std::span<const std::byte> GetSendGarbageTerminator() const noexcept { return m_send_garbage_terminator; }
    std::span<const std::byte> GetReceiveGarbageTerminator() const noexcept { return m_recv_garbage_terminator; }

private:
    std::optional<FSChaCha20> m_send_l_cipher;
    std::optional<FSChaCha20> m_recv_l_cipher;
    std::optional<FSChaCha20Poly1305> m_send_p_cipher;
    std::optional<FSChaCha20Poly1305> m_recv_p_cipher;

    CKey m_key;
    EllSwiftPubKey m_our_pubkey;

    std::array<std::byte, SESSION_ID_LEN> m_session_id{};
    std::array<std::byte, GARBAGE_TERMINATOR_LEN> m_send_garbage_terminator{};
    std::array<std::byte, GARBAGE_TERMINATOR_LEN> m_recv_garbage_terminator{};
};
