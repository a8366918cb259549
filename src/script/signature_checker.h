#pragma once

#include "primitives/transaction.h"
#include "script/execution_data.h"
#include "script/script_error.h"
#include "script/sighash.h"

#include <cstdint>
#include <span>

class CPubKey;
class CScriptNum;
class XOnlyPubKey;

/// Without the hash type that may follow.
inline constexpr size_t SCHNORR_SIGNATURE_SIZE{64};

/// Answers the questions that a script asks about the transaction around it. This base has none and says no to all.
class BaseSignatureChecker
{
public:
    virtual ~BaseSignatureChecker() = default;

    /// `sig` ends in its hash type. Both byte strings may be arbitrary.
    virtual bool CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey,
                                     const CScript& script_code, SigVersion sigversion) const;

    /// `pubkey` must have 32 bytes and `sigversion` be one of taproot's. A failure may be explained in `*error`.
    virtual bool CheckSchnorrSignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey,
                                       SigVersion sigversion, ScriptExecutionData& execdata,
                                       ScriptError_t* error = nullptr) const;

    /// Whether the transaction's lock time is in force and has reached `lock_time`.
    virtual bool CheckLockTime(const CScriptNum& lock_time) const;

    /// Whether the input's relative lock is in force and has reached `sequence`.
    virtual bool CheckSequence(const CScriptNum& sequence) const;
};

/// Answers for one input of a transaction. The transaction and the precomputed data must outlive the checker,
/// and one thread uses it at a time.
template <typename Tx>
class GenericTransactionSignatureChecker : public BaseSignatureChecker
{
public:
    /// A negative `amount` means unknown. Without precomputed data no Schnorr signature can be checked.
    GenericTransactionSignatureChecker(const Tx* tx, uint32_t in_index, CAmount amount,
                                       MissingDataBehavior missing_data)
        : m_tx{tx}, m_missing_data{missing_data}, m_in_index{in_index}, m_amount{amount}
    {}
    GenericTransactionSignatureChecker(const Tx* tx, uint32_t in_index, CAmount amount,
                                       const PrecomputedTransactionData& txdata, MissingDataBehavior missing_data)
        : m_tx{tx}, m_missing_data{missing_data}, m_in_index{in_index}, m_amount{amount}, m_txdata{&txdata}
    {}

    bool CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey, const CScript& script_code,
                             SigVersion sigversion) const override;
    bool CheckSchnorrSignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey, SigVersion sigversion,
                               ScriptExecutionData& execdata, ScriptError_t* error = nullptr) const override;
    bool CheckLockTime(const CScriptNum& lock_time) const override;
    bool CheckSequence(const CScriptNum& sequence) const override;

protected:
    /// The curve operations, in front of which a subclass can put a cache. `sig` has lost its hash type.
    virtual bool VerifyECDSASignature(std::span<const uint8_t> sig, const CPubKey& pubkey,
                                      const uint256& sighash) const;
    virtual bool VerifySchnorrSignature(std::span<const uint8_t> sig, const XOnlyPubKey& pubkey,
                                        const uint256& sighash) const;

private:
    const Tx* m_tx;
    MissingDataBehavior m_missing_data;
    uint32_t m_in_index;
    CAmount m_amount;
    const PrecomputedTransactionData* m_txdata{nullptr};
    mutable SigHashCache m_sighash_cache;
};

extern template class GenericTransactionSignatureChecker<CTransaction>;
extern template class GenericTransactionSignatureChecker<CMutableTransaction>;

using TransactionSignatureChecker = GenericTransactionSignatureChecker<CTransaction>;
using MutableTransactionSignatureChecker = GenericTransactionSignatureChecker<CMutableTransaction>;

/// Passes every question on to another checker, which must outlive it; the base of checkers that listen in.
class DeferringSignatureChecker : public BaseSignatureChecker
{
public:
    explicit DeferringSignatureChecker(const BaseSignatureChecker& checker) : m_checker{checker} {}

    bool CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey, const CScript& script_code,
                             SigVersion sigversion) const override
    {
        return m_checker.CheckECDSASignature(sig, pubkey, script_code, sigversion);
    }
    bool CheckSchnorrSignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey, SigVersion sigversion,
                               ScriptExecutionData& execdata, ScriptError_t* error = nullptr) const override
    {
        return m_checker.CheckSchnorrSignature(sig, pubkey, sigversion, execdata, error);
    }
    bool CheckLockTime(const CScriptNum& lock_time) const override { return m_checker.CheckLockTime(lock_time); }
    bool CheckSequence(const CScriptNum& sequence) const override { return m_checker.CheckSequence(sequence); }

protected:
    const BaseSignatureChecker& m_checker;
};
