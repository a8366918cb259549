#pragma once

#include "serialize/serialize.h"
#include "support/secure_allocator.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

class CKey;
class CKeyID;
class CPubKey;
class uint256;

namespace wallet {

/// Key material in locked memory, wiped before it is released. Master keys, keys derived from pass phrases and
/// decrypted secrets are only ever held in this type.
using CKeyingMaterial = std::vector<unsigned char, secure_allocator<unsigned char>>;

inline constexpr unsigned int WALLET_CRYPTO_KEY_SIZE{32};
inline constexpr unsigned int WALLET_CRYPTO_IV_SIZE{16};
inline constexpr unsigned int WALLET_CRYPTO_SALT_SIZE{8};

/// The fewest key-derivation rounds that a master key is given, whatever the timing says.
inline constexpr uint32_t MIN_DERIVE_ITERATIONS{25000};

/// A master key, encrypted under a key derived from the user's pass phrase: the value of an "mkey" record.
class CMasterKey
{
public:
    /// The master key, encrypted with the pass-phrase key.
    std::vector<unsigned char> vchEncryptedKey;
    /// Salt of the derivation; usable only with exactly `WALLET_CRYPTO_SALT_SIZE` bytes.
    std::vector<unsigned char> vchSalt;
    /// 0 is the SHA-512 derivation of `wallet::WalletCrypter`; there is no other.
    uint32_t nDerivationMethod{0};
    uint32_t nDeriveIterations{MIN_DERIVE_ITERATIONS};
    /// Reserved for other derivation methods, and carried through unchanged.
    std::vector<unsigned char> vchDerivationParameters;

    SERIALIZE_FIELDS(vchEncryptedKey, vchSalt, nDerivationMethod, nDeriveIterations, vchDerivationParameters)
};

/// AES-256-CBC with PKCS#7 padding under a key given directly or derived from a pass phrase. A crypter lives for
/// one operation on one thread; it cannot be copied, and its key and IV are wiped when it is destroyed.
/// No operation throws, except that a lack of locked memory raises `std::bad_alloc`.
class WalletCrypter
{
public:
    WalletCrypter();
    ~WalletCrypter();
    WalletCrypter(const WalletCrypter&) = delete;
    WalletCrypter& operator=(const WalletCrypter&) = delete;

    /// Derives the key and IV from `passphrase` with `rounds` SHA-512 rounds. Fails for 0 rounds or a salt that is
    /// not 8 bytes, leaving the key as it was, and for any method but 0, leaving it wiped; the crypter stays unkeyed
    /// unless it was keyed before.
    [[nodiscard]] bool SetKeyFromPassphrase(const SecureString& passphrase, std::span<const unsigned char> salt,
                                            uint32_t rounds, uint32_t derivation_method);
    /// Takes a 32-byte key and a 16-byte IV; anything else is refused and changes nothing.
    [[nodiscard]] bool SetKey(const CKeyingMaterial& new_key, std::span<const unsigned char> new_iv);

    /// Fails when unkeyed. On failure the output holds nothing of use and must be discarded.
    [[nodiscard]] bool Encrypt(const CKeyingMaterial& plaintext, std::vector<unsigned char>& ciphertext) const;
    [[nodiscard]] bool Decrypt(std::span<const unsigned char> ciphertext, CKeyingMaterial& plaintext) const;

private:
    /// Returns the number of key bytes made: 32, or 0 for 0 rounds.
    int DeriveKeyFromPassphrase(std::span<const unsigned char> salt, const SecureString& passphrase, int rounds,
                                unsigned char* key, unsigned char* iv) const;

    CKeyingMaterial m_key;
    std::vector<unsigned char, secure_allocator<unsigned char>> m_iv;
    bool m_key_set{false};
};

/// Encrypts a secret under `master_key`, with the first 16 bytes of `iv_source` as IV. Fails for a master key that is
/// not 32 bytes.
[[nodiscard]] bool EncryptSecret(const CKeyingMaterial& master_key, const CKeyingMaterial& plaintext,
                                 const uint256& iv_source, std::vector<unsigned char>& ciphertext);
[[nodiscard]] bool DecryptSecret(const CKeyingMaterial& master_key, std::span<const unsigned char> ciphertext,
                                 const uint256& iv_source, CKeyingMaterial& plaintext);

/// The IV source of a private key: the double SHA-256 of its serialized public key. Each key thus has its own IV.
uint256 KeyIVSource(const CPubKey& pubkey);

/// Decrypts the private key of `pubkey` and proves that it belongs to it; a wrong master key fails here, through
/// the padding or through the proof.
[[nodiscard]] bool DecryptKey(const CKeyingMaterial& master_key, std::span<const unsigned char> encrypted_secret,
                              const CPubKey& pubkey, CKey& key);

/// Private keys encrypted under the wallet's master key: the public key and the encrypted secret, by key id.
using CryptedKeyMap = std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>>;

/// Whether `master_key` decrypts `keys`, tried in id order: all of them, or only the first when `first_is_enough`;
/// `decrypted` is called for each key that decrypts while all are tried. An empty map passes. Throws
/// `std::runtime_error` when some keys decrypt and others do not, which only a damaged wallet can show.
[[nodiscard]] bool
MasterKeyDecrypts(const CKeyingMaterial& master_key, const CryptedKeyMap& keys, bool first_is_enough,
                  const std::function<void(const CPubKey&, const std::vector<unsigned char>&)>& decrypted = {});

/// Encrypts the 32 secret bytes of `key` under `master_key` with the IV of `pubkey`.
[[nodiscard]] bool EncryptKey(const CKeyingMaterial& master_key, const CKey& key, const CPubKey& pubkey,
                              std::vector<unsigned char>& encrypted_secret);

} // namespace wallet
