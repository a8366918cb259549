#include "netbase/transport_cipher.h"

#include "consensus/chain_params.h"
#include "crypto/endian.h"
#include "crypto/hkdf.h"
#include "support/bytes.h"
#include "support/cleanse.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view SALT_PREFIX{"quorvane_v2_shared_secret"};

/// Derives labelled keys from the shared secret, and leaves none of them behind in memory.
class KeySchedule
{
public:
    KeySchedule(const ECDHSecret& secret, const MessageStartChars& magic)
        : m_hkdf{UCharPointer(secret.data()), secret.size(),
                 std::string{SALT_PREFIX}.append(magic.begin(), magic.end())}
    {}

    ~KeySchedule()
    {
        memory_cleanse(&m_hkdf, sizeof(m_hkdf));
        memory_cleanse(m_key.data(), m_key.size());
    }

    /// The view is good until the next call.
    std::span<const std::byte> Derive(std::string_view label)
    {
        m_hkdf.Expand32(label, UCharPointer(m_key.data()));
        return m_key;
    }

private:
    CHKDF_HKDF_SHA256_L32 m_hkdf;
    std::array<std::byte, CHKDF_HKDF_SHA256_L32::OUTPUT_SIZE> m_key{};
};

} // namespace

V2TransportCipher::V2TransportCipher(const CKey& key, std::span<const std::byte> entropy) noexcept
    : V2TransportCipher{key, key.EllSwiftCreate(entropy)}
{}

V2TransportCipher::V2TransportCipher(const CKey& key, const EllSwiftPubKey& our_pubkey) noexcept
    : m_key{key}, m_our_pubkey{our_pubkey}
{}

void V2TransportCipher::Initialize(const EllSwiftPubKey& their_pubkey, bool initiator, bool self_decrypt) noexcept
{
    InitializeWithMagic(their_pubkey, initiator, self_decrypt, Params().MessageStart());
}

void V2TransportCipher::InitializeWithMagic(const EllSwiftPubKey& their_pubkey, bool initiator, bool self_decrypt,
                                            const MessageStartChars& magic) noexcept
{
    ECDHSecret secret{m_key.ComputeEllSwiftSharedSecret(their_pubkey, m_our_pubkey, initiator)};
    KeySchedule keys{secret, magic};
    memory_cleanse(secret.data(), secret.size());
    m_key = CKey{};

    const bool send_as_initiator{initiator != self_decrypt};
    (send_as_initiator ? m_send_l_cipher : m_recv_l_cipher).emplace(keys.Derive("initiator_L"), REKEY_INTERVAL);
    (send_as_initiator ? m_send_p_cipher : m_recv_p_cipher).emplace(keys.Derive("initiator_P"), REKEY_INTERVAL);
    (send_as_initiator ? m_recv_l_cipher : m_send_l_cipher).emplace(keys.Derive("responder_L"), REKEY_INTERVAL);
    (send_as_initiator ? m_recv_p_cipher : m_send_p_cipher).emplace(keys.Derive("responder_P"), REKEY_INTERVAL);

    const auto terminators{keys.Derive("garbage_terminators")};
    const auto initiators{terminators.first(GARBAGE_TERMINATOR_LEN)};
    const auto responders{terminators.last(GARBAGE_TERMINATOR_LEN)};
    std::ranges::copy(initiator ? initiators : responders, m_send_garbage_terminator.begin());
    std::ranges::copy(initiator ? responders : initiators, m_recv_garbage_terminator.begin());

    std::ranges::copy(keys.Derive("session_id"), m_session_id.begin());
}

void V2TransportCipher::Encrypt(std::span<const std::byte> contents, std::span<const std::byte> aad, bool ignore,
                                std::span<std::byte> output) noexcept
{
    assert(output.size() == contents.size() + EXPANSION);

    std::array<std::byte, sizeof(uint32_t)> length;
    WriteLE32(length.data(), static_cast<uint32_t>(contents.size()));
    m_send_l_cipher->Crypt(std::span{length}.first(LENGTH_LEN), output.first(LENGTH_LEN));

    const std::array<std::byte, HEADER_LEN> header{ignore ? IGNORE_BIT : std::byte{0}};
    m_send_p_cipher->Encrypt(header, contents, aad, output.subspan(LENGTH_LEN));
}

uint32_t V2TransportCipher::DecryptLength(std::span<const std::byte> input) noexcept
{
    assert(input.size() == LENGTH_LEN);

    std::array<std::byte, sizeof(uint32_t)> length{};
    m_recv_l_cipher->Crypt(input, std::span{length}.first(LENGTH_LEN));
    return ReadLE32(length.data());
}

bool V2TransportCipher::Decrypt(std::span<const std::byte> input, std::span<const std::byte> aad, bool& ignore,
                                std::span<std::byte> contents) noexcept
{
    assert(input.size() + LENGTH_LEN == contents.size() + EXPANSION);

    std::array<std::byte, HEADER_LEN> header;
    if (!m_recv_p_cipher->Decrypt(input, aad, header, contents)) return false;
    ignore = (header[0] & IGNORE_BIT) == IGNORE_BIT;
    return true;
}
