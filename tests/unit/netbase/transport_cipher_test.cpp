/*
 * Compares the version 2 transport cipher with keys and packets rebuilt from the HMAC and ChaCha20
 * primitives, then runs two ciphers against each other. The fixture gives each the other's public
 * key and opposite roles. Both ends advance with each packet, so packets must be opened in the
 * order in which they were sealed, and a test that seals one without opening it would put the pair
 * out of step.
 */
#include "crypto/hmac.h"
#include "netbase/transport_cipher.h"
#include "support/bytes.h"
#include "util/encodings.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::byte>;
using Cipher = V2TransportCipher;

constexpr MessageStartChars MAGIC{'a', 'b', 'c', 'd'};

Bytes Hmac256(std::span<const std::byte> key, std::span<const std::byte> message)
{
    Bytes mac(CHMAC_SHA256::OUTPUT_SIZE);
    CHMAC_SHA256{UCharPointer(key.data()), key.size()}
        .Write(UCharPointer(message.data()), message.size())
        .Finalize(UCharPointer(mac.data()));
    return mac;
}

Bytes Seal(Cipher& cipher, const Bytes& contents, const Bytes& aad = {}, bool ignore = false)
{
    Bytes packet(contents.size() + Cipher::EXPANSION);
    cipher.Encrypt(contents, aad, ignore, packet);
    return packet;
}

// The packet must hold at least EXPANSION bytes, or the subtraction wraps. The length is decrypted
// first, for a packet that is then rejected too, so that the length cipher keeps step with the
// sender. It is compared once the packet has been accepted.
std::optional<std::pair<Bytes, bool>> Open(Cipher& cipher, std::span<const std::byte> packet, const Bytes& aad = {})
{
    Bytes contents(packet.size() - Cipher::EXPANSION);
    const uint32_t length{cipher.DecryptLength(packet.first(Cipher::LENGTH_LEN))};
    bool ignore{false};
    if (!cipher.Decrypt(packet.subspan(Cipher::LENGTH_LEN), aad, ignore, contents)) return std::nullopt;
    EXPECT_EQ(length, contents.size());
    return std::pair{contents, ignore};
}

struct TransportCipher : testing::Test {
    // Kept, and declared ahead of the cipher built from it, because the tests derive the shared
    // secret from it and build a second cipher with it.
    const CKey initiator_key{GenerateRandomKey()};
    Cipher initiator{initiator_key, Bytes(32, std::byte{1})};
    Cipher responder{GenerateRandomKey(), Bytes(32, std::byte{2})};

    void SetUp() override
    {
        initiator.InitializeWithMagic(responder.GetOurPubKey(), /*initiator=*/true, /*self_decrypt=*/false, MAGIC);
        responder.InitializeWithMagic(initiator.GetOurPubKey(), /*initiator=*/false, /*self_decrypt=*/false, MAGIC);
    }
};

TEST_F(TransportCipher, DerivesItsKeysAndLaysOutItsPacketsAsThePrimitivesWould)
{
    using namespace std::string_literals;
    const ECDHSecret secret{
        initiator_key.ComputeEllSwiftSharedSecret(responder.GetOurPubKey(), initiator.GetOurPubKey(), true)};
    // This is HKDF by hand. The extract step is an HMAC keyed with the salt, which ends in the
    // four magic characters; the expand step for a first block of 32 bytes is an HMAC over the
    // label and a byte of value 1.
    const Bytes extracted{Hmac256(AsBytes("quorvane_v2_shared_secretabcd"s), secret)};
    const auto expand = [&](const std::string& label) { return Hmac256(extracted, AsBytes(label + '\1')); };

    EXPECT_EQ(HexStr(initiator.GetSessionID()), HexStr(expand("session_id")));
    EXPECT_EQ(HexStr(responder.GetSessionID()), HexStr(expand("session_id")));
    const std::string terminators{HexStr(expand("garbage_terminators"))};
    // One expanded block serves both directions: the initiator sends its first part and the
    // responder the rest.
    EXPECT_EQ(HexStr(initiator.GetSendGarbageTerminator()) + HexStr(responder.GetSendGarbageTerminator()), terminators);
    EXPECT_EQ(HexStr(responder.GetReceiveGarbageTerminator()) + HexStr(initiator.GetReceiveGarbageTerminator()),
              terminators);

    // The size, 66,051 bytes, has a different value in each of its three length bytes, so the
    // expected 030201 fixes their order with the lowest first.
    const Bytes contents(0x010203, std::byte{7});
    const Bytes aad(5, std::byte{9});
    for (const auto& [cipher, role] : {std::pair{&initiator, "initiator"s}, {&responder, "responder"s}}) {
        // The 20 extra bytes are 3 for the length, 1 for the header and 16 for the tag. The header
        // 80 carries the ignore flag, and the first packet uses a zero nonce.
        Bytes expected(contents.size() + 20);
        FSChaCha20{expand(role + "_L"), 224}.Crypt(ParseHex<std::byte>("030201"), std::span{expected}.first(3));
        AEADChaCha20Poly1305{expand(role + "_P")}.Encrypt(ParseHex<std::byte>("80"), contents, aad, {},
                                                          std::span{expected}.subspan(3));
        EXPECT_TRUE(Seal(*cipher, contents, aad, /*ignore=*/true) == expected) << role;
    }
}

TEST_F(TransportCipher, StaysInStepAcrossRekeys)
{
    // Built with the initiator's key and public key and set to decrypt its own direction, the
    // mirror opens what the initiator sends.
    Cipher mirror{initiator_key, initiator.GetOurPubKey()};
    mirror.InitializeWithMagic(responder.GetOurPubKey(), /*initiator=*/true, /*self_decrypt=*/true, MAGIC);
    // Enough messages to pass two rekeys in both directions. Message i has i bytes, so the first
    // is empty, and every third one is marked to be ignored.
    for (size_t i = 0; i < 2 * Cipher::REKEY_INTERVAL + 2; ++i) {
        const std::pair message{Bytes(i, static_cast<std::byte>(i)), i % 3 == 0};
        const Bytes packet{Seal(initiator, message.first, {}, message.second)};
        ASSERT_EQ(Open(responder, packet), message) << i;
        ASSERT_EQ(Open(mirror, packet), message) << i;
        ASSERT_EQ(Open(initiator, Seal(responder, message.first, {}, message.second)), message) << i;
    }
}

TEST_F(TransportCipher, RejectsEveryFlippedBitAndOtherAssociatedData)
{
    const Bytes contents(16, std::byte{7});
    // The length bytes are left out because Decrypt is not given them.
    for (size_t bit = 8 * Cipher::LENGTH_LEN; bit < 8 * (contents.size() + Cipher::EXPANSION); ++bit) {
        Bytes packet{Seal(initiator, contents)};
        // The remainder is taken before the shift: bit 30 falls in byte 3 with the mask 1 << 6.
        packet[bit / 8] ^= std::byte{1} << bit % 8;
        ASSERT_FALSE(Open(responder, packet)) << bit;
    }
    EXPECT_FALSE(Open(responder, Seal(initiator, contents, Bytes(1)), Bytes(2)));
    // The rejected packets have moved the responder on as well, so an intact one still opens after
    // them.
    EXPECT_TRUE(Open(responder, Seal(initiator, contents)));
}

} // namespace
