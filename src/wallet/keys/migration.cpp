/*
 * Turns the read-only content of a legacy key store into descriptors. Candidate scripts built from
 * the stored keys and scripts are filtered with `IsMine` into a list of owned scripts, and
 * `MigrateToDescriptor` strikes scripts off that list as it makes descriptors: first for keys
 * outside the known HD chains, then for the chains, then for whatever remains. A last pass over
 * the candidates lists those that can be solved but are not owned. The passes write through one
 * batch and one transaction, and their order matters because each relies on what the earlier ones
 * took off the list.
 */
#include "keys/key_io.h"
#include "logging/log.h"
#include "script/descriptor/descriptor.h"
#include "script/signature_data.h"
#include "script/solver.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/key_path.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/legacy_data.h"

#include <stdexcept>

namespace wallet {

ScriptPubKeySet LegacyDataSPKM::CollectCandidateScripts() const
{
    LOCK(cs_store);
    ScriptPubKeySet candidates;
    // Gives four scripts for a key: pay-to-pubkey, pay-to-pubkey-hash, the version 0 witness key
    // hash, and that witness program nested in P2SH. An uncompressed key gets the witness forms
    // too, although a version 0 witness forbids it, so the result has to be filtered with
    // `IsMine`.
    const auto add_key{[&](const CPubKey& pubkey) {
        candidates.insert(GetScriptForRawPubKey(pubkey));
        candidates.insert(GetScriptForDestination(PKHash{pubkey}));
        const CScript witness{GetScriptForDestination(WitnessV0KeyHash{pubkey})};
        candidates.insert(witness);
        candidates.insert(GetScriptForDestination(ScriptHash{witness}));
    }};
    for (const auto& [id, key] : mapKeys)
        add_key(key.GetPubKey());
    for (const auto& [id, entry] : mapEncryptedKeys)
        add_key(entry.first);

    // The script itself is a candidate because it may already be an output script; its P2SH, P2WSH
    // and nested P2WSH forms follow. The set folds duplicates, such as a nested witness key hash
    // reached both from its key and from its stored redeem script.
    const auto add_script{[&](const CScript& script) {
        candidates.insert(script);
        candidates.insert(GetScriptForDestination(ScriptHash{script}));
        const CScript witness{GetScriptForDestination(WitnessV0ScriptHash{script})};
        candidates.insert(witness);
        candidates.insert(GetScriptForDestination(ScriptHash{witness}));
    }};
    for (const auto& [id, script] : mapRedeemScripts)
        add_script(script);
    for (const CScript& script : setWatchScripts)
        add_script(script);
    return candidates;
}

ScriptPubKeySet LegacyDataSPKM::GetScriptPubKeys() const
{
    ScriptPubKeySet owned;
    for (const CScript& script : CollectCandidateScripts()) {
        if (IsMine(script)) owned.insert(script);
    }
    return owned;
}

ScriptPubKeySet LegacyDataSPKM::GetUnownedWatchScripts() const
{
    LOCK(cs_store);
    ScriptPubKeySet unowned;
    for (const CScript& script : setWatchScripts) {
        if (!IsMine(script)) unowned.insert(script);
    }
    return unowned;
}

namespace {

/// A broken assumption about the store's content, which only a damaged file can cause. Migration stops with nothing
/// committed.
[[noreturn]] void Inconsistent(const std::string& what)
{
    // Neither handler in `MigrateToDescriptor` catches this type, so it leaves the transaction and
    // reaches the caller, unlike `Refused`, which becomes an empty result.
    throw std::runtime_error("Error: The legacy wallet's key data is inconsistent (" + what +
                             "); nothing was migrated.");
}

// For text that must yield exactly one descriptor. Keys that the parser finds in the text land in
// a local provider and are dropped, so callers pass private keys to the new manager separately.
std::unique_ptr<Descriptor> ParseOneDescriptor(const std::string& text)
{
    FlatSigningProvider keys;
    std::string error;
    auto parsed{Parse(text, keys, error)};
    CheckNonFatal(parsed.size() == 1);
    return std::move(parsed.front());
}

WalletDescriptor MigratedDescriptor(std::shared_ptr<Descriptor> descriptor, int64_t creation_time, int32_t end)
{
    // Read before the descriptor is moved from in the next statement.
    const bool ranged{descriptor->IsRange()};
    // A descriptor without a wildcard has the single index 0, so its range is 0 to 1 whatever
    // `end` says. A ranged one with `end` 5 covers indexes 0 to 4.
    return WalletDescriptor{std::move(descriptor), creation_time, /*range_start=*/0, /*range_end=*/ranged ? end : 1,
                            /*next_index=*/0};
}

// The 32 secret bytes of the seed key serve as the BIP 32 seed; whether its public key is
// compressed has no influence on the result.
CExtKey MasterKeyFromSeed(const CKey& seed)
{
    CExtKey master;
    master.SetSeed(std::as_bytes(std::span{seed.begin(), seed.size()}));
    return master;
}

} // namespace

std::optional<MigrationData> LegacyDataSPKM::MigrateToDescriptor()
{
    LOCK(cs_store);
    // The descriptor managers made here are reached by no other thread before they are handed back, so their locks
    // nest inside this store's.
    const lock_order::SameRank nested_managers{LockRank::KEY_MANAGER};
    // Tested before any key is read: with encrypted keys and no master key, `get_key` would report
    // a damaged store instead of a locked wallet.
    if (m_storage.IsLocked()) return std::nullopt;

    // Descriptor managers of such a wallet may hold no private key, so the keys could go nowhere.
    if (m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) &&
        (!mapKeys.empty() || !mapEncryptedKeys.empty())) {
        Inconsistent("a wallet without private keys holds some");
    }

    MigrationData result;
    // The ledger of the migration: what is owned and not yet covered by a descriptor.
    ScriptPubKeySet spks{GetScriptPubKeys()};
    // Takes the scripts of a new manager off the list of those still to migrate; each must be there, and owned.
    const auto take_scripts{[&](const ScriptPubKeySet& scripts) {
        // Two managers that yield the same script also end here, since the first has already
        // erased it. The passes below therefore have to keep their descriptors disjoint.
        for (const CScript& script : scripts) {
            if (spks.erase(script) != 1) Inconsistent("a descriptor script is not among the wallet's scripts");
            if (!IsMine(script)) Inconsistent("a descriptor script is not the wallet's own");
        }
    }};
    const auto get_key{[&](const CKeyID& id) {
        CKey key;
        if (!GetKey(id, key)) Inconsistent("a listed key cannot be read");
        return key;
    }};

    std::set<CKeyID> loose_keys;
    for (const auto& [id, key] : mapKeys)
        loose_keys.insert(id);
    for (const auto& [id, entry] : mapEncryptedKeys)
        loose_keys.insert(id);
    // Drops the keys that a chain descriptor will cover. A key without metadata, or from a seed
    // whose chain is not known, stays loose and gets a descriptor of its own.
    std::erase_if(loose_keys, [&](const CKeyID& id) EXCLUSIVE_LOCKS_REQUIRED(cs_store) {
        const auto meta{m_key_metadata.find(id)};
        if (meta == m_key_metadata.end()) return false;
        const KeyMetadata& metadata{meta->second};
        // The seed key itself ("s" or "m") is no child of its chain, so it stays loose. The null
        // test must come before the comparison below: in a wallet without an active chain that
        // seed id is null too, and an imported key would match it and be lost.
        if (metadata.hdKeypath == "s" || metadata.hdKeypath == "m" || metadata.hd_seed_id.IsNull()) return false;
        return metadata.hd_seed_id == m_active_hd_chain.seed_id || m_inactive_hd_chains.contains(metadata.hd_seed_id);
    });

    // Thrown to leave the transaction uncommitted when scripts are left over; it never gets out of
    // this method.
    struct Refused {
    };
    WalletBatch batch{m_storage.GetDatabase()};
    try {
        WriteWithinTxn(batch, "the descriptors of the migration", [&]() EXCLUSIVE_LOCKS_REQUIRED(cs_store) {
            for (const CKeyID& id : loose_keys) {
                const CKey key{get_key(id)};
                const auto meta{m_key_metadata.find(id)};
                const int64_t creation_time{meta != m_key_metadata.end() ? meta->second.nCreateTime : 0};
                std::string origin;
                if (KeyOriginInfo info; GetKeyOrigin(id, info)) {
                    origin = "[" + HexStr(info.fingerprint) + FormatKeyPath(info.path) + "]";
                }
                std::shared_ptr<Descriptor> descriptor{
                    ParseOneDescriptor("combo(" + origin + HexStr(key.GetPubKey()) + ")")};
                FlatSigningProvider keys;
                keys.m_keys[id] = key;
                // The text holds only the public key, so the private one travels in `keys`. The
                // end of 0 has no effect, as a single key is not ranged.
                auto spkm{DescriptorScriptPubKeyMan::CreateImportedWithDB(
                    m_storage, batch, MigratedDescriptor(std::move(descriptor), creation_time, 0), 0, keys)};
                take_scripts(spkm->GetScriptPubKeys());
                result.descriptor_managers.push_back(std::move(spkm));
            }

            // `insert` keeps an existing entry, so the active chain wins over an inactive one with
            // the same seed id. With no active chain the first entry has a null id and is skipped
            // in the loop.
            std::map<CKeyID, HDChain> chains{{m_active_hd_chain.seed_id, m_active_hd_chain}};
            chains.insert(m_inactive_hd_chains.begin(), m_inactive_hd_chains.end());
            const bool split_chains{m_active_hd_chain.nVersion >= HDChain::VERSION_HD_CHAIN_SPLIT};
            std::set<CExtPubKey> seen_masters;
            for (const auto& [seed_id, chain] : chains) {
                if (seed_id.IsNull()) continue;
                const CExtKey master{MasterKeyFromSeed(get_key(seed_id))};
                const CExtPubKey master_xpub{master.Neuter()};
                // Seed keys with the same secret, one compressed and one not, have different ids
                // but the same master key. A second round would derive scripts already taken, and
                // `take_scripts` would throw.
                if (!seen_masters.insert(master_xpub).second) continue;
                // Index 0 is the external branch and 1 the internal one. The version of the active
                // chain decides for the inactive chains as well.
                for (int i = 0; i < (split_chains ? 2 : 1); ++i) {
                    std::shared_ptr<Descriptor> descriptor{ParseOneDescriptor("combo(" + EncodeExtPubKey(master_xpub) +
                                                                              "/0h/" + strprintf("%d", i) + "h/*h)")};
                    const uint32_t counter{i == 1 ? chain.nInternalChainCounter : chain.nExternalChainCounter};
                    FlatSigningProvider keys;
                    // All steps of the path are hardened, which an extended public key cannot
                    // derive, so the manager needs the master private key.
                    keys.m_keys[master.key.GetPubKey().GetID()] = master.key;
                    auto spkm{DescriptorScriptPubKeyMan::CreateImportedWithDB(
                        m_storage, batch, MigratedDescriptor(std::move(descriptor), 0, static_cast<int32_t>(counter)),
                        0, keys)};
                    take_scripts(spkm->GetScriptPubKeys());
                    result.descriptor_managers.push_back(std::move(spkm));
                }
            }

            if (!m_active_hd_chain.seed_id.IsNull())
                result.master_ext_key = MasterKeyFromSeed(get_key(m_active_hd_chain.seed_id));

            const auto script_creation_time{[&](const CScript& script) EXCLUSIVE_LOCKS_REQUIRED(cs_store) -> int64_t {
                const auto meta{m_script_metadata.find(CScriptID{script})};
                return meta != m_script_metadata.end() ? meta->second.nCreateTime : 0;
            }};
            const LegacySigningProvider solving_provider{*this};
            ScriptPubKeySet not_migrated;
            while (!spks.empty()) {
                // A copy, because the element is erased from the set further down while its value
                // is still needed. Each round that goes on removes this script, so the loop ends.
                const CScript spk{*spks.begin()};
                const int64_t creation_time{script_creation_time(spk)};
                std::unique_ptr<Descriptor> descriptor;
                {
                    FlatSigningProvider discarded;
                    std::string error;
                    // The inferred descriptor goes through its text form, since inference can
                    // produce one that the parser refuses. Such a script is taken off the list
                    // without failing the migration.
                    auto parsed{Parse(InferDescriptor(spk, solving_provider)->ToString(), discarded, error)};
                    if (parsed.empty()) {
                        spks.erase(spk);
                        continue;
                    }
                    descriptor = std::move(parsed.front());
                }

                std::vector<CScript> scripts;
                FlatSigningProvider expanded;
                if (!descriptor->Expand(0, EMPTY_SIGNING_PROVIDER, scripts, expanded)) {
                    Inconsistent("an inferred descriptor does not expand");
                }

                ScriptPubKeySet desc_spks;
                // In a wallet with private keys, a script lacking some of them goes to the
                // watch-only wallet. In a wallet without private keys, such scripts stay and get
                // managers here.
                if (!descriptor->HasAllPrivateKeys(*this) &&
                    !m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                    result.watchonly_descriptors.emplace_back(descriptor->ToString(), creation_time);
                    desc_spks.insert(scripts.begin(), scripts.end());
                } else {
                    FlatSigningProvider keys;
                    for (const auto& [id, origin] : expanded.m_origins) {
                        if (CKey key; GetKey(id, key)) keys.m_keys[id] = std::move(key);
                    }
                    auto spkm{DescriptorScriptPubKeyMan::CreateImportedWithDB(
                        m_storage, batch, MigratedDescriptor(std::move(descriptor), creation_time, 0), 0, keys)};
                    desc_spks = spkm->GetScriptPubKeys();
                    result.descriptor_managers.push_back(std::move(spkm));
                }
                take_scripts(desc_spks);
                // A script that its own descriptor did not cover is left over, and so is the whole migration.
                if (spks.erase(spk) == 1) not_migrated.insert(spk);
            }
            if (!not_migrated.empty()) {
                LogError("%s", FormatInternalBugMessage("Error: Some output scripts were not migrated."));
                throw Refused{};
            }

            for (const CScript& script : CollectCandidateScripts()) {
                std::vector<std::vector<unsigned char>> solutions;
                const TxoutType type{Solver(script, solutions)};
                // Only script hashes can be solvable yet not owned in a way worth keeping, for
                // example a P2SH multisig whose redeem script is stored but whose keys are held by
                // others.
                if (type != TxoutType::SCRIPTHASH && type != TxoutType::WITNESS_V0_SCRIPTHASH) continue;
                if (IsMine(script)) continue;
                SignatureData sigdata;
                if (!CanProvide(script, sigdata)) continue;
                const auto descriptor{InferDescriptor(script, solving_provider)};
                if (!descriptor->IsSolvable()) continue;
                FlatSigningProvider discarded;
                std::string error;
                if (Parse(descriptor->ToString(), discarded, error).empty()) continue;
                result.solvable_descriptors.emplace_back(descriptor->ToString(), script_creation_time(script));
            }
        });
    } catch (const Refused&) {
        return std::nullopt;
    } catch (const TxnStepFailed& e) {
        LogWarning("Error generating descriptors for migration, cannot %s db transaction",
                   e.step() == TxnStepFailed::Step::BEGIN ? "initialize" : "commit");
        return std::nullopt;
    }
    // The two target wallets in the result are still null at this point.
    return result;
}

} // namespace wallet
