#include "script/sign.h"

#include "coins/coin.h"
#include "script/input_signer.h"
#include "script/interpreter.h"
#include "util/amount.h"
#include "util/translation.h"

#include <optional>

namespace {

const CTxOut* FindUnspent(const std::map<COutPoint, Coin>& coins, const COutPoint& outpoint)
{
    const auto it{coins.find(outpoint)};
    return it == coins.end() || it->second.IsSpent() ? nullptr : &it->second.out;
}

/// The output that each input spends, or none at all if one is unknown.
std::vector<CTxOut> CollectSpentOutputs(const CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins)
{
    std::vector<CTxOut> outputs;
    for (const CTxIn& input : tx.vin) {
        const CTxOut* spent{FindUnspent(coins, input.prevout)};
        if (!spent) return {};
        outputs.push_back(*spent);
    }
    return outputs;
}

std::string ExplainIncompleteInput(ScriptError_t error)
{
    switch (error) {
    case SCRIPT_ERR_INVALID_STACK_OPERATION: return "Unable to sign input, invalid stack size (possibly missing key)";
    case SCRIPT_ERR_SIG_NULLFAIL:
        return "CHECK(MULTI)SIG failing with non-zero signature (possibly need more signatures)";
    default: return ScriptErrorString(error);
    }
}

/// Signs one input as far as possible; returns why it is still not spendable, if it is not.
/// `unsigned_tx` is `tx` as it was before any input was signed; the final check of each input runs over it.
std::optional<bilingual_str> SignInput(CMutableTransaction& tx, const CTransaction& unsigned_tx, uint32_t index,
                                       const CTxOut& spent, const SigningProvider& provider,
                                       const PrecomputedTransactionData& txdata, int32_t hash_type)
{
    const MutableTransactionSignatureCreator creator{tx, index, spent.nValue, &txdata, hash_type};
    SignatureData sigdata{DataFromTransaction(tx, index, spent)};

    // Such a signature would commit to no output, and let anyone redirect the coin.
    const bool single_without_output{(hash_type & ~SIGHASH_ANYONECANPAY) == SIGHASH_SINGLE && index >= tx.vout.size()};
    if (!single_without_output) ProduceSignature(provider, creator, spent.scriptPubKey, sigdata);
    CTxIn& input{tx.vin[index]};
    UpdateInput(input, sigdata);

    if (spent.nValue == MAX_MONEY && !input.scriptWitness.IsNull()) return Translate("Missing amount");
    const TransactionSignatureChecker checker{&unsigned_tx, index, spent.nValue, txdata, MissingDataBehavior::FAIL};
    ScriptError_t error;
    if (sigdata.complete || VerifyScript(input.scriptSig, spent.scriptPubKey, &input.scriptWitness,
                                         STANDARD_VERIFY_FLAG_SET, checker, &error)) {
        return std::nullopt;
    }
    return Untranslated(ExplainIncompleteInput(error));
}

} // namespace

bool ProduceSignature(const SigningProvider& provider, const BaseSignatureCreator& creator,
                      const CScript& script_pubkey, SignatureData& sigdata)
{
    if (sigdata.complete) return true;
    sigdata.complete = InputSigner{provider, creator, sigdata}.Solve(script_pubkey) &&
                       VerifyScript(sigdata.script_sig, script_pubkey, &sigdata.script_witness,
                                    STANDARD_VERIFY_FLAG_SET, creator.Checker());
    return sigdata.complete;
}

bool SignTransaction(CMutableTransaction& tx, const SigningProvider& provider, const std::map<COutPoint, Coin>& coins,
                     int32_t hash_type, std::map<int, bilingual_str>& input_errors)
{
    // No signature hash covers a scriptSig or a witness, so these digests stay right while the inputs are filled in.
    const CTransaction unsigned_tx{tx};
    PrecomputedTransactionData txdata;
    txdata.Init(unsigned_tx, CollectSpentOutputs(tx, coins), /*force=*/true);

    for (uint32_t index{0}; index < tx.vin.size(); ++index) {
        const CTxOut* spent{FindUnspent(coins, tx.vin[index].prevout)};
        if (!spent) {
            input_errors[index] = Translate("Input not found or already spent");
        } else if (auto error{SignInput(tx, unsigned_tx, index, *spent, provider, txdata, hash_type)}) {
            input_errors[index] = std::move(*error);
        } else {
            input_errors.erase(index);
        }
    }
    return input_errors.empty();
}

bool IsSegWitOutput(const SigningProvider& provider, const CScript& script)
{
    int version;
    std::vector<uint8_t> program;
    if (script.IsWitnessProgram(version, program)) return true;

    std::vector<std::vector<uint8_t>> solutions;
    CScript redeem_script;
    return Solver(script, solutions) == TxoutType::SCRIPTHASH &&
           provider.GetCScript(CScriptID{uint160{solutions[0]}}, redeem_script) &&
           redeem_script.IsWitnessProgram(version, program);
}
