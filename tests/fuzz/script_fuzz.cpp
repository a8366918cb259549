/*
 * Turns one input into a script, an output that may commit to it and a transaction that spends
 * that output, then runs the spend under two sets of flags. The order of reads fixes what each
 * input byte means: script, scriptSig, witness items, form of commitment, choice of checker.
 * `Commit` completes the spend that `FuzzOne` began, and both runs share one checker, so that only
 * the flags differ between them.
 */
#include "common/script_text.h"
#include "fuzz/fuzz.h"
#include "keys/key.h"
#include "script/descriptor/descriptor.h"
#include "script/interpreter.h"
#include "script/signature_checker.h"
#include "script/signing_provider.h"
#include "script/taproot.h"
#include "script/taproot_builder.h"
#include "util/check.h"

namespace {

/// Judges by the first byte, so that the fuzzer can get past a signature or a time lock.
class LenientChecker final : public BaseSignatureChecker
{
public:
    bool CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey, const CScript&,
                             SigVersion) const override
    {
        // A key that starts with 0x02 passes and one with 0x03 fails, whatever the signature
        // holds. The emptiness test must come before `pubkey[0]`.
        return !sig.empty() && !pubkey.empty() && pubkey[0] % 2 == 0;
    }
    bool CheckSchnorrSignature(std::span<const uint8_t> sig, std::span<const uint8_t>, SigVersion, ScriptExecutionData&,
                               ScriptError_t* error) const override
    {
        if (!sig.empty() && sig[0] % 2 == 0) return true;
        // A refusal has to leave its reason, since `passes` asserts that a failed run does not
        // report SCRIPT_ERR_OK.
        if (error) *error = SCRIPT_ERR_SCHNORR_SIG;
        return false;
    }
    bool CheckLockTime(const CScriptNum&) const override { return true; }
    bool CheckSequence(const CScriptNum&) const override { return true; }
};

CScript ConsumeScript(FuzzedDataProvider& input)
{
    const auto bytes{ConsumeByteString(input)};
    return {bytes.begin(), bytes.end()};
}

/// The output script that `spend` runs `script` under: bare, or committed to in one of the three ways.
CScript Commit(FuzzedDataProvider& input, const CScript& script, CTxIn& spend)
{
    const std::vector<uint8_t> bytes{script.begin(), script.end()};
    switch (input.ConsumeIntegralInRange(0, 3)) {
    // P2SH takes the last push as the redeem script, so it goes after whatever the fuzzed
    // scriptSig holds.
    case 1: spend.scriptSig << bytes; return GetScriptForDestination(ScriptHash{script});
    case 2: spend.scriptWitness.stack.push_back(bytes); return GetScriptForDestination(WitnessV0ScriptHash{script});
    case 3: {
        static const XOnlyPubKey internal_key{GenerateRandomKey().GetPubKey()};
        TaprootBuilder tree;
        // A single leaf at depth 0 is the whole tree, so its control block carries no Merkle path.
        tree.Add(0, bytes, TAPROOT_LEAF_TAPSCRIPT).Finalize(internal_key);
        spend.scriptWitness.stack.push_back(bytes);
        // The control block must be the last witness item, with the script just below it.
        spend.scriptWitness.stack.push_back(*tree.GetSpendData().scripts.begin()->second.begin());
        return GetScriptForDestination(tree.GetOutput());
    }
    default: return script;
    }
}

} // namespace

/// Any script can be shown and run, and what passes under the relay rules passes under the rules of blocks.
void FuzzOne(FuzzedDataProvider& input)
{
    const CScript script{ConsumeScript(input)};
    ScriptToAsmStr(script, /*decode_sighash=*/true);

    CMutableTransaction tx;
    tx.vout.emplace_back();
    CTxIn& spend{tx.vin.emplace_back(COutPoint{}, ConsumeScript(input))};
    while (input.ConsumeBool())
        spend.scriptWitness.stack.push_back(ConsumeByteString(input, 600));
    // Comes after the loop above, because the script and control block must end up on top of the
    // fuzzed witness items.
    const CScript output{Commit(input, script, spend)};

    FlatSigningProvider provider;
    provider.m_scripts.emplace(CScriptID{script}, script);
    InferDescriptor(output, provider)->ToString();

    PrecomputedTransactionData digests;
    // The spend must be complete by now, as these hashes cover the transaction. Forced, so that
    // they are there for the strict checker, which aborts on missing data.
    digests.Init(tx, {CTxOut{1, output}}, /*force=*/true);
    const MutableTransactionSignatureChecker strict{&tx, 0, 1, digests, MissingDataBehavior::ASSERT_FAIL};
    const LenientChecker lenient;
    const auto& checker{input.ConsumeBool() ? static_cast<const BaseSignatureChecker&>(strict) : lenient};
    const auto passes{[&](ScriptVerifyFlags flags) {
        ScriptError_t error;
        const bool passed{VerifyScript(spend.scriptSig, output, &spend.scriptWitness, flags, checker, &error)};
        Assert(passed == (error == SCRIPT_ERR_OK));
        return passed;
    }};
    const bool valid{passes(SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT)};
    // Extra flags may only forbid more: failing the relay rules alone is fine, passing them alone
    // aborts.
    Assert(valid || !passes(STANDARD_VERIFY_FLAG_SET));
}
