#include "wallet/keys/descriptor_spkm.h"

#include "keys/key_io.h"
#include "script/descriptor/descriptor.h"
#include "util/check.h"
#include "util/format.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"

#include <stdexcept>

namespace wallet {

std::optional<CKey> DescriptorScriptPubKeyMan::GetKey(const CKeyID& id) const
{
    AssertLockHeld(cs_descriptor_manager);
    const auto plain{[&]() EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) -> std::optional<CKey> {
        const auto it{m_plain_keys.find(id)};
        if (it == m_plain_keys.end()) return std::nullopt;
        return it->second;
    }};
    if (!m_storage.HasEncryptionKeys()) return plain();
    // Whether the wallet is locked is read from the key that one hold of the key lock hands over, so that a lock
    // landing between the question and the key cannot give an answer for an unlocked wallet without its key.
    std::optional<CKey> key;
    const auto decrypt{[&](const CKeyingMaterial& master_key) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) {
        if (master_key.empty()) {
            key = plain();
            return true;
        }
        const auto it{m_encrypted_keys.find(id)};
        if (it == m_encrypted_keys.end()) return false;
        const auto& [pubkey, secret]{it->second};
        CKey decrypted;
        if (!DecryptKey(master_key, secret, pubkey, decrypted)) return false;
        key = std::move(decrypted);
        return true;
    }};
    (void)m_storage.WithEncryptionKey(decrypt);
    return key;
}

KeyMap DescriptorScriptPubKeyMan::GetKeys() const
{
    AssertLockHeld(cs_descriptor_manager);
    if (!m_storage.HasEncryptionKeys()) return m_plain_keys;
    // One hold of the key lock for the whole map, as for one key.
    KeyMap keys;
    const auto decrypt{[&](const CKeyingMaterial& master_key) EXCLUSIVE_LOCKS_REQUIRED(cs_descriptor_manager) {
        if (master_key.empty()) {
            keys = m_plain_keys;
            return true;
        }
        for (const auto& [id, entry] : m_encrypted_keys) {
            const auto& [pubkey, secret]{entry};
            CKey key;
            // A key that fails to decrypt stays invalid in the result, which then signs nothing for it.
            (void)DecryptKey(master_key, secret, pubkey, key);
            keys[pubkey.GetID()] = std::move(key);
        }
        return true;
    }};
    (void)m_storage.WithEncryptionKey(decrypt);
    return keys;
}

bool DescriptorScriptPubKeyMan::HasPrivateKeyFor(const CKeyID& id) const
{
    LOCK(cs_descriptor_manager);
    return m_plain_keys.contains(id) || m_encrypted_keys.contains(id);
}

bool DescriptorScriptPubKeyMan::AddDescriptorKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey)
{
    AssertLockHeld(cs_descriptor_manager);
    Assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));

    const CKeyID id{pubkey.GetID()};
    if (HasPrivateKeyFor(id)) return true;

    if (m_storage.HasEncryptionKeys()) {
        std::vector<unsigned char> secret;
        // A locked wallet hands over an empty key, under the same hold that would encrypt with it.
        if (!m_storage.WithEncryptionKey([&](const CKeyingMaterial& master_key) {
                return !master_key.empty() && EncryptKey(master_key, key, pubkey, secret);
            })) {
            return false;
        }
        // A key held only in memory would be taken as stored by the next attempt, and lost at the restart.
        if (!batch.WriteCryptedDescriptorKey(m_descriptor_id, pubkey, secret)) return false;
        m_encrypted_keys[id] = {pubkey, secret};
        return true;
    }
    if (!batch.WriteDescriptorKey(m_descriptor_id, pubkey, key.GetPrivKey())) return false;
    m_plain_keys[id] = key;
    return true;
}

std::optional<KeyMap> DescriptorScriptPubKeyMan::DecryptAll(const CKeyingMaterial& master_key,
                                                            const CryptedKeyMap& encrypted)
{
    KeyMap keys;
    for (const auto& [id, entry] : encrypted) {
        CKey key;
        if (!DecryptKey(master_key, entry.second, entry.first, key)) return std::nullopt;
        keys.emplace(id, std::move(key));
    }
    return keys;
}

bool DescriptorScriptPubKeyMan::NeedsCacheCheck() const
{
    LOCK(cs_descriptor_manager);
    return !m_cache_checked && !m_cache_disagreement && !m_encrypted_keys.empty() &&
           m_cache_vouched_for != m_wallet_descriptor.descriptor;
}

void DescriptorScriptPubKeyMan::CheckCacheWithKeys(const CKeyingMaterial& master_key)
{
    WalletDescriptor stored;
    CryptedKeyMap encrypted;
    {
        LOCK(cs_descriptor_manager);
        if (!NeedsCacheCheck()) return;
        stored = m_wallet_descriptor;
        encrypted = m_encrypted_keys;
    }
    // While the wallet is locked nothing but public derivation adds to the cache, so what is checked here stays the
    // cache that the keys see when they decrypt, apart from entries that derive from it.
    const std::optional<KeyMap> keys{DecryptAll(master_key, encrypted)};
    if (!keys) return;
    std::optional<std::string> disagreement;
    try {
        (void)CheckStoredCache(stored, *keys);
    } catch (const std::runtime_error& e) {
        disagreement = e.what();
    }
    LOCK(cs_descriptor_manager);
    // An unlock, or a replaced descriptor, has answered for the cache since it was copied.
    if (m_cache_checked || m_cache_disagreement || m_wallet_descriptor.descriptor != stored.descriptor) return;
    // Every key decrypted, so the master key is the wallet's, and a cache found wrong hands out nothing more from
    // now on, whether or not the unlock follows.
    if (disagreement) {
        RefuseDamagedCache(*disagreement);
    } else {
        m_cache_vouched_for = stored.descriptor;
    }
}

void DescriptorScriptPubKeyMan::RefuseDamagedCache(const std::string& disagreement)
{
    AssertLockHeld(cs_descriptor_manager);
    m_cache_disagreement = disagreement;
    const int32_t first{m_next_index_at_load};
    const int32_t end{m_wallet_descriptor.next_index};
    if (first >= end) {
        WalletLogPrintf("%s; descriptor %s handed out no address since the wallet was loaded, and hands out none "
                        "until it is loaded again\n",
                        disagreement, m_descriptor_id.GetHex());
        return;
    }
    // Coins paid to these may belong to no key of the wallet: whoever was given one must be told.
    std::string addresses;
    for (int32_t index{first}; index < end; ++index) {
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        CTxDestination dest;
        if (!addresses.empty()) addresses += ", ";
        if (m_wallet_descriptor.descriptor->ExpandFromCache(index, m_wallet_descriptor.cache, scripts, out) &&
            ExtractDestination(scripts.front(), dest)) {
            addresses += EncodeDestination(dest);
        } else {
            addresses += strprintf("(index %d)", index);
        }
    }
    WalletLogPrintf("%s; descriptor %s handed out the addresses at indexes %d to %d from it since the wallet was "
                    "loaded, which the wallet may not be able to spend from: %s. It hands out none until it is loaded "
                    "again\n",
                    disagreement, m_descriptor_id.GetHex(), first, end - 1, addresses);
}

bool DescriptorScriptPubKeyMan::CheckDecryptionKey(const CKeyingMaterial& master_key)
{
    LOCK(cs_descriptor_manager);
    if (!m_plain_keys.empty()) return false;

    // Once every key has been seen to decrypt, one good key proves the master key.
    if (!MasterKeyDecrypts(master_key, m_encrypted_keys, /*first_is_enough=*/m_decryption_checked)) return false;
    m_decryption_checked = true;
    if (m_cache_disagreement) throw std::runtime_error{*m_cache_disagreement};
    if (!m_cache_checked) {
        // The keys are available for the first time, so what only they derive in the cache is checked now, unless
        // that was done before the wallet's lock was taken; a cache that disagrees keeps the wallet locked.
        std::optional<std::string> disagreement;
        if (m_cache_vouched_for != m_wallet_descriptor.descriptor) {
            // Every key decrypted above, unless only the first was tried, which is never so before this check.
            const auto keys{DecryptAll(master_key, m_encrypted_keys)};
            if (!keys) {
                (void)MasterKeyDecrypts(master_key, m_encrypted_keys, /*first_is_enough=*/false);
                return false;
            }
            try {
                (void)CheckStoredCache(m_wallet_descriptor, *keys);
            } catch (const std::runtime_error& e) {
                disagreement = e.what();
            }
        }
        m_cache_vouched_for.reset();
        if (disagreement) {
            RefuseDamagedCache(*disagreement);
            throw std::runtime_error{*disagreement};
        }
        m_cache_checked = true;
    }
    return true;
}

bool DescriptorScriptPubKeyMan::Encrypt(const CKeyingMaterial& master_key, WalletBatch* batch)
{
    LOCK(cs_descriptor_manager);
    if (!m_encrypted_keys.empty() || batch == nullptr) return false;

    CryptedKeyMap encrypted;
    for (const auto& [id, key] : m_plain_keys) {
        const CPubKey pubkey{key.GetPubKey()};
        std::vector<unsigned char> secret;
        if (!EncryptKey(master_key, key, pubkey, secret)) return false;
        // Stop at the first failed write, so that the wallet aborts its transaction instead of keeping keys whose
        // encrypted records were never stored.
        if (!batch->WriteCryptedDescriptorKey(m_descriptor_id, pubkey, secret)) return false;
        encrypted[pubkey.GetID()] = {pubkey, std::move(secret)};
    }
    m_encrypted_keys = std::move(encrypted);
    m_before_encryption.emplace(std::move(m_plain_keys), m_decryption_checked);
    m_plain_keys.clear();
    return true;
}

void DescriptorScriptPubKeyMan::EndEncryption(bool committed)
{
    LOCK(cs_descriptor_manager);
    if (!m_before_encryption) return;
    if (!committed) {
        m_plain_keys = std::move(m_before_encryption->first);
        m_decryption_checked = m_before_encryption->second;
        m_encrypted_keys.clear();
    }
    // The keys wipe themselves as they go.
    m_before_encryption.reset();
}

} // namespace wallet
