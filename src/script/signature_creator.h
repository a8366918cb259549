#pragma once

#include "keys/musig.h"
#include "keys/pubkey.h"
#include "primitives/transaction.h"
#include "script/signature_checker.h"
#include "script/signature_data.h"
#include "script/signing_provider.h"

#include <cstdint>
#include <optional>
#include <vector>

/// Makes the signatures of one input. Lacking a key or other data is never an error: the operation answers false
/// (or an empty nonce) and its out argument means nothing. `leaf_hash` is null on a taproot key path.
class BaseSignatureCreator
{
public:
    virtual ~BaseSignatureCreator() = default;

    /// The checker that accepts what this creator makes.
    virtual const BaseSignatureChecker& Checker() const = 0;

    /// An ECDSA signature with its hash type, for SigVersion::BASE or SigVersion::WITNESS_V0.
    virtual bool CreateSig(const SigningProvider& provider, std::vector<uint8_t>& sig, const CKeyID& key_id,
                           const CScript& script_code, SigVersion sigversion) const = 0;

    /// A Schnorr signature. Given a `merkle_root` (all zero for no tree), it is made for the tweaked `pubkey`.
    virtual bool CreateSchnorrSig(const SigningProvider& provider, std::vector<uint8_t>& sig, const XOnlyPubKey& pubkey,
                                  const uint256* leaf_hash, const uint256* merkle_root,
                                  SigVersion sigversion) const = 0;

    /// The first MuSig2 round: returns `participant`'s public nonce and leaves the secret one with `provider`.
    virtual std::vector<uint8_t> CreateMuSig2Nonce(const SigningProvider& provider, const CPubKey& aggregate,
                                                   const CPubKey& signing_key, const CPubKey& participant,
                                                   const uint256* leaf_hash, const uint256* merkle_root,
                                                   SigVersion sigversion, const SignatureData& sigdata) const = 0;

    /// The second round, once `sigdata` holds every public nonce. Uses up the secret nonce.
    virtual bool CreateMuSig2PartialSig(const SigningProvider& provider, uint256& partial_sig, const CPubKey& aggregate,
                                        const CPubKey& signing_key, const CPubKey& participant,
                                        const uint256* leaf_hash, const MuSig2Tweaks& tweaks, SigVersion sigversion,
                                        const SignatureData& sigdata) const = 0;

    /// The last round, once `sigdata` holds every partial signature. Needs no secret.
    virtual bool CreateMuSig2AggregateSig(const std::vector<CPubKey>& participants, std::vector<uint8_t>& sig,
                                          const CPubKey& aggregate, const CPubKey& signing_key,
                                          const uint256* leaf_hash, const MuSig2Tweaks& tweaks, SigVersion sigversion,
                                          const SignatureData& sigdata) const = 0;
};

/// Signs one input of a transaction. The transaction and the precomputed data must outlive the creator.
class MutableTransactionSignatureCreator final : public BaseSignatureCreator
{
public:
    MutableTransactionSignatureCreator(const CMutableTransaction& tx, uint32_t in_index, CAmount amount,
                                       int32_t hash_type);
    /// Taproot signatures need a `txdata` that was initialised with all spent outputs.
    MutableTransactionSignatureCreator(const CMutableTransaction& tx, uint32_t in_index, CAmount amount,
                                       const PrecomputedTransactionData* txdata, int32_t hash_type);

    const BaseSignatureChecker& Checker() const override { return m_checker; }
    bool CreateSig(const SigningProvider& provider, std::vector<uint8_t>& sig, const CKeyID& key_id,
                   const CScript& script_code, SigVersion sigversion) const override;
    bool CreateSchnorrSig(const SigningProvider& provider, std::vector<uint8_t>& sig, const XOnlyPubKey& pubkey,
                          const uint256* leaf_hash, const uint256* merkle_root, SigVersion sigversion) const override;
    std::vector<uint8_t> CreateMuSig2Nonce(const SigningProvider& provider, const CPubKey& aggregate,
                                           const CPubKey& signing_key, const CPubKey& participant,
                                           const uint256* leaf_hash, const uint256* merkle_root, SigVersion sigversion,
                                           const SignatureData& sigdata) const override;
    bool CreateMuSig2PartialSig(const SigningProvider& provider, uint256& partial_sig, const CPubKey& aggregate,
                                const CPubKey& signing_key, const CPubKey& participant, const uint256* leaf_hash,
                                const MuSig2Tweaks& tweaks, SigVersion sigversion,
                                const SignatureData& sigdata) const override;
    bool CreateMuSig2AggregateSig(const std::vector<CPubKey>& participants, std::vector<uint8_t>& sig,
                                  const CPubKey& aggregate, const CPubKey& signing_key, const uint256* leaf_hash,
                                  const MuSig2Tweaks& tweaks, SigVersion sigversion,
                                  const SignatureData& sigdata) const override;

private:
    std::optional<uint256> SchnorrSighash(const uint256* leaf_hash, SigVersion sigversion) const;
    void AppendSchnorrHashType(std::vector<uint8_t>& sig) const;

    const CMutableTransaction& m_tx;
    uint32_t m_in_index;
    int32_t m_hash_type;
    CAmount m_amount;
    MutableTransactionSignatureChecker m_checker;
    const PrecomputedTransactionData* m_txdata;
};

/// Accepts every time lock and every signature that is not empty.
extern const BaseSignatureChecker& ACCEPTING_DUMMY_CHECKER;

/// Makes placeholders of a real signature's size without any key: a signing pass with it shows whether an output
/// is solvable and what its spend will look like.
extern const BaseSignatureCreator& STANDARD_DUMMY_CREATOR;
