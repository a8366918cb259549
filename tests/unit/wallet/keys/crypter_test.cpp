/*
 * Checks passphrase derivation and AES-256-CBC encryption against fixed ciphertexts and against
 * input that must be refused. A crypter is keyed first, from a passphrase or with a raw key and
 * IV, and only then encrypts or decrypts, so the tests judge a derivation by the ciphertext it
 * leads to. The last test works one layer higher, with helpers that take a master key and draw the
 * IV from a public key.
 */
#include "keys/key.h"
#include "unit/support/descriptors.h"
#include "util/encodings.h"
#include "wallet/keys/crypter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wallet {
namespace {

// Key, IV and ciphertexts below were computed apart from this code: SHA-512 as the standard defines it, and a
// stock AES-256-CBC with PKCS#7 padding.
const SecureString PASSPHRASE{"correct horse battery staple"};
// Eight bytes is the length that the derivation accepts; the tests below see 7 and 9 refused.
const std::vector<unsigned char> SALT{1, 2, 3, 4, 5, 6, 7, 8};

// The bytes count up from 0, so a shorter plaintext is a prefix of a longer one and their
// ciphertexts can be compared block by block.
CKeyingMaterial Plaintext(size_t size)
{
    CKeyingMaterial plaintext(size);
    for (size_t i = 0; i < size; ++i)
        plaintext[i] = static_cast<unsigned char>(i);
    return plaintext;
}

CKeyingMaterial Material(const std::string& hex)
{
    const auto bytes{ParseHex(hex)};
    return {bytes.begin(), bytes.end()};
}

TEST(WalletCrypter, PassphraseDerivationMatchesRepeatedSha512)
{
    struct Case {
        uint32_t rounds;
        std::string ciphertext;
    };
    // One round hashes once and three hash the digest twice more, so a count that is ignored or
    // off by one misses an expected text.
    for (const auto& [rounds, expected] : {
             Case{1,
                  "2c47d0a08d40f82e6349d296e456eed405024f026f55c1f5590d0ef19cd554efb3f929b5ece5a42b7b7df10252d7985e"},
             Case{3,
                  "7faa736b05e7c441c08b863b713dda52089b8a866cb8130d221a2cd567b2c74a0cffd0b7f2c4b82f083fe113bf17d2ed"},
         }) {
        WalletCrypter crypter;
        ASSERT_TRUE(crypter.SetKeyFromPassphrase(PASSPHRASE, SALT, rounds, 0));
        std::vector<unsigned char> ciphertext;
        // 32 bytes already fill two blocks, and the padding adds a third: 48 bytes, or 96 hex
        // digits.
        ASSERT_TRUE(crypter.Encrypt(Plaintext(32), ciphertext));
        EXPECT_EQ(HexStr(ciphertext), expected) << rounds << " rounds";

        CKeyingMaterial decrypted;
        ASSERT_TRUE(crypter.Decrypt(ciphertext, decrypted));
        EXPECT_EQ(decrypted, Plaintext(32));
    }
}

TEST(WalletCrypter, RefusesUnusableDerivationParameters)
{
    const std::vector<unsigned char> short_salt(7, 1);
    const std::vector<unsigned char> long_salt(9, 1);
    std::vector<unsigned char> ciphertext;
    {
        WalletCrypter crypter;
        EXPECT_FALSE(crypter.SetKeyFromPassphrase(PASSPHRASE, SALT, 0, 0));
        EXPECT_FALSE(crypter.SetKeyFromPassphrase(PASSPHRASE, short_salt, 25000, 0));
        EXPECT_FALSE(crypter.SetKeyFromPassphrase(PASSPHRASE, long_salt, 25000, 0));
        EXPECT_FALSE(crypter.Encrypt(Plaintext(32), ciphertext)) << "a crypter that was never keyed stays unusable";
    }
    {
        WalletCrypter crypter;
        ASSERT_TRUE(crypter.SetKeyFromPassphrase(PASSPHRASE, SALT, 1, 0));
        // Another method wipes the key but leaves the crypter keyed, now with zeros.
        EXPECT_FALSE(crypter.SetKeyFromPassphrase(PASSPHRASE, SALT, 1, 1));
        WalletCrypter zeros;
        ASSERT_TRUE(zeros.SetKey(CKeyingMaterial(32), std::vector<unsigned char>(16)));
        std::vector<unsigned char> expected;
        ASSERT_TRUE(zeros.Encrypt(Plaintext(32), expected));
        ASSERT_TRUE(crypter.Encrypt(Plaintext(32), ciphertext));
        EXPECT_EQ(ciphertext, expected);
    }
    WalletCrypter crypter;
    // Each call gets one length wrong and the other right, so the refusals are due to the 31-byte
    // key and the 15-byte IV.
    EXPECT_FALSE(crypter.SetKey(CKeyingMaterial(31), std::vector<unsigned char>(16)));
    EXPECT_FALSE(crypter.SetKey(CKeyingMaterial(32), std::vector<unsigned char>(15)));
}

TEST(WalletCrypter, PaddingSetsTheCiphertextLength)
{
    WalletCrypter crypter;
    ASSERT_TRUE(crypter.SetKeyFromPassphrase(PASSPHRASE, SALT, 1, 0));
    std::vector<unsigned char> ciphertext;
    ASSERT_TRUE(crypter.Encrypt(Plaintext(31), ciphertext));
    // The first 16 bytes equal those of the one-round ciphertext above, since key, IV and first
    // plaintext block are the same. The second block differs because its last byte is padding
    // here.
    EXPECT_EQ(HexStr(ciphertext), "2c47d0a08d40f82e6349d296e456eed4995af34c3739bf8cac42831d8f6126e2");
    CKeyingMaterial plaintext;
    ASSERT_TRUE(crypter.Decrypt(ciphertext, plaintext));
    EXPECT_EQ(plaintext.size(), 31u);

    ASSERT_TRUE(crypter.Encrypt(Plaintext(32), ciphertext));
    ciphertext.pop_back();
    EXPECT_FALSE(crypter.Decrypt(ciphertext, plaintext)) << "47 bytes are not whole blocks";

    // The first block of a block full of padding bytes is itself a whole block of padding, which decrypts to nothing
    // and is refused.
    ASSERT_TRUE(crypter.Encrypt(CKeyingMaterial(16, 16), ciphertext));
    // Of 32 bytes the first block stays. It decrypts to sixteen bytes of value 16, which is valid
    // padding of length 16 and leaves 0 bytes.
    ciphertext.resize(16);
    EXPECT_FALSE(crypter.Decrypt(ciphertext, plaintext));
}

TEST(WalletCrypter, DecryptKeyProvesTheMasterKey)
{
    const CKeyingMaterial master_key{Material("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0")};
    const CKeyingMaterial wrong_key{Material("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100")};
    for (const bool compressed : {true, false}) {
        const CKey key{SmallKey(7, compressed)};
        const CPubKey pubkey{key.GetPubKey()};
        std::vector<unsigned char> secret;
        ASSERT_TRUE(EncryptKey(master_key, key, pubkey, secret));
        // 32 secret bytes and 16 of padding, for either form: the compressed flag is not part of
        // the secret, so DecryptKey has to take it from the public key.
        EXPECT_EQ(secret.size(), 48u);

        CKey decrypted;
        ASSERT_TRUE(DecryptKey(master_key, secret, pubkey, decrypted));
        EXPECT_EQ(decrypted.IsCompressed(), compressed);
        EXPECT_EQ(decrypted.GetPubKey(), pubkey);
        EXPECT_FALSE(DecryptKey(wrong_key, secret, pubkey, decrypted));
        // The IV comes from the public key, so another key's IV does not decrypt it either.
        EXPECT_FALSE(DecryptKey(master_key, secret, SmallKey(8, compressed).GetPubKey(), decrypted));
    }

    // A secret of 33 bytes decrypts, but is no private key.
    const CPubKey pubkey{SmallKey(7).GetPubKey()};
    std::vector<unsigned char> long_secret;
    // 33 bytes pad to 48 just as a real key's 32 do, so only the decrypted length can tell the two
    // apart.
    ASSERT_TRUE(EncryptSecret(master_key, Plaintext(33), KeyIVSource(pubkey), long_secret));
    CKeyingMaterial plaintext;
    ASSERT_TRUE(DecryptSecret(master_key, long_secret, KeyIVSource(pubkey), plaintext));
    CKey key;
    EXPECT_FALSE(DecryptKey(master_key, long_secret, pubkey, key));
}

} // namespace
} // namespace wallet
