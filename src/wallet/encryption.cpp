#include "support/cleanse.h"
#include "support/thread_annotations.h"
#include "util/check.h"
#include "util/random.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/master_key.h"
#include "wallet/wallet.h"

#include <cstdlib>
#include <tuple>

namespace wallet {
namespace {

/// Stops the process after the key records of an encryption could not all be written: going on would leave a wallet
/// whose keys in memory differ from those in the file.
[[noreturn]] void StopAfterFailedEncryption(const CWallet& wallet, const char* what)
{
    wallet.WalletLogPrintf("Error: %s during wallet encryption; the file still holds the unencrypted wallet\n", what);
    std::abort();
}

} // namespace

bool CWallet::HasEncryptionKeys() const
{
    return m_has_master_keys;
}

bool CWallet::IsLocked() const
{
    if (!HasEncryptionKeys()) return false;
    LOCK(cs_wallet);
    return m_plain_master_key.empty();
}

bool CWallet::WithEncryptionKey(const std::function<bool(const CKeyingMaterial&)>& callback) const
{
    LOCK(cs_wallet);
    return callback(m_plain_master_key);
}

bool CWallet::EncryptWallet(const SecureString& passphrase)
{
    Assert(IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    if (HasEncryptionKeys()) return false;

    CKeyingMaterial plain_master_key(WALLET_CRYPTO_KEY_SIZE);
    GetStrongRandomBytes(plain_master_key);

    CMasterKey master_key;
    master_key.vchSalt.resize(WALLET_CRYPTO_SALT_SIZE);
    GetStrongRandomBytes(master_key.vchSalt);
    master_key.nDerivationMethod = 0;
    master_key.nDeriveIterations = MIN_DERIVE_ITERATIONS;
    if (!EncryptMasterKey(passphrase, plain_master_key, master_key)) return false;
    WalletLogPrintf("Encrypting Wallet with an nDeriveIterations of %i\n", master_key.nDeriveIterations);

    bool rewritten{false};
    {
        LOCK2(m_relock_mutex, cs_wallet);
        // Another caller may have encrypted the wallet since the check above, which ran without the lock.
        if (!m_master_keys.empty()) return false;
        const unsigned int id{++m_master_key_max_id};
        m_master_keys[id] = master_key;
        m_has_master_keys = true;

        {
            WalletBatch batch{GetDatabase()};
            if (!batch.TxnBegin()) {
                // Nothing reached the file, so the wallet stays as it was, in memory too.
                m_master_keys.erase(id);
                m_has_master_keys = false;
                --m_master_key_max_id;
                return false;
            }
            if (!batch.WriteMasterKey(id, master_key)) {
                std::ignore = batch.TxnAbort();
                StopAfterFailedEncryption(*this, "the master key could not be written");
            }
            for (const auto& [manager_id, manager] : m_spk_managers) {
                if (!manager->Encrypt(plain_master_key, &batch)) {
                    std::ignore = batch.TxnAbort();
                    StopAfterFailedEncryption(*this, "a key manager could not encrypt its keys");
                }
            }
            if (!batch.TxnCommit()) StopAfterFailedEncryption(*this, "the encrypted keys could not be committed");
        }

        // Until the file is rewritten, its free pages and journal may still hold the plain keys.
        const auto rewrite{[this] {
            if (GetDatabase().Rewrite()) return true;
            WalletLogPrintf("Error: the wallet file could not be rewritten after encryption, so it may still hold "
                            "unencrypted keys\n");
            return false;
        }};

        Lock();
        if (!Unlock(passphrase)) {
            std::ignore = rewrite();
            return false;
        }
        if (IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER) ||
            !IsWalletFlagSet(WALLET_FLAG_BLANK | WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
            // The old keys were in the clear, so they get replaced by a fresh set made under the new master key.
            try {
                SetupDescriptorScriptPubKeyMans();
            } catch (...) {
                // The wallet is encrypted all the same; it must not stay unlocked, nor its file unrewritten.
                Lock();
                std::ignore = rewrite();
                throw;
            }
        }
        Lock();
        rewritten = rewrite();
    }
    NotifyStatusChanged(this);
    return rewritten;
}

bool CWallet::Unlock(const SecureString& passphrase)
{
    LOCK(cs_wallet);
    CKeyingMaterial plain_master_key;
    for (const auto& [id, master_key] : m_master_keys) {
        if (!DecryptMasterKey(passphrase, master_key, plain_master_key)) continue;
        if (Unlock(plain_master_key)) {
            UpgradeDescriptorCache();
            return true;
        }
    }
    return false;
}

bool CWallet::Unlock(const CKeyingMaterial& plain_master_key)
{
    {
        LOCK(cs_wallet);
        for (const auto& [id, manager] : m_spk_managers) {
            if (!manager->CheckDecryptionKey(plain_master_key)) return false;
        }
        m_plain_master_key = plain_master_key;
    }
    NotifyStatusChanged(this);
    return true;
}

bool CWallet::Lock()
{
    if (!HasEncryptionKeys()) return false;
    {
        LOCK2(m_relock_mutex, cs_wallet);
        if (!m_plain_master_key.empty()) {
            memory_cleanse(m_plain_master_key.data(), m_plain_master_key.size());
            m_plain_master_key.clear();
        }
    }
    NotifyStatusChanged(this);
    return true;
}

bool CWallet::ChangeWalletPassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase)
{
    const bool was_locked{IsLocked()};
    LOCK2(m_relock_mutex, cs_wallet);
    Lock();

    CKeyingMaterial plain_master_key;
    for (auto& [id, master_key] : m_master_keys) {
        if (!DecryptMasterKey(old_passphrase, master_key, plain_master_key)) return false;
        if (!Unlock(plain_master_key)) continue;

        // The record changes in memory only once its replacement is in the file, and any failure leaves the
        // wallet locked, as a wrong old pass phrase does.
        CMasterKey renewed{master_key};
        if (!EncryptMasterKey(new_passphrase, plain_master_key, renewed)) {
            Lock();
            return false;
        }
        WalletLogPrintf("Wallet passphrase changed to an nDeriveIterations of %i\n", renewed.nDeriveIterations);
        if (!WalletBatch{GetDatabase()}.WriteMasterKey(id, renewed)) {
            WalletLogPrintf("Error: the new master key record could not be written\n");
            Lock();
            return false;
        }
        master_key = std::move(renewed);
        if (was_locked) Lock();
        return true;
    }
    return false;
}

} // namespace wallet
