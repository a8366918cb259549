/*
 * Recovers what a transaction input already carries towards its spend, and merges two such states.
 * DataFromTransaction runs the full script verification with a checker that records accepted ECDSA
 * signatures in the SignatureData being built. If verification fails, ExtractPartialSolution peels
 * off the P2SH and P2WSH layers and matches the remaining stack elements to multisig keys through
 * the same checker. That checker holds a reference to the SignatureData, so signatures found in
 * the first pass are visible to the second.
 */
#include "script/signature_data.h"

#include "script/interpreter.h"
#include "script/solver.h"
#include "util/check.h"

namespace {

/// Notes every ECDSA signature that the wrapped checker accepts.
class SignatureExtractorChecker final : public DeferringSignatureChecker
{
public:
    SignatureExtractorChecker(SignatureData& sigdata, const BaseSignatureChecker& checker)
        : DeferringSignatureChecker{checker}, m_sigdata{sigdata}
    {}

    bool CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey, const CScript& script_code,
                             SigVersion sigversion) const override
    {
        // Script execution may try one signature against several multisig keys, so only an
        // accepted pairing may be recorded.
        if (!m_checker.CheckECDSASignature(sig, pubkey, script_code, sigversion)) return false;
        const CPubKey key{pubkey};
        // The first signature accepted for a key stays: try_emplace changes nothing when the key
        // id is already there.
        m_sigdata.signatures.try_emplace(key.GetID(), key, StackElement(sig.begin(), sig.end()));
        return true;
    }

private:
    SignatureData& m_sigdata;
};

/// A script on the way from an output to the one that checks the signatures.
struct ScriptLevel {
    explicit ScriptLevel(CScript level_script) : script{std::move(level_script)}, type{Solver(script, solutions)} {}

    // The order of these members matters: the constructor fills `solutions` while initialising
    // `type`, so `solutions` must be declared, and thus constructed, before it.
    CScript script;
    std::vector<std::vector<uint8_t>> solutions;
    TxoutType type;
};

/// Pops the script that an input reveals at the top of `stack`, if there is one.
bool PopRevealedScript(ScriptStack& stack, CScript& script)
{
    if (stack.empty() || stack.back().empty()) return false;
    script = CScript(stack.back().begin(), stack.back().end());
    stack.pop_back();
    return true;
}

/// Pairs the elements of a partly signed multisig stack with their keys, which come in the same order.
void ExtractMultisigSignatures(const ScriptLevel& multisig, const ScriptStack& stack, SigVersion sigversion,
                               const SignatureExtractorChecker& extractor, const SignatureData& sigdata)
{
    Assert(multisig.solutions.size() > 1);
    // For a multisig script Solver returns the required count, the keys and the key count: a
    // 2-of-3 gives five entries, of which 1 to 3 are the keys.
    const auto keys{std::span{multisig.solutions}.subspan(1, multisig.solutions.size() - 2)};
    size_t first_unmatched{0};
    for (const StackElement& sig : stack) {
        // Keys up to the last match are not tried again. If keys 0 and 2 of three signed and
        // nothing is recorded yet, the first signature matches key 0 and moves the start to 1; the
        // second fails on key 1 and matches key 2. An element that matches no key leaves the start
        // where it is.
        for (size_t i{first_unmatched}; i < keys.size(); ++i) {
            if (sigdata.signatures.contains(CPubKey{keys[i]}.GetID()) ||
                extractor.CheckECDSASignature(sig, keys[i], multisig.script, sigversion)) {
                first_unmatched = i + 1;
                break;
            }
        }
    }
}

void ExtractPartialSolution(const CScript& script_pubkey, const SignatureExtractorChecker& extractor,
                            SignatureData& sigdata)
{
    // Whatever the scriptSig pushed before it may have failed is still worth reading.
    ScriptStack stack;
    EvalScript(stack, sigdata.script_sig, SCRIPT_VERIFY_STRICTENC, BaseSignatureChecker{}, SigVersion::BASE);

    ScriptLevel level{script_pubkey};
    SigVersion sigversion{SigVersion::BASE};
    if (level.type == TxoutType::SCRIPTHASH && PopRevealedScript(stack, sigdata.redeem_script)) {
        level = ScriptLevel{sigdata.redeem_script};
    }
    // Works on a copy, so `sigdata.script_witness` keeps the element that is popped here.
    ScriptStack witness{sigdata.script_witness.stack};
    if (level.type == TxoutType::WITNESS_V0_SCRIPTHASH && PopRevealedScript(witness, sigdata.witness_script)) {
        level = ScriptLevel{sigdata.witness_script};
        // From here on the candidates are witness elements instead of scriptSig pushes, and their
        // signatures are checked under the version 0 rules.
        stack = std::move(witness);
        sigversion = SigVersion::WITNESS_V0;
    }
    if (level.type == TxoutType::MULTISIG) ExtractMultisigSignatures(level, stack, sigversion, extractor, sigdata);
}

} // namespace

void SignatureData::MergeSignatureData(SignatureData other)
{
    if (complete) return;
    if (other.complete) {
        *this = std::move(other);
        return;
    }
    if (redeem_script.empty()) redeem_script = std::move(other.redeem_script);
    if (witness_script.empty()) witness_script = std::move(other.witness_script);
    // For a key signed in both states, the signature already here stays.
    signatures.merge(other.signatures);
}

SignatureData DataFromTransaction(const CMutableTransaction& tx, uint32_t in_index, const CTxOut& spent,
                                  const PrecomputedTransactionData* txdata)
{
    Assert(in_index < tx.vin.size());
    SignatureData sigdata;
    sigdata.script_sig = tx.vin[in_index].scriptSig;
    sigdata.script_witness = tx.vin[in_index].scriptWitness;

    using Checker = MutableTransactionSignatureChecker;
    const Checker checker{txdata ? Checker(&tx, in_index, spent.nValue, *txdata, MissingDataBehavior::FAIL)
                                 : Checker(&tx, in_index, spent.nValue, MissingDataBehavior::FAIL)};
    const SignatureExtractorChecker extractor{sigdata, checker};
    sigdata.complete = VerifyScript(sigdata.script_sig, spent.scriptPubKey, &sigdata.script_witness,
                                    STANDARD_VERIFY_FLAG_SET, extractor);
    if (!sigdata.complete) ExtractPartialSolution(spent.scriptPubKey, extractor, sigdata);
    return sigdata;
}

void UpdateInput(CTxIn& input, const SignatureData& sigdata)
{
    input.scriptSig = sigdata.script_sig;
    input.scriptWitness = sigdata.script_witness;
}
