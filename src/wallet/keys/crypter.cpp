/*
 * Turns a pass phrase or raw key into AES-256-CBC state, and uses it to encrypt and decrypt wallet
 * secrets. A crypter must be keyed by one of its two setters before it encrypts or decrypts. The
 * free functions build a short-lived crypter per call, keyed with the master key and an IV taken
 * from a hash of the public key. Unlocking runs from MasterKeyDecrypts through DecryptKey and
 * DecryptSecret to Decrypt, and each step reports failure as false, save for the exception on a
 * partly decryptable key map.
 */
#include "wallet/keys/crypter.h"

#include "crypto/aes.h"
#include "crypto/hash.h"
#include "crypto/sha512.h"
#include "keys/key.h"
#include "keys/pubkey.h"
#include "logging/log.h"
#include "support/cleanse.h"
#include "util/uint256.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace wallet {

// Both buffers get their full size here, since the setters write into them through raw pointers
// and never resize them.
WalletCrypter::WalletCrypter() : m_key(WALLET_CRYPTO_KEY_SIZE), m_iv(WALLET_CRYPTO_IV_SIZE) {}

WalletCrypter::~WalletCrypter()
{
    memory_cleanse(m_key.data(), m_key.size());
    memory_cleanse(m_iv.data(), m_iv.size());
    m_key_set = false;
}

int WalletCrypter::DeriveKeyFromPassphrase(std::span<const unsigned char> salt, const SecureString& passphrase,
                                           int rounds, unsigned char* key, unsigned char* iv) const
{
    if (key == nullptr || iv == nullptr || rounds < 1) return 0;

    // The digest lives in locked memory like everything else derived from the pass phrase.
    std::vector<unsigned char, secure_allocator<unsigned char>> digest(CSHA512::OUTPUT_SIZE);
    CSHA512 hasher;
    // Pass phrase first, then salt: swapping the two would derive another key and leave existing
    // encrypted master keys unreadable.
    hasher.Write(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size());
    hasher.Write(salt.data(), salt.size());
    hasher.Finalize(digest.data());
    // The hash above counts as the first round, so 25000 rounds mean 24999 passes here. Each pass
    // can reuse one buffer because Write consumes the old digest before Finalize overwrites it.
    for (int i = 0; i != rounds - 1; ++i) {
        hasher.Reset().Write(digest.data(), digest.size()).Finalize(digest.data());
    }
    // Of the 64 digest bytes, 0 to 31 become the key and 32 to 47 the IV; the last 16 are not
    // used.
    std::memcpy(key, digest.data(), WALLET_CRYPTO_KEY_SIZE);
    std::memcpy(iv, digest.data() + WALLET_CRYPTO_KEY_SIZE, WALLET_CRYPTO_IV_SIZE);
    // The hasher's state holds the last digest, and its buffer bytes of the pass phrase.
    memory_cleanse(&hasher, sizeof(hasher));
    return WALLET_CRYPTO_KEY_SIZE;
}

bool WalletCrypter::SetKeyFromPassphrase(const SecureString& passphrase, std::span<const unsigned char> salt,
                                         uint32_t rounds, uint32_t derivation_method)
{
    if (rounds < 1 || salt.size() != WALLET_CRYPTO_SALT_SIZE) return false;

    // Stays 0 for an unknown method, which sends it down the same wiping path as a failed
    // derivation.
    int produced{0};
    if (derivation_method == 0) {
        produced = DeriveKeyFromPassphrase(salt, passphrase, static_cast<int>(rounds), m_key.data(), m_iv.data());
    }
    if (produced != static_cast<int>(WALLET_CRYPTO_KEY_SIZE)) {
        memory_cleanse(m_key.data(), m_key.size());
        memory_cleanse(m_iv.data(), m_iv.size());
        return false;
    }
    m_key_set = true;
    return true;
}

bool WalletCrypter::SetKey(const CKeyingMaterial& new_key, std::span<const unsigned char> new_iv)
{
    if (new_key.size() != WALLET_CRYPTO_KEY_SIZE || new_iv.size() != WALLET_CRYPTO_IV_SIZE) return false;
    std::memcpy(m_key.data(), new_key.data(), m_key.size());
    std::memcpy(m_iv.data(), new_iv.data(), m_iv.size());
    m_key_set = true;
    return true;
}

bool WalletCrypter::Encrypt(const CKeyingMaterial& plaintext, std::vector<unsigned char>& ciphertext) const
{
    if (!m_key_set) return false;
    // Padding adds 1 to 16 bytes, so one extra block is always room enough: a 32-byte secret fills
    // 48 bytes. The later resize trims to what was written.
    ciphertext.resize(plaintext.size() + AES_BLOCKSIZE);
    const AES256CBCEncrypt cipher{m_key.data(), m_iv.data(), /*pad=*/true};
    const int written{cipher.Encrypt(plaintext.data(), static_cast<int>(plaintext.size()), ciphertext.data())};
    if (written < static_cast<int>(plaintext.size())) return false;
    ciphertext.resize(written);
    return true;
}

bool WalletCrypter::Decrypt(std::span<const unsigned char> ciphertext, CKeyingMaterial& plaintext) const
{
    if (!m_key_set) return false;
    // Removing the padding only shortens the data, so the ciphertext's size is an upper bound.
    plaintext.resize(ciphertext.size());
    const AES256CBCDecrypt cipher{m_key.data(), m_iv.data(), /*pad=*/true};
    const int written{cipher.Decrypt(ciphertext.data(), static_cast<int>(ciphertext.size()), plaintext.data())};
    // Zero bytes written counts as failure, so an empty plaintext can't be told from bad padding.
    if (written == 0) return false;
    plaintext.resize(written);
    return true;
}

bool EncryptSecret(const CKeyingMaterial& master_key, const CKeyingMaterial& plaintext, const uint256& iv_source,
                   std::vector<unsigned char>& ciphertext)
{
    WalletCrypter crypter;
    if (!crypter.SetKey(master_key, std::span{iv_source.begin(), WALLET_CRYPTO_IV_SIZE})) return false;
    return crypter.Encrypt(plaintext, ciphertext);
}

bool DecryptSecret(const CKeyingMaterial& master_key, std::span<const unsigned char> ciphertext,
                   const uint256& iv_source, CKeyingMaterial& plaintext)
{
    WalletCrypter crypter;
    if (!crypter.SetKey(master_key, std::span{iv_source.begin(), WALLET_CRYPTO_IV_SIZE})) return false;
    return crypter.Decrypt(ciphertext, plaintext);
}

// The IV is recomputed from the public key whenever it is needed, so it need not be stored beside
// the ciphertext.
uint256 KeyIVSource(const CPubKey& pubkey)
{
    return Hash(std::span{pubkey.data(), pubkey.size()});
}

bool DecryptKey(const CKeyingMaterial& master_key, std::span<const unsigned char> encrypted_secret,
                const CPubKey& pubkey, CKey& key)
{
    CKeyingMaterial secret;
    if (!DecryptSecret(master_key, encrypted_secret, KeyIVSource(pubkey), secret)) return false;
    // A wrong master key can still yield valid padding by chance, so the length is checked here
    // and the key pair below.
    if (secret.size() != CKey::SECRET_SIZE) return false;
    // `Set` leaves the key invalid for a secret that is not a valid scalar, and an invalid key verifies nothing.
    key.Set(secret.begin(), secret.end(), pubkey.IsCompressed());
    return key.VerifyPubKey(pubkey);
}

bool MasterKeyDecrypts(const CKeyingMaterial& master_key, const CryptedKeyMap& keys, bool first_is_enough,
                       const std::function<void(const CPubKey&, const std::vector<unsigned char>&)>& decrypted)
{
    bool pass{keys.empty()};
    bool fail{false};
    for (const auto& [id, entry] : keys) {
        const auto& [pubkey, secret]{entry};
        CKey key;
        if (!DecryptKey(master_key, secret, pubkey, key)) {
            // Stopping at the first key leaves `pass` false, which reads as a wrong master key and
            // returns false. Stopping after a success leaves both flags set, which leads to the
            // exception.
            fail = true;
            break;
        }
        pass = true;
        if (first_is_enough) break;
        // Runs as the loop goes, so a callback may already have seen some keys when a later one
        // fails and the function throws.
        if (decrypted) decrypted(pubkey, secret);
    }
    if (pass && fail) {
        LogWarning("The wallet is probably corrupted: Some keys decrypt but not all.");
        throw std::runtime_error(
            "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    return pass && !fail;
}

bool EncryptKey(const CKeyingMaterial& master_key, const CKey& key, const CPubKey& pubkey,
                std::vector<unsigned char>& encrypted_secret)
{
    const CKeyingMaterial secret{key.begin(), key.end()};
    return EncryptSecret(master_key, secret, KeyIVSource(pubkey), encrypted_secret);
}

} // namespace wallet
