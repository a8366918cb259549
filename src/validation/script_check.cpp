/*
 * Decides whether the scripts of a transaction's inputs are valid, and remembers the verdict so
 * that the same work need not be done twice. A transaction and its flags are hashed into one cache
 * entry; if that is not found, the spent outputs are gathered once and one check is made for each
 * input. The checks run at once, up to the first failure, or are handed to the caller to run
 * later. The verdict on the whole transaction is stored only when its checks have all passed here,
 * while single signatures have a cache of their own.
 */
#include "validation/script_check.h"

#include "coins/coins_cache.h"
#include "crypto/endian.h"
#include "logging/log.h"
#include "script/interpreter.h"
#include "util/check.h"
#include "util/random.h"

#include <array>
#include <utility>

namespace {

constexpr ScriptVerifyFlags CONSENSUS_FLAGS{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_DERSIG | SCRIPT_VERIFY_NULLDUMMY |
                                            SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY | SCRIPT_VERIFY_CHECKSEQUENCEVERIFY |
                                            SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT};
// The flags that are standard but not consensus. The assertion below stops the build when a change
// to either set alters them, since the kind of rejection depends on them.
constexpr ScriptVerifyFlags POLICY_ONLY_FLAGS{STANDARD_VERIFY_FLAG_SET & ~CONSENSUS_FLAGS};
static_assert(POLICY_ONLY_FLAGS == 0x1df1ca);

// Copies the outputs in the order of the inputs, so that one index serves for both. Each coin must
// exist unspent; the caller has to make sure of that first.
std::vector<CTxOut> SpentOutputs(const CTransaction& tx, const CCoinsViewCache& inputs)
{
    std::vector<CTxOut> outputs;
    outputs.reserve(tx.vin.size());
    for (const CTxIn& input : tx.vin) {
        const Coin& coin{inputs.AccessCoin(input.prevout)};
        Assert(!coin.IsSpent());
        outputs.push_back(coin.out);
    }
    return outputs;
}

// The flags asked for decide the verdict, not the rule that was broken. With a single policy-only
// flag set, even a breach of a consensus rule is reported as not standard; with consensus flags
// alone, the same failure is a consensus one.
bool Reject(TxValidationState& state, const ScriptFailure& failure, ScriptVerifyFlags flags)
{
    if (flags & POLICY_ONLY_FLAGS) {
        return state.Invalid(TxValidationResult::TX_NOT_STANDARD,
                             strprintf("mempool-script-verify-flag-failed (%s)", ScriptErrorString(failure.error)),
                             failure.debug_message);
    }
    return state.Invalid(TxValidationResult::TX_CONSENSUS, failure.BlockRejectReason(), failure.debug_message);
}

} // namespace

ValidationCache::ValidationCache(size_t script_execution_cache_bytes, size_t signature_cache_bytes)
    : m_signature_cache{signature_cache_bytes}
{
    // Written twice, the nonce fills a block, which is then compressed once for all entries.
    uint256 nonce;
    GetRandomBytes(nonce);
    // Twice 32 bytes make the 64 bytes of a SHA256 block.
    m_script_execution_hasher.Write(nonce.data(), nonce.size()).Write(nonce.data(), nonce.size());

    const auto capacity{m_script_execution_cache.SetupBytes(script_execution_cache_bytes)};
    LogInfo("Using %zu MiB out of %zu MiB requested for script execution cache, able to store %zu elements",
            capacity.bytes >> 20, script_execution_cache_bytes >> 20, capacity.slots);
}

// The flags are part of the entry, so a verdict reached under one set of flags never answers for
// another, not even for a smaller one.
uint256 ValidationCache::ScriptExecutionEntry(const CTransaction& tx, ScriptVerifyFlags flags) const
{
    std::array<unsigned char, sizeof(flags)> flag_bytes;
    WriteLE64(flag_bytes.data(), flags);

    uint256 entry;
    // Works on a copy, which leaves the member at its state after the nonce, ready for the next
    // entry.
    CSHA256{m_script_execution_hasher}
        .Write(tx.GetWitnessHash().data(), Wtxid::size())
        .Write(flag_bytes.data(), flag_bytes.size())
        .Finalize(entry.data());
    return entry;
}

std::string ScriptFailure::BlockRejectReason() const
{
    return strprintf("block-script-verify-flag-failed (%s)", ScriptErrorString(error));
}

// Reads the spent output from the precomputed data, not from the coins, so that it needs no coins
// view when it runs.
std::optional<ScriptFailure> CScriptCheck::operator()() const
{
    const CTxIn& input{m_tx->vin[m_in_index]};
    const CTxOut& spent{m_txdata->m_spent_outputs[m_in_index]};
    const CachingTransactionSignatureChecker checker(m_tx, m_in_index, spent.nValue, m_cache_store, *m_signature_cache,
                                                     *m_txdata, m_deferred_hits);
    ScriptError_t error{SCRIPT_ERR_UNKNOWN_ERROR};
    if (VerifyScript(input.scriptSig, spent.scriptPubKey, &input.scriptWitness, m_flags, checker, &error)) {
        return std::nullopt;
    }
    return ScriptFailure{error,
                         strprintf("input %i of %s (wtxid %s), spending %s:%i", m_in_index, m_tx->GetHash().GetHex(),
                                   m_tx->GetWitnessHash().GetHex(), input.prevout.hash.GetHex(), input.prevout.n)};
}

bool CheckInputScripts(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs,
                       ScriptVerifyFlags flags, bool cache_sig_store, bool cache_full_script_store,
                       PrecomputedTransactionData& txdata, ValidationCache& cache, std::vector<CScriptCheck>* deferred)
{
    if (tx.IsCoinBase()) return true;
    // The witness hash covers the outpoints, and those fix the spent outputs, so the entry stands for all of it.
    return CheckInputScripts(tx, cache.ScriptExecutionEntry(tx, flags), state, inputs, flags, cache_sig_store,
                             cache_full_script_store, txdata, cache, deferred);
}

bool CheckInputScripts(const CTransaction& tx, const uint256& entry, TxValidationState& state,
                       const CCoinsViewCache& inputs, ScriptVerifyFlags flags, bool cache_sig_store,
                       bool cache_full_script_store, PrecomputedTransactionData& txdata, ValidationCache& cache,
                       std::vector<CScriptCheck>* deferred)
{
    if (tx.IsCoinBase()) return true;
    // A caller that does not store the verdict uses up the entry it finds, so a later call with
    // the same entry has to verify again.
    if (cache.m_script_execution_cache.Contains(entry, /*erase=*/!cache_full_script_store)) return true;

    // Data that an earlier call has filled is used again, so it must belong to this transaction;
    // the assertion can only compare the number of outputs.
    if (!txdata.m_spent_outputs_ready) txdata.Init(tx, SpentOutputs(tx, inputs));
    Assert(txdata.m_spent_outputs.size() == tx.vin.size());

    for (uint32_t index{0}; index < tx.vin.size(); ++index) {
        const CScriptCheck check{tx, index, flags, cache_sig_store, txdata, cache.m_signature_cache};
        if (deferred) {
            deferred->push_back(check);
        } else if (const auto failure{check()}) {
            return Reject(state, *failure, flags);
        }
    }
    // Deferred checks have not run yet, so there is no verdict to store.
    if (cache_full_script_store && !deferred) cache.m_script_execution_cache.Insert(entry);
    return true;
}
