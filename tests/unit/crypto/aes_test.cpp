/*
 * Checks the AES block cipher against published examples for three key sizes, then AES-256 in CBC
 * mode with and without padding. The Encrypt and Decrypt helpers build a new cipher object on each
 * call, so every message starts its chain from the same IV. They shrink their output to the length
 * the cipher returns, which makes an empty result the sign of a refusal.
 */
#include "crypto/aes.h"
#include "unit/crypto/byte_helpers.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

template <size_t KEY_SIZE>
void ExpectFipsExample(std::string_view ciphertext)
{
    // Two equal blocks go through in one call and in place. They must give two equal ciphertext
    // blocks, which shows that blocks are handled independently and that input and output may be
    // the same buffer.
    const std::string plaintext{"00112233445566778899aabbccddeeff"};
    const aes::KeySchedule<KEY_SIZE> schedule{Counting(KEY_SIZE).data()};
    Bytes blocks{ParseHex(plaintext + plaintext)};
    schedule.Encrypt(2, blocks.data(), blocks.data());
    EXPECT_EQ(HexStr(blocks), std::string{ciphertext}.append(ciphertext));
    schedule.Decrypt(2, blocks.data(), blocks.data());
    EXPECT_EQ(HexStr(blocks), plaintext + plaintext);
}

TEST(Aes, MatchesFips197ForEveryKeySize)
{
    ExpectFipsExample<16>("69c4e0d86a7b0430d8cdb78070b4c55a");
    ExpectFipsExample<24>("dda97ca4864cdfe06eaf70a0ec0d7191");
    ExpectFipsExample<32>("8ea2b7ca516745bfeafc49904b496089");
}

const Bytes KEY{ParseHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")};
const Bytes IV{Counting(16)};

Bytes Encrypt(const Bytes& plain, bool pad)
{
    // Padding adds up to a whole block, so 16 spare bytes are always enough.
    Bytes out(plain.size() + AES_BLOCKSIZE);
    out.resize(AES256CBCEncrypt{KEY.data(), IV.data(), pad}.Encrypt(plain.data(), plain.size(), out.data()));
    return out;
}

Bytes Decrypt(const Bytes& cipher, bool pad)
{
    Bytes out(cipher.size());
    out.resize(AES256CBCDecrypt{KEY.data(), IV.data(), pad}.Decrypt(cipher.data(), cipher.size(), out.data()));
    return out;
}

TEST(AesCbc, MatchesTheNistExample)
{
    const Bytes plain{ParseHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51")};
    const Bytes cipher{ParseHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d")};
    EXPECT_EQ(Encrypt(plain, /*pad=*/false), cipher);
    EXPECT_EQ(Decrypt(cipher, /*pad=*/false), plain);
}

TEST(AesCbc, PadsEveryLengthWithOneToSixteenBytes)
{
    for (size_t size = 1; size <= 33; ++size) {
        const Bytes plain{Counting(size, 200)};
        // Size 1 gets 15 bytes, 16 gets a whole block of 16, and 33 gets 15. Each padding byte
        // holds the count, so padding by hand and encrypting without padding must give the same
        // ciphertext.
        const size_t padding{16 - size % 16};
        Bytes padded{plain};
        padded.resize(size + padding, padding);
        EXPECT_EQ(Encrypt(plain, /*pad=*/true), Encrypt(padded, /*pad=*/false));
        EXPECT_EQ(Decrypt(Encrypt(plain, /*pad=*/true), /*pad=*/true), plain);
    }
}

TEST(AesCbc, RefusesPartialBlocksAndBadPadding)
{
    // An empty message yields nothing even with padding on, which is why the loop over lengths
    // starts at 1.
    EXPECT_TRUE(Encrypt({}, /*pad=*/true).empty());
    EXPECT_TRUE(Encrypt(Bytes(17), /*pad=*/false).empty());
    EXPECT_TRUE(Decrypt(Bytes(17), /*pad=*/false).empty());

    // The last byte claims 16 bytes of padding, so the check has to reach back to byte 16, the
    // farthest one, to see the mismatch.
    Bytes first_padding_byte_wrong(32, 16);
    first_padding_byte_wrong[16] = 15;
    // Encrypting without padding puts these exact bytes before the unpadding step: counts of 0, 17
    // and 255 lie outside 1 to 16.
    for (const Bytes& padded : {Bytes(32, 0), Bytes(32, 17), Bytes(32, 255), first_padding_byte_wrong}) {
        EXPECT_TRUE(Decrypt(Encrypt(padded, /*pad=*/false), /*pad=*/true).empty()) << HexStr(padded);
    }
}

} // namespace
