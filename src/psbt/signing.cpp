/*
 * Signs, completes and checks the inputs of a partially signed transaction. `SignInput` does the
 * work: it finds the spent output, stops if final scripts already verify, settles the hash type,
 * lets `ProduceSignature` build on what the input holds, and stores the outcome in the input.
 * `SignPSBTInput` calls it for one input with the caller's keys, `FinalizePSBT` for every input
 * with no keys at all. The shared digests in `txdata` must belong to the same transaction and
 * spent outputs as the record, so they are to be computed again after inputs or outputs change.
 */
#include "psbt/psbt.h"
#include "script/interpreter.h"
#include "script/sign.h"
#include "util/check.h"

#include <algorithm>
#include <ranges>

using common::PSBTError;

namespace {

bool FinalScriptsVerify(const PSBTInput& input, const CMutableTransaction& tx, size_t index, const CTxOut& spent,
                        const PrecomputedTransactionData* txdata)
{
    using Checker = MutableTransactionSignatureChecker;
    // With `FAIL`, a check that lacks data counts as a bad signature. A taproot signature covers
    // data of the spent outputs that only `txdata` carries, so without it a taproot input does not
    // verify here.
    const Checker checker{txdata ? Checker(&tx, index, spent.nValue, *txdata, MissingDataBehavior::FAIL)
                                 : Checker(&tx, index, spent.nValue, MissingDataBehavior::FAIL)};
    return VerifyScript(input.final_script_sig, spent.scriptPubKey, &input.final_script_witness,
                        STANDARD_VERIFY_FLAG_SET, checker);
}

bool SignaturesHaveHashType(const PSBTInput& input, int32_t hash_type)
{
    // A Schnorr signature of 64 bytes implies SIGHASH_DEFAULT; any other type is a 65th byte at
    // the end. An ECDSA signature carries its type as the last byte, and is not compared when the
    // type is SIGHASH_DEFAULT. An input without signatures fits every type.
    const auto schnorr_fits = [&](const std::vector<unsigned char>& sig) {
        if (hash_type == SIGHASH_DEFAULT) return sig.size() == SCHNORR_SIGNATURE_SIZE;
        return sig.size() == SCHNORR_SIGNATURE_SIZE + 1 && sig.back() == hash_type;
    };
    const auto ecdsa_fits = [&](const SigPair& entry) {
        return hash_type == SIGHASH_DEFAULT || (!entry.second.empty() && entry.second.back() == hash_type);
    };
    return (input.taproot_key_path_sig.empty() || schnorr_fits(input.taproot_key_path_sig)) &&
           std::ranges::all_of(input.taproot_script_path_sigs | std::views::values, schnorr_fits) &&
           std::ranges::all_of(input.partial_sigs | std::views::values, ecdsa_fits);
}

/// The hash type to sign with, which the input records unless it goes without saying.
/// Nothing if the input asks for another, or is already signed with another.
std::optional<int32_t> SettleHashType(PSBTInput& input, const CScript& spent_script, std::optional<int32_t> requested)
{
    const int32_t usual{spent_script.IsPayToTaproot() ? SIGHASH_DEFAULT : SIGHASH_ALL};
    const int32_t hash_type{requested.value_or(usual)};
    // A type recorded in the input is compared, not adopted: if it is SIGHASH_SINGLE and the
    // caller requests nothing, the usual type is taken and the two conflict. Callers that want the
    // recorded type must pass it in.
    if (input.sighash_type && input.sighash_type != hash_type) return std::nullopt;
    // Taproot with SIGHASH_ALL is recorded, since its usual type is SIGHASH_DEFAULT; SIGHASH_ALL
    // elsewhere is not.
    if (hash_type != usual && hash_type != SIGHASH_DEFAULT) input.sighash_type = hash_type;
    if (!SignaturesHaveHashType(input, hash_type)) return std::nullopt;
    return hash_type;
}

void CopyMissing(const SignatureData& from, SignatureData& to)
{
    to.missing_pubkeys = from.missing_pubkeys;
    to.missing_sigs = from.missing_sigs;
    to.missing_redeem_script = from.missing_redeem_script;
    to.missing_witness_script = from.missing_witness_script;
}

/// `SignPSBTInput` for a caller that has built the unsigned transaction.
std::optional<PSBTError> SignInput(const SigningProvider& provider, PSBTInput& input, const CMutableTransaction& tx,
                                   size_t index, const PrecomputedTransactionData* txdata,
                                   const PSBTFillOptions& options, SignatureData* out_missing)
{
    CTxOut spent;
    if (!input.GetUTXO(spent)) return PSBTError::MISSING_INPUTS;
    // This comes before the hash type is settled, so a finished input succeeds whatever type is
    // requested, and `out_missing` is left alone.
    if (FinalScriptsVerify(input, tx, index, spent, txdata)) return std::nullopt;
    const auto hash_type{SettleHashType(input, spent.scriptPubKey, options.sighash_type)};
    if (!hash_type) return PSBTError::SIGHASH_MISMATCH;
    // The signer would take final scripts at their word, and these have just failed.
    if (PSBTInputSigned(input)) return PSBTError::INCOMPLETE;

    // Such a signature would commit to no output, and let anyone redirect the coin; in a script without witness it
    // would even sign a constant, good for every other such spend of the key. The input only gathers what it has.
    const bool single_without_output{(*hash_type & ~SIGHASH_ANYONECANPAY) == SIGHASH_SINGLE && index >= tx.vout.size()};
    // Scripts, public keys and origins still come through. The mask above also catches the
    // combined type: 0x83 without its 0x80 bit is SIGHASH_SINGLE, so input 1 of a transaction with
    // one output gets this provider.
    const HidingSigningProvider public_part{&provider, /*hide_private_keys=*/true, /*hide_origins=*/false};

    SignatureData sigdata;
    input.FillSignatureData(sigdata);
    const MutableTransactionSignatureCreator signer(tx, index, spent.nValue, txdata, *hash_type);
    const bool complete{ProduceSignature(single_without_output ? public_part : provider,
                                         txdata ? signer : STANDARD_DUMMY_CREATOR, spent.scriptPubKey, sigdata)};
    // Only a witness signature commits to the amount, of which a lone output is no proof.
    if (!input.non_witness_utxo && !sigdata.witness) return PSBTError::INCOMPLETE;

    // Clearing the flag keeps the signatures as partial ones instead of final scripts. `complete`
    // still holds the real outcome, so the caller is told that nothing is missing.
    if (!options.finalize) sigdata.complete = false;
    input.FromSignatureData(sigdata);
    // This also covers an input that came with only the full previous transaction.
    // `CommitsToAllAmounts` looks at `witness_utxo` alone and would otherwise turn it down.
    if (sigdata.witness) input.witness_utxo = spent;
    if (out_missing) CopyMissing(sigdata, *out_missing);
    if (!complete) return PSBTError::INCOMPLETE;
    return std::nullopt;
}

/// Whether the input's signature will cover the amounts of all inputs, so that a false one would void it.
bool CommitsToAllAmounts(const PSBTInput& input)
{
    int version;
    std::vector<unsigned char> program;
    // A version 0 signature covers only the amount of its own input, and SIGHASH_ANYONECANPAY
    // leaves the other inputs out. An input that records no type counts as SIGHASH_DEFAULT, which
    // covers them all.
    return !input.witness_utxo.IsNull() && input.witness_utxo.scriptPubKey.IsWitnessProgram(version, program) &&
           version != 0 && !(input.sighash_type.value_or(SIGHASH_DEFAULT) & SIGHASH_ANYONECANPAY);
}

} // namespace

std::optional<PrecomputedTransactionData> PrecomputePSBTData(const PartiallySignedTransaction& psbt)
{
    const auto tx{psbt.GetUnsignedTx()};
    if (!tx) return std::nullopt;
    std::vector<CTxOut> spent;
    const auto find_spent = [&](const PSBTInput& input) { return input.GetUTXO(spent.emplace_back()); };
    // The search stops at the first unknown output. If the second of three is unknown, the list
    // holds two entries, one of them unfilled, so it is emptied rather than passed on short.
    if (!std::ranges::all_of(psbt.inputs, find_spent)) spent.clear();
    PrecomputedTransactionData txdata;
    // The unsigned transaction has no witnesses to show which digests will be needed, so `force`
    // asks for them regardless.
    txdata.Init(*tx, std::move(spent), /*force=*/true);
    return txdata;
}

bool PSBTInputSigned(const PSBTInput& input)
{
    return !input.final_script_sig.empty() || !input.final_script_witness.IsNull();
}

size_t CountPSBTUnsignedInputs(const PartiallySignedTransaction& psbt)
{
    return psbt.inputs.size() - std::ranges::count_if(psbt.inputs, PSBTInputSigned);
}

bool PSBTInputSignedAndVerified(const PartiallySignedTransaction& psbt, size_t input_index,
                                const PrecomputedTransactionData* txdata)
{
    Assert(input_index < psbt.inputs.size());
    const PSBTInput& input{psbt.inputs[input_index]};
    CTxOut spent;
    if (!input.GetUTXO(spent)) return false;
    const auto tx{psbt.GetUnsignedTx()};
    return tx && FinalScriptsVerify(input, *tx, input_index, spent, txdata);
}

std::optional<PSBTError> SignPSBTInput(const SigningProvider& provider, PartiallySignedTransaction& psbt,
                                       size_t input_index, const PrecomputedTransactionData* txdata,
                                       const PSBTFillOptions& options, SignatureData* out_missing)
{
    PSBTInput& input{psbt.inputs.at(input_index)};
    // The transaction is rebuilt on each call; `FinalizePSBT` builds it once and calls `SignInput`
    // directly.
    const auto tx{psbt.GetUnsignedTx()};
    if (!tx) return PSBTError::INVALID_TX;
    return SignInput(provider, input, *tx, input_index, txdata, options, out_missing);
}

void FillPSBTOutputData(const SigningProvider& provider, PartiallySignedTransaction& psbt, size_t output_index)
{
    PSBTOutput& output{psbt.outputs.at(output_index)};
    if (!psbt.ResolveLockTime()) return;

    // An attempt to spend the output without any private key tries every path, and so looks up all there is.
    CMutableTransaction spend;
    spend.vin.emplace_back();
    const MutableTransactionSignatureCreator creator{spend, 0, output.amount, SIGHASH_ALL};
    const HidingSigningProvider public_part{&provider, /*hide_private_keys=*/true, /*hide_origins=*/false};
    SignatureData sigdata;
    output.FillSignatureData(sigdata);
    // The result is ignored, because failure is normal without keys. What matters is the scripts
    // and origins left in `sigdata`.
    ProduceSignature(public_part, creator, output.script, sigdata);
    output.FromSignatureData(sigdata);
}

void DropRedundantNonWitnessUtxos(PartiallySignedTransaction& psbt)
{
    if (!std::ranges::all_of(psbt.inputs, CommitsToAllAmounts)) return;
    for (PSBTInput& input : psbt.inputs)
        input.non_witness_utxo.reset();
}

bool FinalizePSBT(PartiallySignedTransaction& psbt)
{
    const auto txdata{PrecomputePSBTData(psbt)};
    if (!txdata) return false;
    // The value is present, since `PrecomputePSBTData` has just succeeded with the same
    // transaction.
    const CMutableTransaction tx{psbt.GetUnsignedTx().value()};
    bool complete{true};
    for (size_t i{0}; i < psbt.inputs.size(); ++i) {
        PSBTInput& input{psbt.inputs[i]};
        // Passing the input's own type keeps `SettleHashType` from measuring it against the usual
        // one.
        const PSBTFillOptions options{.sighash_type = input.sighash_type};
        // The loop goes on after a failure, so the remaining inputs still get their final scripts.
        if (SignInput(EMPTY_SIGNING_PROVIDER, input, tx, i, &*txdata, options, nullptr)) complete = false;
    }
    return complete;
}

bool FinalizeAndExtractPSBT(PartiallySignedTransaction& psbt, CMutableTransaction& result)
{
    // On failure `result` is untouched, but inputs that were ready keep their final scripts in
    // `psbt`.
    if (!FinalizePSBT(psbt)) return false;
    result = psbt.GetUnsignedTx().value();
    for (size_t i{0}; i < psbt.inputs.size(); ++i) {
        result.vin[i].scriptSig = psbt.inputs[i].final_script_sig;
        result.vin[i].scriptWitness = psbt.inputs[i].final_script_witness;
    }
    return true;
}
