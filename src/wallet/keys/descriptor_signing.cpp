/*
 * Finds the expansion behind a script or public key and signs transactions, messages and PSBTs
 * with it. A lookup maps the script or key to a descriptor index, and that index is expanded from
 * the descriptor cache, or taken from an expansion kept earlier, into a provider that the caller
 * owns. Private keys join only that returned provider, after the public part has been stored for
 * reuse. The maps and kept expansions are shared under cs_descriptor_manager, which the lookups
 * take themselves and GetSigningProviderForIndex expects to be held.
 */
#include "wallet/keys/descriptor_spkm.h"

#include "coins/coin.h"
#include "common/sign_message.h"
#include "psbt/psbt.h"
#include "script/descriptor/descriptor.h"
#include "script/sign.h"
#include "script/solver.h"
#include "wallet/db/records.h"

namespace wallet {

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::GetSigningProviderForIndex(int32_t index,
                                                                                           bool include_private) const
{
    AssertLockHeld(cs_descriptor_manager);
    auto provider{std::make_unique<FlatSigningProvider>()};
    if (const auto cached{m_provider_cache.find(index)}; cached != m_provider_cache.end()) {
        // Merging a temporary copy leaves the stored expansion whole for the next lookup.
        provider->Merge(FlatSigningProvider{cached->second});
    } else if (m_reserved_expansion && m_reserved_expansion->first == index) {
        *provider = m_reserved_expansion->second;
        // The caller's copy is made before this move, which empties the reserved expansion; from
        // here on the index is served from the map.
        m_provider_cache.emplace(index, std::move(m_reserved_expansion->second));
        m_reserved_expansion.reset();
    } else {
        std::vector<CScript> scripts;
        if (!m_wallet_descriptor.descriptor->ExpandFromCache(index, m_wallet_descriptor.cache, scripts, *provider)) {
            return nullptr;
        }
        // Stored before any private key is added below, so the map keeps only what the public
        // cache yields.
        m_provider_cache[index] = *provider;
    }

    // A locked wallet passes this test through its encrypted keys, but GetKeys then finds no plain
    // ones, so the provider comes back without private keys instead of as null.
    if (include_private && HavePrivateKeys()) {
        FlatSigningProvider master;
        master.m_keys = GetKeys();
        m_wallet_descriptor.descriptor->ExpandPrivate(index, master, *provider, &m_wallet_descriptor.cache);
        // This points into the manager, so nonces made in one signing round are still there for a
        // later one, and the provider must not outlive the manager.
        provider->m_musig2_secnonces = &m_session_nonces;
    }
    return provider;
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::GetSigningProviderForScript(const CScript& script,
                                                                                            bool include_private) const
{
    LOCK(cs_descriptor_manager);
    const auto it{m_script_index_map.find(script)};
    if (it == m_script_index_map.end()) return nullptr;
    return GetSigningProviderForIndex(it->second, include_private);
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::GetSigningProviderForPubKey(const CPubKey& pubkey) const
{
    LOCK(cs_descriptor_manager);
    const auto it{m_pubkey_index_map.find(pubkey)};
    if (it == m_pubkey_index_map.end()) return nullptr;
    auto provider{GetSigningProviderForIndex(it->second, /*include_private=*/true)};
    // One index can expand to several keys, of which the wallet may hold only some, so a provider
    // lacking the private key for this one is dropped.
    if (!provider || !provider->HaveKey(pubkey.GetID())) return nullptr;
    return provider;
}

size_t DescriptorScriptPubKeyMan::GetCachedExpansionCount() const
{
    LOCK(cs_descriptor_manager);
    // A reserved expansion sits outside the map until its first use: three mapped and one reserved
    // make four.
    return m_provider_cache.size() + (m_reserved_expansion ? 1 : 0);
}

std::unique_ptr<SigningProvider> DescriptorScriptPubKeyMan::GetSolvingProvider(const CScript& script) const
{
    return GetSigningProviderForScript(script, /*include_private=*/false);
}

std::unique_ptr<KeyMetadata> DescriptorScriptPubKeyMan::GetMetadata(const CTxDestination& dest) const
{
    const auto provider{GetSigningProviderForScript(GetScriptForDestination(dest), /*include_private=*/false)};
    if (!provider) return nullptr;
    KeyOriginInfo origin;
    if (!provider->GetKeyOrigin(GetKeyForDestination(*provider, dest), origin)) return nullptr;

    auto metadata{std::make_unique<KeyMetadata>()};
    metadata->nVersion = KeyMetadata::VERSION_WITH_KEY_ORIGIN;
    metadata->key_origin = origin;
    metadata->has_key_origin = true;
    LOCK(cs_descriptor_manager);
    // The time belongs to the whole descriptor, so it is the same for each of its addresses.
    metadata->nCreateTime = m_wallet_descriptor.creation_time;
    return metadata;
}

bool DescriptorScriptPubKeyMan::SignTransaction(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins,
                                                int sighash, std::map<int, bilingual_str>& input_errors) const
{
    FlatSigningProvider keys;
    for (const auto& [outpoint, coin] : coins) {
        // A coin whose script is unknown here adds no keys and does not stop the others from being
        // signed.
        if (auto provider{GetSigningProviderForScript(coin.out.scriptPubKey, /*include_private=*/true)}) {
            keys.Merge(std::move(*provider));
        }
    }
    return ::SignTransaction(tx, keys, coins, sighash, input_errors);
}

SigningResult DescriptorScriptPubKeyMan::SignMessage(const std::string& message, const PKHash& pkhash,
                                                     std::string& str_sig) const
{
    // The lookup uses the P2PKH script of the hash, so a key that the descriptor uses only in
    // other script types is not found.
    const auto provider{GetSigningProviderForScript(GetScriptForDestination(pkhash), /*include_private=*/true)};
    if (!provider) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    CKey key;
    if (!provider->GetKey(ToKeyID(pkhash), key)) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    if (!MessageSign(key, message, str_sig)) return SigningResult::SIGNING_FAILED;
    return SigningResult::OK;
}

namespace {

/// The full keys that might sign an input whose script this manager does not know: those of its key paths, and both
/// full forms of a taproot output key and of the input's taproot keys.
std::vector<CPubKey> CandidateSigningKeys(const PSBTInput& input, const CScript& script)
{
    std::vector<CPubKey> candidates;
    candidates.reserve(input.hd_keypaths.size() + 2);
    for (const auto& [pubkey, origin] : input.hd_keypaths) {
        candidates.push_back(pubkey);
    }
    // An x-only key carries no parity while the index map is keyed by full public keys, so both
    // the even and the odd form have to be tried.
    const auto add_both_forms{[&](const XOnlyPubKey& xonly) {
        for (const CPubKey& full : xonly.GetCPubKeys()) {
            candidates.push_back(full);
        }
    }};
    std::vector<std::vector<unsigned char>> solutions;
    if (Solver(script, solutions) == TxoutType::WITNESS_V1_TAPROOT) {
        add_both_forms(XOnlyPubKey{solutions.front()});
    }
    for (const auto& [xonly, leaves_and_origin] : input.taproot_hd_keypaths) {
        add_both_forms(xonly);
    }
    return candidates;
}

} // namespace

std::optional<common::PSBTError> DescriptorScriptPubKeyMan::FillPSBT(PartiallySignedTransaction& psbt,
                                                                     const PrecomputedTransactionData& txdata,
                                                                     const PSBTFillOptions& options,
                                                                     int* n_signed) const
{
    if (n_signed) *n_signed = 0;
    for (size_t i = 0; i < psbt.inputs.size(); ++i) {
        PSBTInput& input{psbt.inputs[i]};
        // Inputs that are already signed are left alone and do not count towards n_signed.
        if (PSBTInputSigned(input)) continue;

        CScript script;
        if (!input.witness_utxo.IsNull()) {
            script = input.witness_utxo.scriptPubKey;
        } else if (input.non_witness_utxo) {
            // The index comes from the PSBT and may not fit the transaction supplied: with two
            // outputs, 2 is refused. Inputs handled before this one keep what was filled in.
            if (input.previous_vout >= input.non_witness_utxo->vout.size()) return common::PSBTError::MISSING_INPUTS;
            script = input.non_witness_utxo->vout[input.previous_vout].scriptPubKey;
        } else {
            // Without a previous output there is no script to look up, so the input is passed over
            // without an error.
            continue;
        }

        FlatSigningProvider keys;
        if (auto provider{GetSigningProviderForScript(script, /*include_private=*/options.sign)}) {
            keys.Merge(std::move(*provider));
        } else {
            for (const CPubKey& candidate : CandidateSigningKeys(input, script)) {
                if (auto provider{GetSigningProviderForPubKey(candidate)}) keys.Merge(std::move(*provider));
            }
        }

        // The lookup by public key fetches private keys even when no signing was asked for, so
        // they must be hidden here.
        const HidingSigningProvider hiding{&keys, /*hide_private_keys=*/!options.sign,
                                           /*hide_origins=*/!options.zqp32_derivs};
        const auto error{SignPSBTInput(hiding, psbt, i, &txdata, options)};
        // INCOMPLETE is an ordinary result, as when a multisig input still needs other signers, so
        // the remaining inputs are still processed.
        if (error && *error != common::PSBTError::INCOMPLETE) return error;

        // Without signing, each input that gets this far counts: of three inputs, one already
        // signed and one without a previous output, n_signed ends at 1.
        if (n_signed && (PSBTInputSigned(psbt.inputs[i]) || !options.sign)) ++*n_signed;
    }

    for (size_t i = 0; i < psbt.outputs.size(); ++i) {
        // Only outputs paying a script of this manager get data, and no private keys are requested
        // for them.
        const auto provider{GetSolvingProvider(psbt.outputs[i].script)};
        if (!provider) continue;
        const HidingSigningProvider hiding{provider.get(), /*hide_private_keys=*/true,
                                           /*hide_origins=*/!options.zqp32_derivs};
        FillPSBTOutputData(hiding, psbt, i);
    }
    return std::nullopt;
}

} // namespace wallet
