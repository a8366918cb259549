/*
 * Holds the keys, scripts, watch-only entries and HD chains of a legacy wallet in memory and
 * decides from them which scripts belong to it. The Load methods fill the maps, with private keys
 * kept either plain or encrypted but not both. EvaluateOwnership then sorts a script by its form
 * and by what the maps hold, and IsMine and CanProvide build on its answer. CheckDecryptionKey
 * tests a master key against the encrypted keys when the wallet is unlocked. The maps are guarded
 * by cs_store.
 */
#include "wallet/keys/legacy_data.h"

#include "crypto/hash.h"
#include "keys/key_io.h"
#include "logging/log.h"
#include "script/sign.h"
#include "script/solver.h"
#include "util/check.h"
#include "wallet/db/walletdb.h"

#include <algorithm>
#include <stdexcept>

namespace wallet {

// Needs no master key: once the storage has encryption keys, presence in the encrypted map is
// enough, so a locked wallet still recognises its keys.
bool LegacyDataSPKM::HaveKey(const CKeyID& id) const
{
    LOCK(cs_store);
    if (m_storage.HasEncryptionKeys()) return mapEncryptedKeys.contains(id);
    return FillableSigningProvider::HaveKey(id);
}

bool LegacyDataSPKM::GetKey(const CKeyID& id, CKey& key) const
{
    LOCK(cs_store);
    if (!m_storage.HasEncryptionKeys()) return FillableSigningProvider::GetKey(id, key);
    const auto it{mapEncryptedKeys.find(id)};
    if (it == mapEncryptedKeys.end()) return false;
    // The public key is stored beside the secret because decryption needs both.
    const auto& [pubkey, secret]{it->second};
    return m_storage.WithEncryptionKey(
        [&](const CKeyingMaterial& master_key) { return DecryptKey(master_key, secret, pubkey, key); });
}

// Covers watched keys too, so success here does not mean that the private key is held; HaveKey
// answers that.
bool LegacyDataSPKM::GetPubKey(const CKeyID& id, CPubKey& pubkey) const
{
    LOCK(cs_store);
    if (m_storage.HasEncryptionKeys()) {
        if (const auto it{mapEncryptedKeys.find(id)}; it != mapEncryptedKeys.end()) {
            pubkey = it->second.first;
            return true;
        }
    } else if (FillableSigningProvider::GetPubKey(id, pubkey)) {
        return true;
    }
    // This call takes cs_store again while it is already held here, so the mutex has to stay
    // recursive.
    return GetWatchOnlyPubKey(id, pubkey);
}

bool LegacyDataSPKM::GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const
{
    // The metadata is copied out so that the lock covers just the lookup.
    KeyMetadata metadata;
    {
        LOCK(cs_store);
        const auto it{m_key_metadata.find(id)};
        if (it == m_key_metadata.end()) return false;
        metadata = it->second;
    }
    if (metadata.has_key_origin) {
        origin.fingerprint = metadata.key_origin.fingerprint;
        origin.path = metadata.key_origin.path;
    } else {
        // Without a recorded origin the key stands as its own root: the first bytes of its id
        // serve as the fingerprint, and the path stays as the caller passed it.
        std::copy_n(id.begin(), origin.fingerprint.size(), origin.fingerprint.begin());
    }
    return true;
}

bool LegacyDataSPKM::AddKeyPubKeyLocked(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_store);
    // A file that holds plain keys beside encrypted ones is damaged; it is refused rather than half loaded.
    if (!mapEncryptedKeys.empty()) return false;
    return FillableSigningProvider::AddKeyPubKey(key, pubkey);
}

bool LegacyDataSPKM::LoadKey(const CKey& key, const CPubKey& pubkey)
{
    return AddKeyPubKeyLocked(key, pubkey);
}

// One record without a valid checksum clears the flag for the whole store, so the next
// CheckDecryptionKey does not settle for the first key. Nothing is decrypted while loading.
bool LegacyDataSPKM::LoadCryptedKey(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret,
                                    bool checksum_valid)
{
    if (!checksum_valid) {
        LOCK(cs_store);
        m_decryption_checked = false;
    }
    return AddCryptedKeyLocked(pubkey, crypted_secret);
}

bool LegacyDataSPKM::AddCryptedKeyLocked(const CPubKey& pubkey, const std::vector<unsigned char>& crypted_secret)
{
    LOCK(cs_store);
    // The counterpart of the check in AddKeyPubKeyLocked: whichever kind of key is loaded first,
    // the other kind is then refused.
    if (!mapKeys.empty()) return false;
    // A second record for the same key replaces the first.
    mapEncryptedKeys[pubkey.GetID()] = {pubkey, crypted_secret};
    ImplicitlyLearnRelatedKeyScripts(pubkey);
    return true;
}

bool LegacyDataSPKM::LoadCScript(const CScript& redeem_script)
{
    if (redeem_script.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        WalletLogPrintf(
            "%s: Warning: This wallet contains a redeemScript of size %i which exceeds maximum size %i thus "
            "can never be redeemed. Do not use address %s.\n",
            "LoadCScript", redeem_script.size(), MAX_SCRIPT_ELEMENT_SIZE, EncodeDestination(ScriptHash(redeem_script)));
        // Reports success so that loading goes on: the script is skipped, not treated as damage. A
        // script of exactly the maximum size is still added.
        return true;
    }
    return FillableSigningProvider::AddCScript(redeem_script);
}

bool LegacyDataSPKM::LoadWatchOnly(const CScript& script)
{
    return AddWatchScript(script);
}

// The script is watched whatever its form. Only a script that pays straight to a public key also
// reveals that key, which is then indexed for GetWatchOnlyPubKey; a pay-to-key-hash script holds
// just the hash. An invalid key is not indexed, but its script stays watched.
bool LegacyDataSPKM::AddWatchScript(const CScript& script)
{
    LOCK(cs_store);
    setWatchScripts.insert(script);
    std::vector<std::vector<unsigned char>> solutions;
    if (Solver(script, solutions) == TxoutType::PUBKEY) {
        const CPubKey pubkey{solutions.front()};
        if (pubkey.IsFullyValid()) {
            mapWatchPubKeys[pubkey.GetID()] = pubkey;
            ImplicitlyLearnRelatedKeyScripts(pubkey);
        }
    }
    return true;
}

void LegacyDataSPKM::LoadHDChain(const HDChain& chain)
{
    LOCK(cs_store);
    m_active_hd_chain = chain;
}

void LegacyDataSPKM::LoadInactiveHDChain(const HDChain& chain)
{
    LOCK(cs_store);
    // The seed id is the map key, so chains with a null one would overwrite each other.
    Assert(!chain.seed_id.IsNull());
    m_inactive_hd_chains[chain.seed_id] = chain;
}

void LegacyDataSPKM::LoadKeyMetadata(const CKeyID& id, const KeyMetadata& metadata)
{
    LOCK(cs_store);
    m_key_metadata[id] = metadata;
}

void LegacyDataSPKM::LoadScriptMetadata(const CScriptID& id, const KeyMetadata& metadata)
{
    LOCK(cs_store);
    m_script_metadata[id] = metadata;
}

bool LegacyDataSPKM::GetWatchOnlyPubKey(const CKeyID& id, CPubKey& pubkey) const
{
    LOCK(cs_store);
    const auto it{mapWatchPubKeys.find(id)};
    if (it == mapWatchPubKeys.end()) return false;
    pubkey = it->second;
    return true;
}

bool LegacyDataSPKM::HaveWatchScript(const CScript& script) const
{
    LOCK(cs_store);
    return setWatchScripts.contains(script);
}

namespace {

bool IsCompressedKey(std::span<const unsigned char> key)
{
    return key.size() == CPubKey::COMPRESSED_SIZE;
}

/// The script made of opcode 0 and a push of `program`: a version 0 witness output, which the store must hold as a
/// redeem script for the output to be its own.
CScript WitnessProgramScript(std::span<const unsigned char> program)
{
    // A 20-byte program gives 22 bytes: the opcode, one length byte and the hash. A 32-byte
    // program gives 34.
    return CScript{} << OP_0 << std::vector<unsigned char>{program.begin(), program.end()};
}

} // namespace

// Classifies by script form, following the nesting from top level through P2SH to witness v0.
// INVALID marks a nesting or key form that may not be spent; it is returned at once through all
// levels, so that watching the script cannot turn it into WATCH_ONLY. With `recurse` false,
// knowing the redeem or witness script is enough and its contents are not examined.
ScriptOwnership LegacyDataSPKM::EvaluateOwnership(const CScript& script, ScriptContext context, bool recurse) const
{
    std::vector<std::vector<unsigned char>> solutions;
    ScriptOwnership result{ScriptOwnership::NO};
    switch (Solver(script, solutions)) {
    case TxoutType::PUBKEY: {
        // Witness v0 takes compressed keys only: 33 bytes pass, 65 do not.
        if (context == ScriptContext::WITNESS_V0 && !IsCompressedKey(solutions[0])) return ScriptOwnership::INVALID;
        if (HaveKey(CPubKey{solutions[0]}.GetID())) result = ScriptOwnership::SPENDABLE;
        break;
    }
    case TxoutType::PUBKEYHASH: {
        const CKeyID id{uint160{solutions[0]}};
        if (context == ScriptContext::WITNESS_V0) {
            CPubKey pubkey;
            // The script shows just a hash, so the key's form can be checked only if the key is
            // known. An unknown key is not invalid; it falls through to HaveKey.
            if (GetPubKey(id, pubkey) && !pubkey.IsCompressed()) return ScriptOwnership::INVALID;
        }
        if (HaveKey(id)) result = ScriptOwnership::SPENDABLE;
        break;
    }
    case TxoutType::SCRIPTHASH: {
        // P2SH is unwrapped once, from an output; inside another P2SH or a witness script it has
        // no such meaning.
        if (context != ScriptContext::TOP_LEVEL) return ScriptOwnership::INVALID;
        CScript redeem_script;
        if (GetCScript(CScriptID{uint160{solutions[0]}}, redeem_script)) {
            result = recurse ? EvaluateOwnership(redeem_script, ScriptContext::P2SH, true) : ScriptOwnership::SPENDABLE;
            if (result == ScriptOwnership::INVALID) return result;
        }
        break;
    }
    case TxoutType::WITNESS_V0_SCRIPTHASH: {
        if (context == ScriptContext::WITNESS_V0) return ScriptOwnership::INVALID;
        // A bare witness output counts only if its program was stored as a redeem script. Within
        // P2SH that script has just been found by its hash, so the test is left out. Breaking
        // keeps NO, which still lets the script be watch-only.
        if (context == ScriptContext::TOP_LEVEL && !HaveCScript(CScriptID{WitnessProgramScript(solutions[0])})) break;
        uint160 script_id;
        // A script id is the RIPEMD160 of the script's SHA256. The witness program already is that
        // SHA256, so one more hash turns the 32 bytes into the 20-byte id.
        CRIPEMD160{}.Write(solutions[0].data(), solutions[0].size()).Finalize(script_id.begin());
        CScript witness_script;
        if (GetCScript(CScriptID{script_id}, witness_script)) {
            result = recurse ? EvaluateOwnership(witness_script, ScriptContext::WITNESS_V0, true)
                             : ScriptOwnership::SPENDABLE;
            if (result == ScriptOwnership::INVALID) return result;
        }
        break;
    }
    case TxoutType::WITNESS_V0_KEYHASH: {
        if (context == ScriptContext::WITNESS_V0) return ScriptOwnership::INVALID;
        if (context == ScriptContext::TOP_LEVEL && !HaveCScript(CScriptID{WitnessProgramScript(solutions[0])})) break;
        // Judged as the pay-to-key-hash script of the same 20 bytes, in witness context so that an
        // uncompressed key is rejected. That branch does not nest further, so the `true` has no
        // effect on it.
        result =
            EvaluateOwnership(GetScriptForDestination(PKHash{uint160{solutions[0]}}), ScriptContext::WITNESS_V0, true);
        if (result == ScriptOwnership::INVALID) return result;
        break;
    }
    case TxoutType::MULTISIG: {
        // Multisig directly in an output is not counted as spendable even with all keys held; it
        // can be watch-only.
        if (context == ScriptContext::TOP_LEVEL) break;
        // The first and last solutions are the required and total counts. A 2-of-3 script yields
        // five entries, of which entries 1 to 3 are keys.
        const std::span keys{solutions.begin() + 1, solutions.end() - 1};
        if (context == ScriptContext::WITNESS_V0 &&
            std::any_of(keys.begin(), keys.end(), [](const auto& key) { return !IsCompressedKey(key); })) {
            return ScriptOwnership::INVALID;
        }
        // Every key must be held, not just the required number: two keys of a 2-of-3 leave the
        // result at NO, since others could spend the output as well.
        if (std::all_of(keys.begin(), keys.end(), [&](const auto& key) { return HaveKey(CPubKey{key}.GetID()); })) {
            result = ScriptOwnership::SPENDABLE;
        }
        break;
    }
    case TxoutType::NONSTANDARD:
    case TxoutType::ANCHOR:
    case TxoutType::NULL_DATA:
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_UNKNOWN: break;
    }
    // Runs at each nesting level, so a P2SH output whose redeem script is watched comes out as
    // watch-only too.
    if (result == ScriptOwnership::NO && HaveWatchScript(script)) return ScriptOwnership::WATCH_ONLY;
    return result;
}

bool LegacyDataSPKM::IsMine(const CScript& script) const
{
    const ScriptOwnership ownership{EvaluateOwnership(script, ScriptContext::TOP_LEVEL, true)};
    return ownership == ScriptOwnership::WATCH_ONLY || ownership == ScriptOwnership::SPENDABLE;
}

// Wider than IsMine: nested scripts need only be known, and where ownership says no, a trial
// signing follows. That accepts, for example, a top-level multisig of which one key is held.
// `sigdata` is filled only by that trial.
bool LegacyDataSPKM::CanProvide(const CScript& script, SignatureData& sigdata)
{
    const ScriptOwnership ownership{EvaluateOwnership(script, ScriptContext::TOP_LEVEL, false)};
    if (ownership == ScriptOwnership::WATCH_ONLY || ownership == ScriptOwnership::SPENDABLE) return true;
    ProduceSignature(*this, STANDARD_DUMMY_CREATOR, script, sigdata);
    // The dummy creator makes placeholder signatures without private keys, so each one counts only
    // if its key is really held.
    return std::any_of(sigdata.signatures.begin(), sigdata.signatures.end(),
                       [&](const auto& entry) { return HaveKey(entry.first); });
}

// The script is ignored: the provider answers from the whole store.
std::unique_ptr<SigningProvider> LegacyDataSPKM::GetSolvingProvider(const CScript&) const
{
    return std::make_unique<LegacySigningProvider>(*this);
}

uint256 LegacyDataSPKM::GetID() const
{
    // A constant, not derived from the contents, so two such managers could not be told apart by
    // id.
    return uint256::ONE;
}

bool LegacyDataSPKM::CheckDecryptionKey(const CKeyingMaterial& master_key)
{
    LOCK(cs_store);
    // Plain keys beside encrypted ones mark a damaged file, which no master key can unlock.
    if (!mapKeys.empty()) return false;

    WalletBatch batch{m_storage.GetDatabase()};
    // Rewriting stores the checksum that a record lacked; should it fail, the next unlock tries again.
    const auto rewrite{[&](const CPubKey& pubkey, const std::vector<unsigned char>& secret) EXCLUSIVE_LOCKS_REQUIRED(
                           cs_store) { (void)batch.WriteCryptedKey(pubkey, secret, m_key_metadata[pubkey.GetID()]); }};
    // Stays empty until the check has run, which lets the handler below tell a failure before the
    // check from one after it.
    std::optional<bool> decrypts;
    try {
        WriteWithinTxn(batch, "the checksums of the keys", [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_store) {
            // Once a full check has succeeded, the first key is enough to prove a master key;
            // until then the keys are tested without that shortcut.
            decrypts =
                MasterKeyDecrypts(master_key, mapEncryptedKeys, /*first_is_enough=*/m_decryption_checked, rewrite);
        });
    } catch (const TxnStepFailed&) {
        // The check does not depend on the rewrite, which the next unlock tries again.
        if (!decrypts) decrypts = MasterKeyDecrypts(master_key, mapEncryptedKeys, m_decryption_checked);
    }
    if (!*decrypts) return false;
    // Set only after success, so a wrong master key does not shorten the next check.
    m_decryption_checked = true;
    return true;
}

// Erases from the database only; what was loaded into memory stays usable.
bool LegacyDataSPKM::EraseLegacyRecords(WalletBatch& batch)
{
    LOCK(cs_store);
    return batch.EraseRecords(LEGACY_RECORD_TYPES);
}

// Returns a copy made under the lock, so the caller can read it without holding cs_store.
HDChain LegacyDataSPKM::GetActiveHDChain() const
{
    LOCK(cs_store);
    return m_active_hd_chain;
}

std::unordered_map<CKeyID, HDChain, SaltedKeyIDHasher> LegacyDataSPKM::GetInactiveHDChains() const
{
    LOCK(cs_store);
    return m_inactive_hd_chains;
}

bool LegacySigningProvider::GetCScript(const CScriptID& id, CScript& script) const
{
    return m_spk_man.GetCScript(id, script);
}

bool LegacySigningProvider::HaveCScript(const CScriptID& id) const
{
    return m_spk_man.HaveCScript(id);
}

// Forwards to the manager's own lookup, so watched public keys are found as well.
bool LegacySigningProvider::GetPubKey(const CKeyID& id, CPubKey& pubkey) const
{
    return m_spk_man.GetPubKey(id, pubkey);
}

bool LegacySigningProvider::GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const
{
    return m_spk_man.GetKeyOrigin(id, origin);
}

} // namespace wallet
