#pragma once

#include "consensus/validation_state.h"
#include "crypto/sha256.h"
#include "kernel/cs_main.h"
#include "primitives/transaction.h"
#include "script/script_error.h"
#include "script/sighash.h"
#include "script/verify_flags.h"
#include "support/cuckoo_cache.h"
#include "util/uint256.h"
#include "validation/signature_cache.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CCoinsViewCache;

/// What has already been found valid: single signatures, and all the scripts of a transaction under some flags.
class ValidationCache
{
public:
    ValidationCache(size_t script_execution_cache_bytes, size_t signature_cache_bytes);

    uint256 ScriptExecutionEntry(const CTransaction& tx, ScriptVerifyFlags flags) const;

    SignatureCache m_signature_cache;
    CuckooSet<uint256> m_script_execution_cache GUARDED_BY(cs_main);

private:
    CSHA256 m_script_execution_hasher;
};

struct ScriptFailure {
    ScriptError_t error;
    /// Names the input.
    std::string debug_message;

    /// The reject reason for breaking a consensus rule.
    std::string BlockRejectReason() const;
};

/// The verification of one input, to be run on any thread. It owns nothing: the transaction, its precomputed data,
/// which must hold the spent outputs, and the cache must outlive it.
class CScriptCheck
{
public:
    CScriptCheck(const CTransaction& tx, uint32_t in_index, ScriptVerifyFlags flags, bool cache_store,
                 const PrecomputedTransactionData& txdata, SignatureCache& signature_cache)
        : m_tx{&tx},
          m_txdata{&txdata},
          m_signature_cache{&signature_cache},
          m_flags{flags},
          m_in_index{in_index},
          m_cache_store{cache_store}
    {}

    /// Nothing when the input is valid.
    std::optional<ScriptFailure> operator()() const;

    /// Without the store flag, the signatures that the check finds in the cache are left there and added to `hits`,
    /// which must outlive the check, instead of being used up.
    void DeferUsingUpSignatures(SignatureCacheHits& hits) { m_deferred_hits = &hits; }

private:
    const CTransaction* m_tx;
    const PrecomputedTransactionData* m_txdata;
    SignatureCache* m_signature_cache;
    SignatureCacheHits* m_deferred_hits{nullptr};
    ScriptVerifyFlags m_flags;
    uint32_t m_in_index;
    bool m_cache_store;
};

/// Verifies the scripts of `tx`, whose coins must all be unspent in `inputs`, and fills `txdata` if that is needed.
///
/// With `deferred`, the checks are appended to it instead of being run. The two store flags say whether valid
/// signatures, and the verdict on the whole transaction, are kept in the cache; without them a hit uses up its entry.
[[nodiscard]] bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs,
                                     ScriptVerifyFlags flags, bool cache_sig_store, bool cache_full_script_store,
                                     PrecomputedTransactionData& txdata, ValidationCache& cache,
                                     std::vector<CScriptCheck>* deferred = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

/// The same, for a caller that has computed the transaction's `ScriptExecutionEntry` under these flags already.
[[nodiscard]] bool CheckInputScripts(const CTransaction& tx, const uint256& entry, TxValidationState& state,
                                     const CCoinsViewCache& inputs, ScriptVerifyFlags flags, bool cache_sig_store,
                                     bool cache_full_script_store, PrecomputedTransactionData& txdata,
                                     ValidationCache& cache, std::vector<CScriptCheck>* deferred = nullptr)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);
