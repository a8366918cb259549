#include "psbt/analysis.h"

#include "coins/coins_cache.h"
#include "consensus/tx_verify.h"
#include "policy/policy.h"
#include "script/verify_flags.h"
#include "util/check.h"
#include "util/format.h"

#include <algorithm>

namespace {

/// What is wrong with the output that `input` spends, if anything. Adds its value, if known, to `spent_total`.
std::optional<std::string_view> CheckSpentOutput(const PSBTInput& input, CAmount& spent_total)
{
    CTxOut spent;
    if (input.GetUTXO(spent)) {
        if (!AddMoney(spent_total, spent.nValue)) return "has invalid value";
        if (spent.scriptPubKey.IsUnspendable()) return "spends unspendable output";
    } else if (input.non_witness_utxo && input.previous_vout >= input.non_witness_utxo->vout.size()) {
        return "specifies invalid prevout";
    }
    return std::nullopt;
}

/// A trial signs with the type that the input records, as finalising does. Otherwise signatures of any other type
/// than the default would read as a conflict, though a finaliser can complete the input.
PSBTFillOptions TrialOptions(const PSBTInput& input)
{
    return {.sighash_type = input.sighash_type};
}

/// Finalises the input if it has all that it needs.
PSBTInputAnalysis AnalyzeInput(PartiallySignedTransaction& psbt, size_t index, const PrecomputedTransactionData& txdata)
{
    PSBTInputAnalysis input;
    CTxOut spent;
    input.has_utxo = psbt.inputs[index].GetUTXO(spent);
    if (!input.has_utxo) return input;

    input.is_final = PSBTInputSignedAndVerified(psbt, index, &txdata);
    SignatureData missing;
    if (input.is_final) {
        input.next = PSBTRole::EXTRACTOR;
    } else if (!SignPSBTInput(EMPTY_SIGNING_PROVIDER, psbt, index, &txdata, TrialOptions(psbt.inputs[index]),
                              &missing)) {
        input.next = PSBTRole::FINALIZER;
    } else {
        input.pubkeys_missing = std::move(missing.missing_pubkeys);
        input.signatures_missing = std::move(missing.missing_sigs);
        input.redeemscript_missing = missing.missing_redeem_script;
        input.witnessscript_missing = missing.missing_witness_script;
        const bool lacks_data{!input.pubkeys_missing.empty() || !input.redeemscript_missing.IsNull() ||
                              !input.witnessscript_missing.IsNull()};
        input.next = lacks_data || input.signatures_missing.empty() ? PSBTRole::UPDATER : PSBTRole::SIGNER;
    }
    return input;
}

/// The virtual size of `tx` with placeholders for the signatures that are missing; nothing if more is missing.
std::optional<int64_t> EstimateSignedSize(PartiallySignedTransaction& psbt, CMutableTransaction tx,
                                          const std::vector<PSBTInputAnalysis>& analyses)
{
    CCoinsViewCache coins{&CoinsViewEmpty::Get()};
    for (size_t i{0}; i < psbt.inputs.size(); ++i) {
        // Real taproot signatures would not verify in a pass that has no digests.
        const bool has_real_scripts{analyses[i].next >= PSBTRole::FINALIZER};
        if (!has_real_scripts &&
            SignPSBTInput(EMPTY_SIGNING_PROVIDER, psbt, i, /*txdata=*/nullptr, TrialOptions(psbt.inputs[i]))) {
            return std::nullopt;
        }
        const PSBTInput& input{psbt.inputs[i]};
        CTxOut spent;
        if (!input.GetUTXO(spent)) return std::nullopt;
        tx.vin[i].scriptSig = input.final_script_sig;
        tx.vin[i].scriptWitness = input.final_script_witness;
        coins.AddCoin(input.GetOutPoint(), Coin{std::move(spent), /*height=*/1, /*is_coinbase=*/false},
                      /*possible_overwrite=*/true);
    }
    const CTransaction signed_tx{std::move(tx)};
    const int64_t sigop_cost{ConsensusTxSigOpCount(signed_tx, coins, STANDARD_VERIFY_FLAG_SET)};
    return GetVirtualTransactionSize(signed_tx, sigop_cost, g_bytes_per_sigop);
}

PSBTAnalysis Invalid(std::string message)
{
    PSBTAnalysis result;
    result.SetInvalid(std::move(message));
    return result;
}

} // namespace

void PSBTAnalysis::SetInvalid(std::string message)
{
    *this = {};
    next = PSBTRole::CREATOR;
    error = std::move(message);
}

bool AddMoney(CAmount& total, CAmount amount)
{
    if (!MoneyRange(amount) || !MoneyRange(total + amount)) return false;
    total += amount;
    return true;
}

PSBTAnalysis AnalyzePSBT(PartiallySignedTransaction psbt)
{
    const auto tx{psbt.GetUnsignedTx()};
    if (!tx) return Invalid("PSBT cannot be made into a valid transaction");
    const PrecomputedTransactionData txdata{PrecomputePSBTData(psbt).value()};

    PSBTAnalysis result;
    CAmount spent_total{0};
    for (size_t i{0}; i < psbt.inputs.size(); ++i) {
        if (const auto problem{CheckSpentOutput(psbt.inputs[i], spent_total)}) {
            return Invalid(strprintf("PSBT is not valid. Input %u %s", i, *problem));
        }
        result.inputs.push_back(AnalyzeInput(psbt, i, txdata));
        result.next = std::min(result.next, result.inputs.back().next);
    }
    Assert(result.next > PSBTRole::CREATOR);
    if (!std::ranges::all_of(result.inputs, &PSBTInputAnalysis::has_utxo)) return result;

    CAmount paid_total{0};
    for (const PSBTOutput& output : psbt.outputs) {
        if (!AddMoney(paid_total, output.amount)) return Invalid("PSBT is not valid. Output amount invalid");
    }
    result.fee = spent_total - paid_total;
    if (const auto vsize{EstimateSignedSize(psbt, *tx, result.inputs)}) {
        result.estimated_vsize = *vsize;
        result.estimated_feerate = CFeeRate{*result.fee, static_cast<int32_t>(*vsize)};
    }
    return result;
}
