/*
 * Answers whether a signature or time lock that a script names holds for one transaction input.
 * The base class refuses, while the generic class takes the hash type from the signature, computes
 * the matching signature hash and passes both to a virtual curve check. Repeated ECDSA checks on
 * one checker reuse the hasher states it keeps. Lock checks compare the script's number with
 * fields of the transaction and consult no block height or clock.
 */
#include "script/signature_checker.h"

#include "keys/pubkey.h"
#include "script/script_num.h"
#include "util/check.h"

namespace {

/// The first transaction version whose sequence numbers are relative locks.
constexpr uint32_t RELATIVE_LOCK_MIN_VERSION{2};

/// Locks below `threshold` count blocks and the others time; a lock of one kind never satisfies the other.
bool LockHasReached(int64_t lock, int64_t required, int64_t threshold)
{
    // Equality is enough. With a threshold of 100, a lock of 90 satisfies a required 80, but 150
    // does not: it is larger, yet of the other kind.
    return (lock < threshold) == (required < threshold) && required <= lock;
}

} // namespace

bool BaseSignatureChecker::CheckECDSASignature(std::span<const uint8_t>, std::span<const uint8_t>, const CScript&,
                                               SigVersion) const
{
    return false;
}

bool BaseSignatureChecker::CheckSchnorrSignature(std::span<const uint8_t>, std::span<const uint8_t>, SigVersion,
                                                 ScriptExecutionData&, ScriptError_t*) const
{
    return false;
}

bool BaseSignatureChecker::CheckLockTime(const CScriptNum&) const
{
    return false;
}

bool BaseSignatureChecker::CheckSequence(const CScriptNum&) const
{
    return false;
}

template <typename Tx>
bool GenericTransactionSignatureChecker<Tx>::CheckECDSASignature(std::span<const uint8_t> sig,
                                                                 std::span<const uint8_t> pubkey,
                                                                 const CScript& script_code,
                                                                 SigVersion sigversion) const
{
    const CPubKey key{pubkey};
    // The empty case must leave before `sig.back()`, which is undefined on an empty span.
    if (!key.IsValid() || sig.empty()) return false;
    // Legacy hashes do not cover the amount, so a legacy signature is still checked when the
    // amount is unknown.
    if (sigversion == SigVersion::WITNESS_V0 && m_amount < 0) return HandleMissingData(m_missing_data);

    const uint256 sighash{
        SignatureHash(script_code, *m_tx, m_in_index, sig.back(), m_amount, sigversion, m_txdata, &m_sighash_cache)};
    return VerifyECDSASignature(sig.first(sig.size() - 1), key, sighash);
}

template <typename Tx>
bool GenericTransactionSignatureChecker<Tx>::CheckSchnorrSignature(std::span<const uint8_t> sig,
                                                                   std::span<const uint8_t> pubkey,
                                                                   SigVersion sigversion, ScriptExecutionData& execdata,
                                                                   ScriptError_t* error) const
{
    Assert(sigversion == SigVersion::TAPROOT || sigversion == SigVersion::TAPSCRIPT);
    Assert(pubkey.size() == XOnlyPubKey::SIZE);

    // 64 bytes mean the default type, 65 carry an explicit one: a last byte of 0x01 selects
    // SIGHASH_ALL, 0x00 is refused, and 63 or 66 bytes are a size error.
    uint8_t hash_type{SIGHASH_DEFAULT};
    if (sig.size() == SCHNORR_SIGNATURE_SIZE + 1) {
        hash_type = sig.back();
        // Otherwise anyone could lengthen a signature without invalidating it.
        if (hash_type == SIGHASH_DEFAULT) return ReportScriptResult(SCRIPT_ERR_SCHNORR_SIG_HASHTYPE, error);
    } else if (sig.size() != SCHNORR_SIGNATURE_SIZE) {
        return ReportScriptResult(SCRIPT_ERR_SCHNORR_SIG_SIZE, error);
    }
    // Comes after the format checks, so a malformed signature gets its own error even without
    // data. This return leaves `*error` unset.
    if (!m_txdata) return HandleMissingData(m_missing_data);

    uint256 sighash;
    // Any refusal to compute the hash is reported as a hash type error, including SIGHASH_SINGLE
    // without a matching output.
    if (!SignatureHashSchnorr(sighash, execdata, *m_tx, m_in_index, hash_type, sigversion, *m_txdata, m_missing_data)) {
        return ReportScriptResult(SCRIPT_ERR_SCHNORR_SIG_HASHTYPE, error);
    }
    if (!VerifySchnorrSignature(sig.first(SCHNORR_SIGNATURE_SIZE), XOnlyPubKey{pubkey}, sighash)) {
        return ReportScriptResult(SCRIPT_ERR_SCHNORR_SIG, error);
    }
    return true;
}

template <typename Tx>
bool GenericTransactionSignatureChecker<Tx>::CheckLockTime(const CScriptNum& lock_time) const
{
    // A transaction whose inputs are all final ignores its lock time; one input that is not suffices.
    if (m_tx->vin[m_in_index].nSequence == CTxIn::SEQUENCE_FINAL) return false;
    return LockHasReached(m_tx->nLockTime, lock_time.GetInt64(), LOCKTIME_THRESHOLD);
}

template <typename Tx>
bool GenericTransactionSignatureChecker<Tx>::CheckSequence(const CScriptNum& sequence) const
{
    const uint32_t input_sequence{m_tx->vin[m_in_index].nSequence};
    if (m_tx->version < RELATIVE_LOCK_MIN_VERSION) return false;
    if (input_sequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG) return false;

    // Other bits carry no lock. Left in, bit 16 would turn an input's 5 blocks into 65541 and
    // satisfy a required 10.
    constexpr uint32_t LOCK_BITS{CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG | CTxIn::SEQUENCE_LOCKTIME_MASK};
    // The type flag lies above the mask, so it serves as the threshold: block counts fall below
    // it, and times are at or above it.
    return LockHasReached(input_sequence & LOCK_BITS, sequence.GetInt64() & LOCK_BITS,
                          CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG);
}

template <typename Tx>
bool GenericTransactionSignatureChecker<Tx>::VerifyECDSASignature(std::span<const uint8_t> sig, const CPubKey& pubkey,
                                                                  const uint256& sighash) const
{
    return pubkey.Verify(sighash, sig);
}

template <typename Tx>
bool GenericTransactionSignatureChecker<Tx>::VerifySchnorrSignature(std::span<const uint8_t> sig,
                                                                    const XOnlyPubKey& pubkey,
                                                                    const uint256& sighash) const
{
    return pubkey.VerifySchnorr(sighash, sig);
}

// The member templates are defined here and the header declares these two instances extern;
// another transaction type needs its own line, or it will not link.
template class GenericTransactionSignatureChecker<CTransaction>;
template class GenericTransactionSignatureChecker<CMutableTransaction>;
