#pragma once

#include "keys/ext_key.h"
#include "keys/pubkey.h"
#include "script/signing_provider.h"
#include "util/salted_hasher.h"
#include "wallet/db/records.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/scriptpubkeyman.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wallet {

class CWallet;

/// How far the legacy store owns a script. The order matters: a better answer overrides a worse one.
enum class ScriptOwnership { NO, WATCH_ONLY, SPENDABLE, INVALID };

/// Where a script being judged sits. Only inside a version 0 witness are uncompressed keys forbidden.
enum class ScriptContext { TOP_LEVEL, P2SH, WITNESS_V0 };

/// Hashes key ids for hash tables, under a key of its own.
struct SaltedKeyIDHasher {
    SaltedSipHasher hasher;
    std::size_t operator()(const CKeyID& id) const noexcept { return hasher(std::span{id.begin(), id.size()}); }
};

/// What migration makes of a legacy store: the managers of what the wallet spends, already written inside one
/// transaction, and the descriptors of what goes to the watch-only and solvables wallets.
struct MigrationData {
    /// From the seed of the active HD chain; invalid when it has none.
    CExtKey master_ext_key;
    /// Descriptor text with its creation time.
    std::vector<std::pair<std::string, int64_t>> watchonly_descriptors;
    std::vector<std::pair<std::string, int64_t>> solvable_descriptors;
    std::vector<std::unique_ptr<DescriptorScriptPubKeyMan>> descriptor_managers;
    std::shared_ptr<CWallet> watchonly_target;
    std::shared_ptr<CWallet> solvable_target;
};

/// The keys, scripts, watch-only entries and HD chains of a wallet file from before descriptors, loaded read-only so
/// that the wallet can be migrated. It never hands out addresses, signs or encrypts. Its maps are guarded by
/// `cs_store`, the recursive lock of its key-store base, taken before the wallet's key lock.
/// The file is refused (a false load result) when it holds plain keys beside encrypted ones.
class LegacyDataSPKM : public ScriptPubKeyMan, public FillableSigningProvider
{
public:
    explicit LegacyDataSPKM(WalletStorage& storage)
        : ScriptPubKeyMan{storage}, FillableSigningProvider{LockRank::KEY_MANAGER}
    {}

    bool IsMine(const CScript& script) const override;
    /// Whether `master_key` decrypts the keys. The first good check rewrites each key with its checksum when one was
    /// loaded without. Throws `std::runtime_error` when only some keys decrypt.
    bool CheckDecryptionKey(const CKeyingMaterial& master_key) override;
    std::unique_ptr<SigningProvider> GetSolvingProvider(const CScript& script) const override;
    bool CanProvide(const CScript& script, SignatureData& sigdata) override;
    /// Always the value 1.
    uint256 GetID() const override;
    /// The candidate scripts that the store owns.
    ScriptPubKeySet GetScriptPubKeys() const override;

    /// Stores a plain key; false when encrypted keys are held already.
    virtual bool AddKeyPubKeyLocked(const CKey& key, const CPubKey& pubkey);
    /// Lookups that see encrypted and watch-only keys as well; `GetKey` decrypts, and fails while locked.
    bool HaveKey(const CKeyID& id) const override;
    bool GetKey(const CKeyID& id, CKey& key) const override;
    bool GetPubKey(const CKeyID& id, CPubKey& pubkey) const override;
    /// From the key's metadata; without a stored origin, the first four bytes of the id and `origin`'s own path.
    bool GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const override;
    virtual void LoadKeyMetadata(const CKeyID& id, const KeyMetadata& metadata);
    virtual void LoadScriptMetadata(const CScriptID& id, const KeyMetadata& metadata);

    // The entry points of the record loaders, one record at a time.
    bool LoadKey(const CKey& key, const CPubKey& pubkey);
    /// `checksum_valid` false makes the next good `CheckDecryptionKey` rewrite the keys. False when plain keys are
    /// held already.
    bool LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret, bool checksum_valid);
    /// A script longer than a redeem script may be is logged and dropped; the result is then still true.
    bool LoadCScript(const CScript& redeem_script);
    bool LoadWatchOnly(const CScript& script);
    void LoadHDChain(const HDChain& chain);
    /// The chain's seed id must not be null.
    void LoadInactiveHDChain(const HDChain& chain);

    /// False when plain keys are held already.
    bool AddCryptedKeyLocked(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret);
    bool AddWatchScript(const CScript& script);
    bool GetWatchOnlyPubKey(const CKeyID& id, CPubKey& pubkey) const;
    bool HaveWatchScript(const CScript& script) const;
    ScriptOwnership EvaluateOwnership(const CScript& script, ScriptContext context, bool recurse) const;

    /// Erases every legacy record through `batch`.
    bool EraseLegacyRecords(WalletBatch& batch);

    /// Every output script the store could own, some of them nonsense combinations that callers filter.
    ScriptPubKeySet CollectCandidateScripts() const;
    /// The watch-only scripts that the store does not own.
    ScriptPubKeySet GetUnownedWatchScripts() const;
    /// Descriptor managers and descriptor lists for all the store holds, written inside one transaction that is
    /// committed only when everything migrated. None when the wallet is locked or the transaction fails; throws
    /// `std::runtime_error` when the store's content is inconsistent, which only a damaged file can cause.
    /// The wallet must be unlocked.
    std::optional<MigrationData> MigrateToDescriptor();

    // Read by migration and the wallet engine.
    HDChain GetActiveHDChain() const;
    std::unordered_map<CKeyID, HDChain, SaltedKeyIDHasher> GetInactiveHDChains() const;

private:
    CryptedKeyMap mapEncryptedKeys GUARDED_BY(cs_store);
    std::set<CScript> setWatchScripts GUARDED_BY(cs_store);
    std::map<CKeyID, CPubKey> mapWatchPubKeys GUARDED_BY(cs_store);
    HDChain m_active_hd_chain GUARDED_BY(cs_store);
    std::unordered_map<CKeyID, HDChain, SaltedKeyIDHasher> m_inactive_hd_chains GUARDED_BY(cs_store);
    bool m_decryption_checked GUARDED_BY(cs_store){true};
    std::map<CKeyID, KeyMetadata> m_key_metadata GUARDED_BY(cs_store);
    std::map<CScriptID, KeyMetadata> m_script_metadata GUARDED_BY(cs_store);
};

/// A view of a legacy store that never yields a private key.
class LegacySigningProvider : public SigningProvider
{
public:
    explicit LegacySigningProvider(const LegacyDataSPKM& spk_man) : m_spk_man{spk_man} {}

    bool GetCScript(const CScriptID& id, CScript& script) const override;
    bool HaveCScript(const CScriptID& id) const override;
    bool GetPubKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetKey(const CKeyID&, CKey&) const override { return false; }
    bool HaveKey(const CKeyID&) const override { return false; }
    bool GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const override;

private:
    const LegacyDataSPKM& m_spk_man;
};

} // namespace wallet
