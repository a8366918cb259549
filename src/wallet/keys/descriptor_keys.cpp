#include "wallet/keys/descriptor_spkm.h"

#include "util/check.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"

#include <stdexcept>

namespace wallet {

std::optional<CKey> DescriptorScriptPubKeyMan::GetKey(const CKeyID& id) const
{
    AssertLockHeld(cs_descriptor_manager);
    if (!m_storage.HasEncryptionKeys() || m_storage.IsLocked()) {
        const auto it{m_plain_keys.find(id)};
        if (it == m_plain_keys.end()) return std::nullopt;
        return it->second;
    }
    const auto it{m_encrypted_keys.find(id)};
    if (it == m_encrypted_keys.end()) return std::nullopt;
    const auto& [pubkey, secret]{it->second};
    CKey key;
    if (!m_storage.WithEncryptionKey(
            [&](const CKeyingMaterial& master_key) { return DecryptKey(master_key, secret, pubkey, key); })) {
        return std::nullopt;
    }
    return key;
}

KeyMap DescriptorScriptPubKeyMan::GetKeys() const
{
    AssertLockHeld(cs_descriptor_manager);
    if (!m_storage.HasEncryptionKeys() || m_storage.IsLocked()) return m_plain_keys;
    KeyMap keys;
    for (const auto& [id, entry] : m_encrypted_keys) {
        const auto& [pubkey, secret]{entry};
        CKey key;
        // A key that fails to decrypt stays invalid in the result, which then signs nothing for it.
        (void)m_storage.WithEncryptionKey(
            [&](const CKeyingMaterial& master_key) { return DecryptKey(master_key, secret, pubkey, key); });
        keys[pubkey.GetID()] = std::move(key);
    }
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
        if (m_storage.IsLocked()) return false;
        std::vector<unsigned char> secret;
        if (!m_storage.WithEncryptionKey(
                [&](const CKeyingMaterial& master_key) { return EncryptKey(master_key, key, pubkey, secret); })) {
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

bool DescriptorScriptPubKeyMan::CheckDecryptionKey(const CKeyingMaterial& master_key)
{
    LOCK(cs_descriptor_manager);
    if (!m_plain_keys.empty()) return false;

    // Once every key has been seen to decrypt, one good key proves the master key.
    if (!MasterKeyDecrypts(master_key, m_encrypted_keys, /*first_is_enough=*/m_decryption_checked)) return false;
    m_decryption_checked = true;
    if (!m_cache_checked) {
        // The keys are available for the first time, so what only they derive in the cache is checked now; a cache
        // that disagrees keeps the wallet locked.
        KeyMap keys;
        for (const auto& [id, entry] : m_encrypted_keys) {
            CKey key;
            if (DecryptKey(master_key, entry.second, entry.first, key)) keys.emplace(id, std::move(key));
        }
        (void)CheckStoredCache(keys, /*stoppable=*/false);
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
    m_plain_keys.clear();
    return true;
}

} // namespace wallet
