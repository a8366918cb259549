#include "coins/coins_cache.h"
#include "policy/policy.h"
#include "primitives/transaction.h"
#include "script/interpreter.h"
#include "script/script.h"
#include "script/signature_checker.h"
#include "script/taproot.h"
#include "util/check.h"
#include "util/format.h"

#include <algorithm>
#include <span>

namespace {

using WitnessItems = std::span<const std::vector<unsigned char>>;

const CScript& SpentScript(const CTxIn& input, const CCoinsViewCache& coins)
{
    return coins.AccessCoin(input.prevout).out.scriptPubKey;
}

/// The script that a pay-to-script-hash input leaves on top of the stack. When there is none, `error` tells a script
/// that failed from one that left nothing.
std::optional<CScript> RedeemScript(const CTxIn& input, ScriptError_t* error = nullptr)
{
    ScriptStack stack;
    const bool ran{
        EvalScript(stack, input.scriptSig, SCRIPT_VERIFY_NONE, BaseSignatureChecker{}, SigVersion::BASE, error)};
    if (!ran || stack.empty()) return std::nullopt;
    return CScript{stack.back().begin(), stack.back().end()};
}

bool IsWitnessProgram(const CScript& script)
{
    int version;
    std::vector<unsigned char> program;
    return script.IsWitnessProgram(version, program);
}

bool NoneLargerThan(WitnessItems items, size_t limit)
{
    return std::ranges::all_of(items, [limit](const auto& item) { return item.size() <= limit; });
}

bool IsStandardScriptHashWitness(WitnessItems stack)
{
    const WitnessItems arguments{stack.first(stack.size() - 1)};
    return stack.back().size() <= MAX_STANDARD_P2WSH_SCRIPT_SIZE &&
           arguments.size() <= MAX_STANDARD_P2WSH_STACK_ITEMS &&
           NoneLargerThan(arguments, MAX_STANDARD_P2WSH_STACK_ITEM_SIZE);
}

bool IsStandardTaprootWitness(WitnessItems stack)
{
    const bool key_path{stack.size() == 1};
    if (key_path) return true;

    const auto& control{stack.back()};
    if (control.empty() || control.front() == ANNEX_TAG) return false;
    if ((control.front() & TAPROOT_LEAF_MASK) != TAPROOT_LEAF_TAPSCRIPT) return true;
    return NoneLargerThan(stack.first(stack.size() - 2), MAX_STANDARD_TAPSCRIPT_STACK_ITEM_SIZE);
}

/// `input` must have a witness.
bool HasStandardWitness(const CTxIn& input, const CScript& spent)
{
    if (spent.IsPayToAnchor()) return false;

    const WitnessItems stack{input.scriptWitness.stack};
    if (spent.IsPayToTaproot()) return IsStandardTaprootWitness(stack);

    const std::optional<CScript> program{spent.IsPayToScriptHash() ? RedeemScript(input) : spent};
    if (!program || !IsWitnessProgram(*program)) return false;
    return !program->IsPayToWitnessScriptHash() || IsStandardScriptHashWitness(stack);
}

bool NeedsWitness(const CTxIn& input, const CScript& spent)
{
    if (!spent.IsPayToScriptHash()) return IsWitnessProgram(spent) && !spent.IsPayToAnchor();
    const auto redeem_script{RedeemScript(input)};
    return redeem_script && IsWitnessProgram(*redeem_script);
}

// These three say what is not standard, if anything.

std::optional<std::string> RedeemScriptFault(const CTxIn& input, size_t index)
{
    ScriptError_t error;
    const auto redeem_script{RedeemScript(input, &error)};
    if (error != SCRIPT_ERR_OK)
        return strprintf("p2sh scriptsig malformed (input %u: %s)", index, ScriptErrorString(error));
    if (!redeem_script) return strprintf("input %u P2SH redeemscript missing", index);

    const unsigned int sigops{redeem_script->GetSigOpCount(/*accurate=*/true)};
    if (sigops <= MAX_P2SH_SIGOPS) return std::nullopt;
    return strprintf("p2sh redeemscript sigops exceed limit (input %u: %u > %u)", index, sigops, MAX_P2SH_SIGOPS);
}

std::optional<std::string> InputFault(const CTxIn& input, size_t index, const CScript& spent)
{
    std::vector<std::vector<uint8_t>> solutions;
    switch (Solver(spent, solutions)) {
    case TxoutType::NONSTANDARD: return strprintf("input %u script unknown", index);
    case TxoutType::WITNESS_UNKNOWN: return strprintf("input %u witness program is undefined", index);
    case TxoutType::SCRIPTHASH: return RedeemScriptFault(input, index);
    default: return std::nullopt;
    }
}

std::optional<std::string> InputsFault(const CTransaction& tx, const CCoinsViewCache& coins)
{
    if (!CheckSigopsZQP54(tx, coins)) return "non-witness sigops exceed zqp54 limit";
    for (size_t index{0}; index < tx.vin.size(); ++index) {
        if (auto fault{InputFault(tx.vin[index], index, SpentScript(tx.vin[index], coins))}) return fault;
    }
    return std::nullopt;
}

} // namespace

bool IsWitnessStandard(const CTransaction& tx, const CCoinsViewCache& coins)
{
    return tx.IsCoinBase() || std::ranges::all_of(tx.vin, [&](const CTxIn& input) {
               return input.scriptWitness.IsNull() || HasStandardWitness(input, SpentScript(input, coins));
           });
}

bool SpendsWitnessProgram(const CTransaction& tx, const CCoinsViewCache& coins)
{
    return !tx.IsCoinBase() && std::ranges::any_of(tx.vin, [&](const CTxIn& input) {
        return NeedsWitness(input, SpentScript(input, coins));
    });
}

bool CheckSigopsZQP54(const CTransaction& tx, const CCoinsViewCache& coins)
{
    Assert(!tx.IsCoinBase());
    unsigned int sigops{0};
    for (const CTxIn& input : tx.vin) {
        sigops += input.scriptSig.GetSigOpCount(/*accurate=*/true);
        sigops += SpentScript(input, coins).GetSigOpCount(input.scriptSig);
        if (sigops > MAX_TX_LEGACY_SIGOPS) return false;
    }
    return true;
}

TxValidationState AreInputsStandard(const CTransaction& tx, const CCoinsViewCache& coins)
{
    TxValidationState state;
    if (const auto fault{InputsFault(tx, coins)}) {
        state.Invalid(TxValidationResult::TX_INPUTS_NOT_STANDARD, "bad-txns-nonstandard-inputs", *fault);
    }
    return state;
}
