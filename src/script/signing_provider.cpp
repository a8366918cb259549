/*
 * Answers lookups for the scripts, keys, key origins, taproot trees and MuSig2 data that signing
 * needs. The providers differ in where the answer comes from: a wrapper that can withhold private
 * keys and origins, a set of plain maps, a list of other providers asked in turn, and a
 * lock-guarded store that is filled key by key. Lookups by x-only key are built once in the base
 * class on top of the lookups by key id, so they follow whatever the concrete provider answers.
 * GetKeyForDestination uses these lookups to trace a destination back to a single key.
 */
#include "script/signing_provider.h"

#include "logging/log.h"
#include "util/check.h"

#include <algorithm>

const SigningProvider EMPTY_SIGNING_PROVIDER;

namespace {

// A miss leaves `out` untouched.
template <typename Id, typename Value>
bool CopyIfPresent(const std::map<Id, Value>& map, const Id& id, Value& out)
{
    const auto it{map.find(id)};
    if (it == map.end()) return false;
    out = it->second;
    return true;
}

template <typename Id, typename Value>
std::set<Id> IdsOf(const std::map<Id, Value>& map)
{
    std::set<Id> ids;
    for (const auto& entry : map) {
        // The map iterates in ascending order, so each id belongs at the end and the hint spares a
        // search.
        ids.insert(ids.end(), entry.first);
    }
    return ids;
}

template <typename Id, typename Value>
using Lookup = bool (SigningProvider::*)(const Id&, Value&) const;

template <typename Value>
bool AskForEitherParity(const SigningProvider& provider, Lookup<CKeyID, Value> lookup, const XOnlyPubKey& xonly,
                        Value& out)
{
    // An x-only key leaves open which of two compressed public keys is meant, so the ids of both
    // are tried and the first one known fills `out`. A call through a member pointer still
    // dispatches virtually, so a derived provider's own lookup answers.
    return std::ranges::any_of(xonly.GetKeyIDs(), [&](const CKeyID& id) { return (provider.*lookup)(id, out); });
}

template <typename Id, typename Value>
bool AskInTurn(const std::vector<std::unique_ptr<SigningProvider>>& providers, Lookup<Id, Value> lookup, const Id& id,
               Value& out)
{
    // The search stops at the first provider that answers, so list order is priority order. Null
    // entries are skipped.
    return std::ranges::any_of(providers,
                               [&](const auto& provider) { return provider && (*provider.*lookup)(id, out); });
}

// Sees through P2SH only when the script inside is P2WPKH. An unknown script, or one of another
// kind, gives the null id.
CKeyID KeyBehindScriptHash(const SigningProvider& provider, const ScriptHash& hash)
{
    CScript script;
    CTxDestination inner;
    if (!provider.GetCScript(ToScriptID(hash), script) || !ExtractDestination(script, inner)) return {};
    const auto* key_hash{std::get_if<WitnessV0KeyHash>(&inner)};
    return key_hash ? ToKeyID(*key_hash) : CKeyID{};
}

// The output key is usually a tweaked form of the internal key, so the id returned is that of the
// internal key. An output with a script tree gives the null id, because it is not tied to that one
// key.
CKeyID KeyBehindTaproot(const SigningProvider& provider, const XOnlyPubKey& output_key)
{
    TaprootSpendData spenddata;
    if (!provider.GetTaprootSpendData(output_key, spenddata)) return {};
    if (spenddata.internal_key.IsNull() || !spenddata.merkle_root.IsNull()) return {};
    CPubKey pubkey;
    return provider.GetPubKeyForXOnly(spenddata.internal_key, pubkey) ? pubkey.GetID() : CKeyID{};
}

} // namespace

bool SigningProvider::GetPubKeyForXOnly(const XOnlyPubKey& xonly, CPubKey& pubkey) const
{
    return AskForEitherParity(*this, &SigningProvider::GetPubKey, xonly, pubkey);
}

bool SigningProvider::GetKeyForXOnly(const XOnlyPubKey& xonly, CKey& key) const
{
    return AskForEitherParity(*this, &SigningProvider::GetKey, xonly, key);
}

bool SigningProvider::GetKeyOriginForXOnly(const XOnlyPubKey& xonly, KeyOriginInfo& origin) const
{
    return AskForEitherParity(*this, &SigningProvider::GetKeyOrigin, xonly, origin);
}

bool HidingSigningProvider::GetCScript(const CScriptID& id, CScript& script) const
{
    return m_wrapped->GetCScript(id, script);
}

bool HidingSigningProvider::GetPubKey(const CKeyID& id, CPubKey& pubkey) const
{
    return m_wrapped->GetPubKey(id, pubkey);
}

bool HidingSigningProvider::GetKey(const CKeyID& id, CKey& key) const
{
    // When keys are hidden the wrapped provider is not even asked and `key` keeps its value.
    // GetKeyForXOnly on this wrapper fails as well, since it goes through this method.
    return !m_hide_private_keys && m_wrapped->GetKey(id, key);
}

bool HidingSigningProvider::GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const
{
    return !m_hide_origins && m_wrapped->GetKeyOrigin(id, origin);
}

bool HidingSigningProvider::GetTaprootSpendData(const XOnlyPubKey& output_key, TaprootSpendData& spenddata) const
{
    return m_wrapped->GetTaprootSpendData(output_key, spenddata);
}

bool HidingSigningProvider::GetTaprootBuilder(const XOnlyPubKey& output_key, TaprootBuilder& builder) const
{
    return m_wrapped->GetTaprootBuilder(output_key, builder);
}

std::vector<CPubKey> HidingSigningProvider::GetMuSig2ParticipantPubkeys(const CPubKey& aggregate) const
{
    // The link from an aggregate key to its participants is withheld together with the origins.
    if (m_hide_origins) return {};
    return m_wrapped->GetMuSig2ParticipantPubkeys(aggregate);
}

MuSig2Participants HidingSigningProvider::GetAggregateParticipantPubkeys() const
{
    return m_wrapped->GetAggregateParticipantPubkeys();
}

void HidingSigningProvider::SetMuSig2SecNonce(const uint256& session_id, MuSig2SecNonce&& nonce) const
{
    // Nonces live in the wrapped provider, so a session opened through this wrapper can also be
    // continued or deleted on the provider directly.
    m_wrapped->SetMuSig2SecNonce(session_id, std::move(nonce));
}

std::optional<std::reference_wrapper<MuSig2SecNonce>>
HidingSigningProvider::GetMuSig2SecNonce(const uint256& session_id) const
{
    return m_wrapped->GetMuSig2SecNonce(session_id);
}

void HidingSigningProvider::DeleteMuSig2Session(const uint256& session_id) const
{
    m_wrapped->DeleteMuSig2Session(session_id);
}

bool FlatSigningProvider::GetCScript(const CScriptID& id, CScript& script) const
{
    return CopyIfPresent(m_scripts, id, script);
}

bool FlatSigningProvider::GetPubKey(const CKeyID& id, CPubKey& pubkey) const
{
    return CopyIfPresent(m_pubkeys, id, pubkey);
}

bool FlatSigningProvider::GetKey(const CKeyID& id, CKey& key) const
{
    return CopyIfPresent(m_keys, id, key);
}

bool FlatSigningProvider::HaveKey(const CKeyID& id) const
{
    return m_keys.contains(id);
}

bool FlatSigningProvider::GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const
{
    const auto it{m_origins.find(id)};
    if (it == m_origins.end()) return false;
    // The map holds the public key beside the origin, so only the second half is handed out.
    origin = it->second.second;
    return true;
}

bool FlatSigningProvider::GetTaprootSpendData(const XOnlyPubKey& output_key, TaprootSpendData& spenddata) const
{
    const auto it{m_taproot_trees.find(output_key)};
    if (it == m_taproot_trees.end()) return false;
    // The spend data is derived from the stored builder at each call; GetTaprootBuilder hands out
    // the builder itself.
    spenddata = it->second.GetSpendData();
    return true;
}

bool FlatSigningProvider::GetTaprootBuilder(const XOnlyPubKey& output_key, TaprootBuilder& builder) const
{
    return CopyIfPresent(m_taproot_trees, output_key, builder);
}

std::vector<CPubKey> FlatSigningProvider::GetMuSig2ParticipantPubkeys(const CPubKey& aggregate) const
{
    std::vector<CPubKey> participants;
    // The result can be ignored: for an unknown aggregate the list simply stays empty.
    CopyIfPresent(m_aggregate_pubkeys, aggregate, participants);
    return participants;
}

MuSig2Participants FlatSigningProvider::GetAggregateParticipantPubkeys() const
{
    return m_aggregate_pubkeys;
}

void FlatSigningProvider::SetMuSig2SecNonce(const uint256& session_id, MuSig2SecNonce&& nonce) const
{
    // Without a nonce store nothing is kept, and a later GetMuSig2SecNonce for this session finds
    // nothing. The method can be const because it changes the store pointed to, not the pointer.
    if (!m_musig2_secnonces) return;
    const bool inserted{m_musig2_secnonces->try_emplace(session_id, std::move(nonce)).second};
    // A session id may be used only once while its nonce is stored. Signing two different messages
    // with one secret nonce can reveal the private key, so a duplicate is treated as a programming
    // error.
    Assert(inserted);
}

std::optional<std::reference_wrapper<MuSig2SecNonce>>
FlatSigningProvider::GetMuSig2SecNonce(const uint256& session_id) const
{
    if (!m_musig2_secnonces) return std::nullopt;
    const auto it{m_musig2_secnonces->find(session_id)};
    if (it == m_musig2_secnonces->end()) return std::nullopt;
    // This refers to the stored nonce itself, not to a copy, and dangles once DeleteMuSig2Session
    // has erased the session.
    return it->second;
}

void FlatSigningProvider::DeleteMuSig2Session(const uint256& session_id) const
{
    // Deleting an unknown session does nothing.
    if (m_musig2_secnonces) m_musig2_secnonces->erase(session_id);
}

FlatSigningProvider& FlatSigningProvider::Merge(FlatSigningProvider&& other)
{
    // On a duplicate id the entry already here wins, and the other one stays behind in `other`.
    m_scripts.merge(other.m_scripts);
    m_pubkeys.merge(other.m_pubkeys);
    m_keys.merge(other.m_keys);
    m_origins.merge(other.m_origins);
    m_taproot_trees.merge(other.m_taproot_trees);
    m_aggregate_pubkeys.merge(other.m_aggregate_pubkeys);
    // The store is taken over as a whole, after which both providers refer to the same one. If
    // this provider already has a store, the sessions of `other` are not carried over.
    if (!m_musig2_secnonces) m_musig2_secnonces = other.m_musig2_secnonces;
    return *this;
}

void MultiSigningProvider::AddProvider(std::unique_ptr<SigningProvider> provider)
{
    // Providers added earlier take precedence in the lookups below.
    m_provider_list.push_back(std::move(provider));
}

bool MultiSigningProvider::GetCScript(const CScriptID& id, CScript& script) const
{
    return AskInTurn(m_provider_list, &SigningProvider::GetCScript, id, script);
}

bool MultiSigningProvider::GetPubKey(const CKeyID& id, CPubKey& pubkey) const
{
    return AskInTurn(m_provider_list, &SigningProvider::GetPubKey, id, pubkey);
}

bool MultiSigningProvider::GetKey(const CKeyID& id, CKey& key) const
{
    return AskInTurn(m_provider_list, &SigningProvider::GetKey, id, key);
}

bool MultiSigningProvider::GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const
{
    return AskInTurn(m_provider_list, &SigningProvider::GetKeyOrigin, id, origin);
}

bool MultiSigningProvider::GetTaprootSpendData(const XOnlyPubKey& output_key, TaprootSpendData& spenddata) const
{
    return AskInTurn(m_provider_list, &SigningProvider::GetTaprootSpendData, output_key, spenddata);
}

bool MultiSigningProvider::GetTaprootBuilder(const XOnlyPubKey& output_key, TaprootBuilder& builder) const
{
    return AskInTurn(m_provider_list, &SigningProvider::GetTaprootBuilder, output_key, builder);
}

bool FillableSigningProvider::AddKeyPubKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_store);
    // The key is filed under the id of `pubkey`, so the two must belong together: GetPubKey later
    // derives the public key from the private one. Adding the same id again replaces the key.
    mapKeys[pubkey.GetID()] = key;
    ImplicitlyLearnRelatedKeyScripts(pubkey);
    return true;
}

bool FillableSigningProvider::AddKey(const CKey& key)
{
    return AddKeyPubKey(key, key.GetPubKey());
}

// Takes no lock itself; AddKeyPubKey calls it with `cs_store` held.
void FillableSigningProvider::ImplicitlyLearnRelatedKeyScripts(const CPubKey& pubkey)
{
    // Version 0 witness programs are standard only with compressed keys, so other keys get no such
    // script.
    if (!pubkey.IsCompressed()) return;
    const CScript program{GetScriptForDestination(WitnessV0KeyHash{pubkey})};
    // Storing the P2WPKH program under its script id lets KeyBehindScriptHash resolve a P2SH
    // output that wraps it, without a separate AddCScript call.
    mapRedeemScripts[CScriptID{program}] = program;
}

std::set<CKeyID> FillableSigningProvider::GetKeys() const
{
    LOCK(cs_store);
    return IdsOf(mapKeys);
}

bool FillableSigningProvider::AddCScript(const CScript& script)
{
    // A redeem script has to be pushed as one stack element, so a longer one could never be spent.
    // A script of exactly the maximum size is accepted.
    if (script.size() > MAX_SCRIPT_ELEMENT_SIZE) {
        LogError("FillableSigningProvider::AddCScript(): redeemScripts > %i bytes are invalid\n",
                 MAX_SCRIPT_ELEMENT_SIZE);
        return false;
    }
    LOCK(cs_store);
    mapRedeemScripts[CScriptID{script}] = script;
    return true;
}

std::set<CScriptID> FillableSigningProvider::GetCScripts() const
{
    LOCK(cs_store);
    // The result is a snapshot, and it includes the programs learned from added keys.
    return IdsOf(mapRedeemScripts);
}

bool FillableSigningProvider::GetCScript(const CScriptID& id, CScript& script) const
{
    LOCK(cs_store);
    return CopyIfPresent(mapRedeemScripts, id, script);
}

bool FillableSigningProvider::HaveCScript(const CScriptID& id) const
{
    LOCK(cs_store);
    return mapRedeemScripts.contains(id);
}

bool FillableSigningProvider::GetPubKey(const CKeyID& id, CPubKey& pubkey) const
{
    CKey key;
    // GetKey takes the lock, and the public key is then computed from the local copy after the
    // lock is released.
    if (!GetKey(id, key)) return false;
    pubkey = key.GetPubKey();
    return true;
}

bool FillableSigningProvider::GetKey(const CKeyID& id, CKey& key) const
{
    LOCK(cs_store);
    return CopyIfPresent(mapKeys, id, key);
}

bool FillableSigningProvider::HaveKey(const CKeyID& id) const
{
    LOCK(cs_store);
    return mapKeys.contains(id);
}

CKeyID GetKeyForDestination(const SigningProvider& provider, const CTxDestination& destination)
{
    // For the two key hash forms the id comes straight from the destination without asking the
    // provider, so a non-null result does not mean that the provider has the key.
    if (const auto* hash{std::get_if<PKHash>(&destination)}) return ToKeyID(*hash);
    if (const auto* hash{std::get_if<WitnessV0KeyHash>(&destination)}) return ToKeyID(*hash);
    if (const auto* hash{std::get_if<ScriptHash>(&destination)}) return KeyBehindScriptHash(provider, *hash);
    if (const auto* key{std::get_if<WitnessV1Taproot>(&destination)}) return KeyBehindTaproot(provider, *key);
    // Destinations of other kinds, such as P2WSH, do not lead to a single key here and give the
    // null id.
    return {};
}
