#pragma once

#include "keys/destination.h"
#include "keys/key.h"
#include "keys/musig.h"
#include "keys/pubkey.h"
#include "script/key_origin.h"
#include "script/script.h"
#include "script/taproot_builder.h"
#include "util/sync.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

/// MuSig2 aggregate keys with their participants, in the order of aggregation.
using MuSig2Participants = std::map<CPubKey, std::vector<CPubKey>>;

/// Where signing finds scripts, keys and what else lies behind an output. This base knows nothing.
/// A lookup writes its out argument only when it answers true.
class SigningProvider
{
public:
    virtual ~SigningProvider() = default;

    virtual bool GetCScript(const CScriptID&, CScript&) const { return false; }
    virtual bool HaveCScript(const CScriptID&) const { return false; }
    virtual bool GetPubKey(const CKeyID&, CPubKey&) const { return false; }
    virtual bool GetKey(const CKeyID&, CKey&) const { return false; }
    virtual bool HaveKey(const CKeyID&) const { return false; }
    virtual bool GetKeyOrigin(const CKeyID&, KeyOriginInfo&) const { return false; }

    /// These two are asked by output key.
    virtual bool GetTaprootSpendData(const XOnlyPubKey&, TaprootSpendData&) const { return false; }
    virtual bool GetTaprootBuilder(const XOnlyPubKey&, TaprootBuilder&) const { return false; }

    virtual std::vector<CPubKey> GetMuSig2ParticipantPubkeys(const CPubKey&) const { return {}; }
    virtual MuSig2Participants GetAggregateParticipantPubkeys() const { return {}; }

    /// Secret nonces wait between two MuSig2 rounds under their session id, in a store that the provider only
    /// borrows; hence const. An id may be set once, and a store serves one signing pass at a time.
    virtual void SetMuSig2SecNonce(const uint256&, MuSig2SecNonce&&) const {}
    virtual std::optional<std::reference_wrapper<MuSig2SecNonce>> GetMuSig2SecNonce(const uint256&) const
    {
        return std::nullopt;
    }
    virtual void DeleteMuSig2Session(const uint256&) const {}

    /// Lookups for the two full keys that share an x coordinate, the even one first.
    bool GetPubKeyForXOnly(const XOnlyPubKey& xonly, CPubKey& pubkey) const;
    bool GetKeyForXOnly(const XOnlyPubKey& xonly, CKey& key) const;
    bool GetKeyOriginForXOnly(const XOnlyPubKey& xonly, KeyOriginInfo& origin) const;
};

extern const SigningProvider EMPTY_SIGNING_PROVIDER;

/// A view of another provider, which must outlive it, without its private keys or its key origins.
class HidingSigningProvider final : public SigningProvider
{
public:
    HidingSigningProvider(const SigningProvider* wrapped, bool hide_private_keys, bool hide_origins)
        : m_hide_private_keys{hide_private_keys}, m_hide_origins{hide_origins}, m_wrapped{wrapped}
    {}

    bool GetCScript(const CScriptID& id, CScript& script) const override;
    bool GetPubKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetKey(const CKeyID& id, CKey& key) const override;
    bool GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const override;
    bool GetTaprootSpendData(const XOnlyPubKey& output_key, TaprootSpendData& spenddata) const override;
    bool GetTaprootBuilder(const XOnlyPubKey& output_key, TaprootBuilder& builder) const override;
    std::vector<CPubKey> GetMuSig2ParticipantPubkeys(const CPubKey& aggregate) const override;
    MuSig2Participants GetAggregateParticipantPubkeys() const override;
    void SetMuSig2SecNonce(const uint256& session_id, MuSig2SecNonce&& nonce) const override;
    std::optional<std::reference_wrapper<MuSig2SecNonce>> GetMuSig2SecNonce(const uint256& session_id) const override;
    void DeleteMuSig2Session(const uint256& session_id) const override;

private:
    const bool m_hide_private_keys;
    const bool m_hide_origins;
    const SigningProvider* m_wrapped;
};

/// A provider made of plain maps, which its producers fill directly.
struct FlatSigningProvider final : public SigningProvider {
    std::map<CScriptID, CScript> m_scripts;
    std::map<CKeyID, CPubKey> m_pubkeys;
    std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>> m_origins;
    std::map<CKeyID, CKey> m_keys;
    /// Finalised builders by output key.
    std::map<XOnlyPubKey, TaprootBuilder> m_taproot_trees;
    MuSig2Participants m_aggregate_pubkeys;
    /// Borrowed, shared by copies, and may be null.
    std::map<uint256, MuSig2SecNonce>* m_musig2_secnonces{nullptr};

    bool GetCScript(const CScriptID& id, CScript& script) const override;
    bool GetPubKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetKey(const CKeyID& id, CKey& key) const override;
    bool HaveKey(const CKeyID& id) const override;
    bool GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const override;
    bool GetTaprootSpendData(const XOnlyPubKey& output_key, TaprootSpendData& spenddata) const override;
    bool GetTaprootBuilder(const XOnlyPubKey& output_key, TaprootBuilder& builder) const override;
    std::vector<CPubKey> GetMuSig2ParticipantPubkeys(const CPubKey& aggregate) const override;
    MuSig2Participants GetAggregateParticipantPubkeys() const override;
    void SetMuSig2SecNonce(const uint256& session_id, MuSig2SecNonce&& nonce) const override;
    std::optional<std::reference_wrapper<MuSig2SecNonce>> GetMuSig2SecNonce(const uint256& session_id) const override;
    void DeleteMuSig2Session(const uint256& session_id) const override;

    /// Takes over the entries of `other` that are missing here, and its nonce store if there is none here.
    FlatSigningProvider& Merge(FlatSigningProvider&& other);
};

/// Asks the providers it owns, in the order they were added, until one answers.
class MultiSigningProvider final : public SigningProvider
{
public:
    void AddProvider(std::unique_ptr<SigningProvider> provider);

    bool GetCScript(const CScriptID& id, CScript& script) const override;
    bool GetPubKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetKey(const CKeyID& id, CKey& key) const override;
    bool GetKeyOrigin(const CKeyID& id, KeyOriginInfo& origin) const override;
    bool GetTaprootSpendData(const XOnlyPubKey& output_key, TaprootSpendData& spenddata) const override;
    bool GetTaprootBuilder(const XOnlyPubKey& output_key, TaprootBuilder& builder) const override;

private:
    std::vector<std::unique_ptr<SigningProvider>> m_provider_list;
};

/// A thread-safe store of private keys and redeem scripts that grows one entry at a time.
class FillableSigningProvider : public SigningProvider
{
public:
    FillableSigningProvider() = default;
    /// A store whose lock takes `rank` in the lock order.
    explicit FillableSigningProvider(LockRank rank) : cs_store{rank} {}

    mutable RecursiveMutex cs_store;

    /// Stores `key` under the id of `pubkey`, without comparing the two.
    virtual bool AddKeyPubKey(const CKey& key, const CPubKey& pubkey);
    virtual bool AddKey(const CKey& key);
    virtual std::set<CKeyID> GetKeys() const;

    /// Refuses a script too long to be pushed as a redeem script.
    virtual bool AddCScript(const CScript& script);
    virtual std::set<CScriptID> GetCScripts() const;

    bool GetCScript(const CScriptID& id, CScript& script) const override;
    bool HaveCScript(const CScriptID& id) const override;
    bool GetPubKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetKey(const CKeyID& id, CKey& key) const override;
    bool HaveKey(const CKeyID& id) const override;

protected:
    /// Stores the witness program of a compressed key, so that its P2SH-wrapped form can be spent.
    void ImplicitlyLearnRelatedKeyScripts(const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(cs_store);

    std::map<CKeyID, CKey> mapKeys GUARDED_BY(cs_store);
    std::map<CScriptID, CScript> mapRedeemScripts GUARDED_BY(cs_store);
};

/// The id of the one key that spends `destination`; all zero when there is no such key or it is unknown.
CKeyID GetKeyForDestination(const SigningProvider& provider, const CTxDestination& destination);
