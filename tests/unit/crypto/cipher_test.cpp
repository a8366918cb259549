/*
 * Checks ChaCha20, Poly1305, the AEAD built from them and the two ciphers that change their own
 * keys. Published vectors pin the basic pieces; the rekeying ciphers are then compared with a
 * model that derives each key by hand from KeystreamAt or a plain AEAD. Sender and receiver are
 * separate objects and must process the same sequence of messages, since their keys depend on how
 * many went before. The death tests at the end cover buffer sizes that do not fit together.
 */
#include "crypto/aead.h"
#include "crypto/chacha20.h"
#include "crypto/poly1305.h"
#include "unit/crypto/byte_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

using Bytes = std::vector<std::byte>;

const Bytes KEY{Counting<std::byte>(32)};
constexpr std::string_view SUNSCREEN{"Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                                     "the future, sunscreen would be it."};

// A new cipher for each call means the result depends on the arguments alone, so it can serve as
// the reference for ciphers that carry state.
Bytes KeystreamAt(std::span<const std::byte> key, ChaCha20::Nonce96 nonce, uint32_t block, size_t size)
{
    ChaCha20 cipher{key};
    cipher.Seek(nonce, block);
    Bytes stream(size);
    cipher.Keystream(stream);
    return stream;
}

TEST(ChaCha20, MatchesRfc8439HoweverTheMessageIsSplit)
{
    ChaCha20 cipher{KEY};
    for (size_t split = 0; split <= SUNSCREEN.size(); ++split) {
        Bytes text{AsBytes(SUNSCREEN).begin(), AsBytes(SUNSCREEN).end()};
        // The 114 bytes use 50 bytes of the second block, so each round leaves 14 unused. Seek
        // must drop them as well as move back to block 1, or the next round would start with stale
        // keystream.
        cipher.Seek({0, 0x4a000000}, 1);
        cipher.Crypt(std::span{text}.first(split), std::span{text}.first(split));
        cipher.Crypt(std::span{text}.subspan(split), std::span{text}.subspan(split));
        ASSERT_EQ(HexStr(text), "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab"
                                "8f593dabcd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e"
                                "52bc514d16ccf806818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d");
    }
}

TEST(ChaCha20, KeystreamContinuesAcrossCallsAndRestartsWithANewKey)
{
    const Bytes expected{KeystreamAt(KEY, {0, 0}, 0, 400)};
    // Five bytes drawn under another key leave a partly used block behind. SetKey must discard it
    // and return to the start of the stream, where `expected` begins.
    ChaCha20 cipher{Bytes(32)};
    Bytes stream(expected.size());
    cipher.Keystream(std::span{stream}.first(5));
    cipher.SetKey(KEY);
    size_t offset{0};
    // The sizes add up to 400 and end at offsets 10, 10, 70, 128, 192, 193 and 400. They cover an
    // empty request, a read across a block end, one that finishes a block exactly, a whole block,
    // and a long read that starts inside a block.
    for (const size_t size : {10, 0, 60, 58, 64, 1, 207}) {
        cipher.Keystream(std::span{stream}.subspan(offset, size));
        offset += size;
    }
    EXPECT_EQ(stream, expected);
}

TEST(ChaCha20, BlockCounterCarriesIntoTheNonce)
{
    // The counter has 32 bits, so the block after 0xffffffff is block 0 with the first nonce word
    // raised from 5 to 6.
    const Bytes across{KeystreamAt(KEY, {5, 9}, 0xffffffff, 128)};
    EXPECT_EQ(Bytes(across.begin() + 64, across.end()), KeystreamAt(KEY, {6, 9}, 0, 64));
}

TEST(Poly1305, MatchesRfc8439IncludingItsCarryCases)
{
    // Thirty digits after a two-digit prefix make one 16-byte little-endian number.
    const std::string zeros(30, '0');
    const std::string ones(30, 'f');
    // The key is the multiplier r followed by s, which is added at the end; arithmetic is modulo
    // 2^130 - 5, and a full block gets 2^128 added. In the second case the block is 2^129 - 1;
    // times 2 that is 2^130 - 2, which reduces to 3. In the third, adding s carries out of 128
    // bits and the carry is dropped. The last case gives 2^130 - 6, the largest value that must
    // not be reduced.
    const struct {
        std::string key, message, tag;
    } cases[]{
        {"85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b",
         HexStr(std::string_view{"Cryptographic Forum Research Group"}), "a8061dc1305136c6c22b8baf0c0127a9"},
        {"02" + zeros + "00" + zeros, "ff" + ones, "03" + zeros},
        {"02" + zeros + "ff" + ones, "02" + zeros, "03" + zeros},
        {"01" + zeros + "00" + zeros, "ff" + ones + "f0" + ones + "11" + zeros, "05" + zeros},
        {"01" + zeros + "00" + zeros, "ff" + ones + "fbfefefefefefefefefefefefefefefe01010101010101010101010101010101",
         "00" + zeros},
        {"02" + zeros + "00" + zeros, "fd" + ones, "fa" + ones},
    };
    for (const auto& [key, message, expected] : cases) {
        std::array<std::byte, Poly1305::TAGLEN> tag;
        Poly1305{Unhex(key)}.Update(Unhex(message)).Finalize(tag);
        EXPECT_EQ(HexStr(tag), expected);

        // Single bytes force the partial-block buffer to fill and flush, which one large update
        // may bypass.
        Poly1305 bytewise{Unhex(key)};
        for (const std::byte byte : Unhex(message))
            bytewise.Update({&byte, 1});
        bytewise.Finalize(tag);
        EXPECT_EQ(HexStr(tag), expected);
    }
}

TEST(Aead, MatchesRfc8439AndRejectsAnyDamage)
{
    // Both words are stored little-endian, giving the nonce bytes 07 00 00 00 40 41 up to 47.
    constexpr ChaCha20::Nonce96 NONCE{7, 0x4746454443424140};
    AEADChaCha20Poly1305 aead{Counting<std::byte>(32, 0x80)};
    const Bytes aad{Unhex("50515253c0c1c2c3c4c5c6c7")};
    const auto plain{AsBytes(SUNSCREEN)};
    Bytes sealed(plain.size() + AEADChaCha20Poly1305::EXPANSION);
    // The plaintext is split after 3 bytes here and after 70 when opened below, as the split must
    // not affect the sealed bytes.
    aead.Encrypt(plain.first(3), plain.subspan(3), aad, NONCE, sealed);
    EXPECT_EQ(HexStr(sealed), "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca96712"
                              "82fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58"
                              "fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b61161ae10b594f09"
                              "e26a7e902ecbd0600691");

    Bytes opened(plain.size());
    // One flipped bit in any of the 130 bytes, the 16 of the tag included, must be caught. The
    // second flip restores the byte for the next round.
    for (std::byte& byte : sealed) {
        byte ^= std::byte{0x10};
        EXPECT_FALSE(aead.Decrypt(sealed, aad, NONCE, {}, opened));
        byte ^= std::byte{0x10};
    }
    EXPECT_FALSE(aead.Decrypt(sealed, {}, NONCE, {}, opened));
    // No rejected packet has written plaintext to the output.
    EXPECT_EQ(opened, Bytes(plain.size()));

    ASSERT_TRUE(aead.Decrypt(sealed, aad, NONCE, std::span{opened}.first(70), std::span{opened}.subspan(70)));
    EXPECT_EQ(HexStr(opened), HexStr(plain));
}

constexpr uint32_t REKEY_INTERVAL{224};

TEST(ForwardSecure, LengthCipherTakesEachKeyFromTheStreamBeforeIt)
{
    FSChaCha20 sender{KEY, REKEY_INTERVAL};
    FSChaCha20 receiver{KEY, REKEY_INTERVAL};
    Bytes key{KEY};
    for (uint64_t epoch = 0; epoch < 3; ++epoch) {
        // An epoch uses 224 chunks of 3 bytes, 672 in all, and the next 32 bytes of the same
        // stream become the next key. The epoch number is the second nonce word.
        const Bytes stream{KeystreamAt(key, {0, epoch}, 0, 3 * REKEY_INTERVAL + 32)};
        for (uint32_t chunk = 0; chunk < REKEY_INTERVAL; ++chunk) {
            // Encrypting zeros exposes the raw keystream for the comparison.
            Bytes text(3);
            sender.Crypt(text, text);
            ASSERT_TRUE(std::ranges::equal(text, std::span{stream}.subspan(3 * chunk, 3)));
            receiver.Crypt(text, text);
            ASSERT_EQ(text, Bytes(3));
        }
        key.assign(stream.end() - 32, stream.end());
    }
}

TEST(ForwardSecure, PacketCipherStaysInStepAcrossRekeysAndRejectedPackets)
{
    FSChaCha20Poly1305 sender{KEY, REKEY_INTERVAL};
    FSChaCha20Poly1305 receiver{KEY, REKEY_INTERVAL};
    const Bytes plain{Counting<std::byte>(20)};
    Bytes key{KEY};
    for (uint64_t epoch = 0; epoch < 3; ++epoch) {
        for (uint32_t packet = 0; packet < REKEY_INTERVAL; ++packet) {
            Bytes sealed(plain.size() + FSChaCha20Poly1305::EXPANSION);
            Bytes expected(sealed.size());
            sender.Encrypt({}, plain, {}, sealed);
            // The model uses the packet number and the epoch as nonce, so no nonce repeats under
            // one key.
            AEADChaCha20Poly1305{key}.Encrypt({}, plain, {}, {packet, epoch}, expected);
            ASSERT_EQ(sealed, expected);

            // The damaged packet is the last before a rekey. The receiver has to count it although
            // it rejects it; otherwise it would keep the old key and fail on the first packet of
            // the next epoch.
            const bool damaged{packet == REKEY_INTERVAL - 1};
            if (damaged) sealed[0] ^= std::byte{1};
            Bytes opened(plain.size());
            ASSERT_EQ(receiver.Decrypt(sealed, {}, {}, opened), !damaged);
            ASSERT_EQ(opened == plain, !damaged);
        }
        // The first nonce word 0xffffffff is out of reach of packet numbers, which stop at 223, so
        // the new key never overlaps keystream used on a packet.
        key = KeystreamAt(key, {0xffffffff, epoch}, 1, 32);
    }
}

// The checked sizes are what keeps these calls inside the caller's buffers, a short packet included.
TEST(CipherDeathTest, StopsOnSizesThatWouldLeaveTheBuffers)
{
    // 65 is not a multiple of the 64-byte block, so the full span already breaks the aligned
    // cipher's rule.
    std::array<std::byte, 65> buffer{};
    const auto bytes{std::span{buffer}};
    ChaCha20Aligned aligned{KEY};
    EXPECT_DEATH(aligned.Keystream(bytes), "blocks \\* BLOCKLEN == output.size");
    EXPECT_DEATH(aligned.Crypt(bytes.first(64), bytes.first(63)), "in_bytes.size\\(\\) == out_bytes.size");
    EXPECT_DEATH(ChaCha20{bytes.first(31)}, "key.size\\(\\) == KEYLEN");
    EXPECT_DEATH(FSChaCha20(KEY, REKEY_INTERVAL).Crypt(bytes.first(3), bytes.first(2)), "input.size");

    AEADChaCha20Poly1305 aead{KEY};
    // The patterns are regular expressions, hence the escaped parentheses and plus signs.
    const std::string size_rule{"cipher.size\\(\\) == plain1.size\\(\\) \\+ plain2.size\\(\\) \\+ EXPANSION"};
    EXPECT_DEATH(aead.Encrypt({}, bytes.first(10), {}, {0, 0}, bytes.first(25)), size_rule);
    // A 15-byte packet is shorter than the tag. Stating the rule as a sum avoids computing 15 -
    // 16, which would wrap to a huge unsigned size.
    EXPECT_DEATH((void)aead.Decrypt(bytes.first(15), {}, {0, 0}, {}, {}), size_rule);
    EXPECT_DEATH(Poly1305{KEY}.Finalize(bytes.first(15)), "out.size\\(\\) == TAGLEN");
}

} // namespace
