#pragma once

#include "script/execution_data.h"
#include "script/signature_creator.h"
#include "script/signature_data.h"
#include "script/signing_provider.h"
#include "script/solver.h"

#include <optional>
#include <span>
#include <vector>

/// One signing pass over one input: the machinery behind `ProduceSignature`, which is what the rest of the system
/// calls. Every operation reuses what the signing state holds, and adds to it what it makes or finds missing.
class InputSigner
{
public:
    InputSigner(const SigningProvider& provider, const BaseSignatureCreator& creator, SignatureData& sigdata)
        : m_provider{provider}, m_creator{creator}, m_sigdata{sigdata}
    {}

    /// Writes the best scriptSig and witness it can into the state; true if they lack nothing.
    bool Solve(const CScript& script_pubkey);

private:
    class MiniscriptSatisfier;
    class WshSatisfier;
    class TapSatisfier;

    /// The outcome for one script. For a script hash, `stack` holds the script behind it.
    struct Step {
        TxoutType type{TxoutType::NONSTANDARD};
        bool solved{false};
        ScriptStack stack;
    };

    /// How an aggregate key becomes the key that a MuSig2 signature is made for.
    struct MuSig2Session {
        const CPubKey& aggregate;
        const std::vector<CPubKey>& participants;
        const uint256* merkle_root;
        const uint256* leaf_hash;
        SigVersion sigversion;
        CPubKey signing_key{aggregate};
        MuSig2Tweaks tweaks{};
    };

    Step SignStep(const CScript& script, SigVersion sigversion);
    bool SignKey(const CPubKey& pubkey, const CScript& script, SigVersion sigversion, ScriptStack& stack);
    bool SignKeyHash(const CKeyID& key_id, const CScript& script, SigVersion sigversion, ScriptStack& stack);
    bool SignMultisig(std::span<const StackElement> solutions, const CScript& script, SigVersion sigversion,
                      ScriptStack& stack);
    bool RevealScript(const CScriptID& script_id, ScriptStack& stack) const;
    Step SignWitnessScript(const CScript& script);

    /// An ECDSA signature by `pubkey`.
    bool CreateSigForKey(StackElement& sig, const CPubKey& pubkey, const CScript& script_code, SigVersion sigversion);
    /// Notes the key as missing if neither the state nor the provider knows it.
    std::optional<CPubKey> LookupPubKey(const CKeyID& key_id);
    bool GetCScriptForSigning(const CScriptID& script_id, CScript& script) const;

    bool SignTaproot(const XOnlyPubKey& output_key, ScriptStack& stack);
    void GatherTaprootData(const XOnlyPubKey& output_key);
    void SignKeyPath(const XOnlyPubKey& pubkey, const uint256* merkle_root);
    bool SignCheapestLeaf(ScriptStack& stack);
    /// A Schnorr signature by `pubkey` for one leaf.
    bool CreateTaprootScriptSig(StackElement& sig, const XOnlyPubKey& pubkey, const uint256& leaf_hash);
    void NoteTaprootKey(const XOnlyPubKey& pubkey, const KeyOriginInfo& origin, const uint256* leaf_hash);

    /// Advances the session of every aggregate that `script_key` stems from, as far as the state allows.
    /// False only if the key cannot be derived or tweaked as its origin says.
    bool SignMuSig2(const XOnlyPubKey& script_key, const uint256* merkle_root, const uint256* leaf_hash,
                    SigVersion sigversion);
    bool AggregateMuSig2(const MuSig2Session& session, const XOnlyPubKey& script_key);
    /// True if the session now holds any partial signature.
    bool AddMuSig2PartialSigs(const MuSig2Session& session);
    void AddMuSig2Nonces(const MuSig2Session& session);

    /// These two read the script as miniscript, and find a satisfaction that is signed and cannot be malleated.
    bool SatisfyWitnessScript(const CScript& script, ScriptStack& stack);
    bool SatisfyTapscript(const CScript& script, const uint256& leaf_hash, ScriptStack& stack);

    const SigningProvider& m_provider;
    const BaseSignatureCreator& m_creator;
    SignatureData& m_sigdata;
};
