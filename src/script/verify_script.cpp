/*
 * Decides whether an input may spend an output, and counts the signature operations in its
 * witness. SpendVerifier runs the scriptSig and the output script on one stack, then a redeem
 * script or a witness program if the output calls for one, and finally checks that nothing was
 * left unused. Witness programs split by version into version 0, taproot and those kept for
 * upgrades; the first two may end in ExecuteWitnessScript. m_execdata and m_witness_used carry
 * facts from earlier steps to later ones, so a verifier serves for one call of Verify.
 */
#include "script/interpreter.h"

#include "crypto/hash_writer.h"
#include "keys/pubkey.h"
#include "util/check.h"

#include <algorithm>
#include <optional>

namespace {

using WitnessItems = std::span<const StackElement>;

struct WitnessProgram {
    int version{0};
    std::vector<uint8_t> bytes;
};

std::optional<WitnessProgram> ParseWitnessProgram(const CScript& script)
{
    WitnessProgram program;
    if (!script.IsWitnessProgram(program.version, program.bytes)) return std::nullopt;
    return program;
}

CScript ToScript(const StackElement& bytes)
{
    return CScript(bytes.begin(), bytes.end());
}

// Shrinks the view and leaves the witness itself untouched, so the returned reference stays valid
// as long as the witness does. `items` must not be empty.
const StackElement& TakeLast(WitnessItems& items)
{
    const StackElement& last{items.back()};
    items = items.first(items.size() - 1);
    return last;
}

bool EndsInTrue(const ScriptStack& stack)
{
    return !stack.empty() && CastToBool(stack.back());
}

/// The verification of one input. Each step returns SCRIPT_ERR_OK or the reason why the spend is invalid.
class SpendVerifier
{
public:
    // Keeps references to everything but the flags, so the arguments must outlive the verifier.
    SpendVerifier(const CScript& script_sig, const ScriptStack& witness, ScriptVerifyFlags flags,
                  const BaseSignatureChecker& checker)
        : m_script_sig{script_sig}, m_witness{witness}, m_flags{flags}, m_checker{checker}
    {}

    ScriptError_t Verify(const CScript& script_pubkey);

private:
    ScriptError_t RunLegacy(ScriptStack& stack, const CScript& script) const;
    ScriptError_t RunLegacyToTrue(ScriptStack& stack, const CScript& script) const;
    ScriptError_t VerifyRedeemScript(ScriptStack& stack);
    ScriptError_t VerifyNothingIsLeftOver(const ScriptStack& stack) const;

    std::optional<WitnessProgram> ActiveWitnessProgram(const CScript& script) const;
    ScriptError_t VerifyWitnessProgram(const WitnessProgram& program, bool is_p2sh);
    ScriptError_t VerifyWitnessV0(std::span<const uint8_t> program);
    ScriptError_t VerifyTaproot(std::span<const uint8_t> output_key);
    ScriptError_t VerifyTaprootLeaf(WitnessItems items, const XOnlyPubKey& output_key);
    std::optional<ScriptError_t> DecideTapscriptWithoutRunning(const CScript& script) const;
    ScriptError_t ExecuteWitnessScript(WitnessItems items, const CScript& script, SigVersion sigversion);

    bool HasFlag(ScriptVerifyFlags flag) const { return (m_flags & flag) != 0; }

    /// What is kept for upgrades is valid, unless `flag` turns it away.
    ScriptError_t Upgradable(ScriptVerifyFlags flag, ScriptError_t error) const
    {
        return HasFlag(flag) ? error : SCRIPT_ERR_OK;
    }

    const CScript& m_script_sig;
    const ScriptStack& m_witness;
    const ScriptVerifyFlags m_flags;
    const BaseSignatureChecker& m_checker;
    ScriptExecutionData m_execdata;
    // Set once a witness program has been reached, and read by VerifyNothingIsLeftOver.
    bool m_witness_used{false};
};

ScriptError_t SpendVerifier::Verify(const CScript& script_pubkey)
{
    if (HasFlag(SCRIPT_VERIFY_SIGPUSHONLY) && !m_script_sig.IsPushOnly()) return SCRIPT_ERR_SIG_PUSHONLY;

    // The scripts share a stack but run apart, so that nothing in the first can swallow or skip the second.
    ScriptStack stack;
    if (const ScriptError_t error{RunLegacy(stack, m_script_sig)}) return error;
    const bool is_p2sh{HasFlag(SCRIPT_VERIFY_P2SH) && script_pubkey.IsPayToScriptHash()};
    ScriptStack redeem_stack;
    // The output script consumes the serialised redeem script when it hashes it, so the stack is
    // copied before that run.
    if (is_p2sh) redeem_stack = stack;
    if (const ScriptError_t error{RunLegacyToTrue(stack, script_pubkey)}) return error;

    if (is_p2sh) {
        if (const ScriptError_t error{VerifyRedeemScript(redeem_stack)}) return error;
    } else if (const auto program{ActiveWitnessProgram(script_pubkey)}) {
        // Signatures do not cover the scriptSig, so anything in it could be changed by others
        // without making the spend invalid.
        if (!m_script_sig.empty()) return SCRIPT_ERR_WITNESS_MALLEATED;
        if (const ScriptError_t error{VerifyWitnessProgram(*program, /*is_p2sh=*/false)}) return error;
    }
    return VerifyNothingIsLeftOver(is_p2sh ? redeem_stack : stack);
}

ScriptError_t SpendVerifier::RunLegacy(ScriptStack& stack, const CScript& script) const
{
    ScriptError_t error;
    // The result is taken from `error` alone, which therefore has to be set on success as well.
    EvalScript(stack, script, m_flags, m_checker, SigVersion::BASE, &error);
    return error;
}

ScriptError_t SpendVerifier::RunLegacyToTrue(ScriptStack& stack, const CScript& script) const
{
    if (const ScriptError_t error{RunLegacy(stack, script)}) return error;
    return EndsInTrue(stack) ? SCRIPT_ERR_OK : SCRIPT_ERR_EVAL_FALSE;
}

/// `stack` is what the scriptSig left. The output script has matched the hash of its top element.
ScriptError_t SpendVerifier::VerifyRedeemScript(ScriptStack& stack)
{
    // This holds for every redeem script, even when SCRIPT_VERIFY_SIGPUSHONLY is off.
    if (!m_script_sig.IsPushOnly()) return SCRIPT_ERR_SIG_PUSHONLY;
    // With an empty stack the output script would have had nothing to hash and would have failed
    // before this point.
    Assert(!stack.empty());
    const StackElement redeem_bytes{std::move(stack.back())};
    stack.pop_back();
    const CScript redeem_script{ToScript(redeem_bytes)};
    if (const ScriptError_t error{RunLegacyToTrue(stack, redeem_script)}) return error;

    const auto program{ActiveWitnessProgram(redeem_script)};
    if (!program) return SCRIPT_ERR_OK;
    // The scriptSig must be exactly one push of the redeem script, in the form that CScript
    // writes. An extra element or a longer push encoding would give the same program under a
    // different scriptSig.
    if (m_script_sig != CScript{} << redeem_bytes) return SCRIPT_ERR_WITNESS_MALLEATED_P2SH;
    return VerifyWitnessProgram(*program, /*is_p2sh=*/true);
}

ScriptError_t SpendVerifier::VerifyNothingIsLeftOver(const ScriptStack& stack) const
{
    // Without these pairings, turning a flag on could make an invalid spend valid.
    if (HasFlag(SCRIPT_VERIFY_CLEANSTACK)) Assert(HasFlag(SCRIPT_VERIFY_WITNESS));
    if (HasFlag(SCRIPT_VERIFY_WITNESS)) Assert(HasFlag(SCRIPT_VERIFY_P2SH));

    // A native witness program leaves its version and its bytes on the legacy stack, so the clean
    // stack rule below would refuse it. ExecuteWitnessScript applies a rule of its own to the
    // witness stack.
    if (m_witness_used) return SCRIPT_ERR_OK;
    if (HasFlag(SCRIPT_VERIFY_CLEANSTACK) && stack.size() != 1) return SCRIPT_ERR_CLEANSTACK;
    if (HasFlag(SCRIPT_VERIFY_WITNESS) && !m_witness.empty()) return SCRIPT_ERR_WITNESS_UNEXPECTED;
    return SCRIPT_ERR_OK;
}

std::optional<WitnessProgram> SpendVerifier::ActiveWitnessProgram(const CScript& script) const
{
    return HasFlag(SCRIPT_VERIFY_WITNESS) ? ParseWitnessProgram(script) : std::nullopt;
}

ScriptError_t SpendVerifier::VerifyWitnessProgram(const WitnessProgram& program, bool is_p2sh)
{
    // Set before the version is looked at, so a witness given to a program that is kept for
    // upgrades does not count as unexpected.
    m_witness_used = true;
    if (program.version == 0) return VerifyWitnessV0(program.bytes);
    // Taproot applies to native programs only. The same version and size inside a redeem script
    // falls through to the upgrade rule below.
    if (!is_p2sh) {
        if (program.version == 1 && program.bytes.size() == WITNESS_V1_TAPROOT_SIZE) {
            return VerifyTaproot(program.bytes);
        }
        // This comes before the upgrade rule, so its flag does not turn anchors away.
        if (CScript::IsPayToAnchor(program.version, program.bytes)) return SCRIPT_ERR_OK;
    }
    return Upgradable(SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM,
                      SCRIPT_ERR_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM);
}

ScriptError_t SpendVerifier::VerifyWitnessV0(std::span<const uint8_t> program)
{
    WitnessItems items{m_witness};
    if (program.size() == WITNESS_V0_SCRIPTHASH_SIZE) {
        if (items.empty()) return SCRIPT_ERR_WITNESS_PROGRAM_WITNESS_EMPTY;
        const StackElement& script{TakeLast(items)};
        // The script is hashed once with SHA-256, as its bytes alone.
        const uint256 script_hash{(HashWriter{} << std::span{script}).GetSHA256()};
        if (!std::ranges::equal(script_hash, program)) return SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH;
        return ExecuteWitnessScript(items, ToScript(script), SigVersion::WITNESS_V0);
    }
    if (program.size() == WITNESS_V0_KEYHASH_SIZE) {
        // The two items are the signature and the public key. The script built below hashes the
        // key and compares it with the program.
        if (items.size() != 2) return SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH;
        CScript script;
        script << OP_DUP << OP_HASH160 << program << OP_EQUALVERIFY << OP_CHECKSIG;
        return ExecuteWitnessScript(items, script, SigVersion::WITNESS_V0);
    }
    // Version 0 leaves no room for upgrades, so other sizes are invalid instead of going through
    // Upgradable.
    return SCRIPT_ERR_WITNESS_PROGRAM_WRONG_LENGTH;
}

ScriptError_t SpendVerifier::VerifyTaproot(std::span<const uint8_t> output_key)
{
    // Without the flag the spend is valid whatever the witness holds, so turning the flag on can
    // only narrow what is accepted.
    if (!HasFlag(SCRIPT_VERIFY_TAPROOT)) return SCRIPT_ERR_OK;
    WitnessItems items{m_witness};
    if (items.empty()) return SCRIPT_ERR_WITNESS_PROGRAM_WITNESS_EMPTY;

    m_execdata.m_annex_init = true;
    // A single item is taken as the signature even if it starts with ANNEX_TAG. The test for an
    // empty item must come before its first byte is read.
    m_execdata.m_annex_present = items.size() >= 2 && !items.back().empty() && items.back()[0] == ANNEX_TAG;
    if (m_execdata.m_annex_present) m_execdata.m_annex_hash = (HashWriter{} << TakeLast(items)).GetSHA256();

    // The annex is gone by now, so one remaining item means a key spend, and more mean a script
    // spend. A signature followed by an annex is thus still a key spend.
    if (items.size() > 1) return VerifyTaprootLeaf(items, XOnlyPubKey{output_key});
    ScriptError_t error{SCRIPT_ERR_UNKNOWN_ERROR};
    if (!m_checker.CheckSchnorrSignature(items[0], output_key, SigVersion::TAPROOT, m_execdata, &error)) return error;
    return SCRIPT_ERR_OK;
}

ScriptError_t SpendVerifier::VerifyTaprootLeaf(WitnessItems items, const XOnlyPubKey& output_key)
{
    // The control block is last and the script comes just before it, so the order of these two
    // calls matters. What remains in `items` is the script's input. The caller has made sure that
    // there are at least two items.
    const std::span<const uint8_t> control{TakeLast(items)};
    const StackElement& script_bytes{TakeLast(items)};
    if (!IsValidControlBlockSize(control.size())) return SCRIPT_ERR_TAPROOT_WRONG_CONTROL_SIZE;

    const uint8_t leaf_version{static_cast<uint8_t>(control[0] & TAPROOT_LEAF_MASK)};
    // The mask clears just the low bit, so a first byte of 0xc1 gives version 0xc0 and a parity of
    // true.
    const bool parity{control[0] != leaf_version};
    const XOnlyPubKey internal_key{control.subspan(1, XOnlyPubKey::SIZE)};
    m_execdata.m_tapleaf_hash = ComputeTapleafHash(leaf_version, script_bytes);
    // The output key must commit to this script before its version is considered, so that even a
    // leaf of unknown version has to belong to the output.
    if (!output_key.CheckTapTweak(internal_key, ComputeTaprootMerkleRoot(control, m_execdata.m_tapleaf_hash), parity)) {
        return SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH;
    }
    m_execdata.m_tapleaf_hash_init = true;

    if (leaf_version != TAPROOT_LEAF_TAPSCRIPT) {
        return Upgradable(SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION,
                          SCRIPT_ERR_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION);
    }
    const CScript script{ToScript(script_bytes)};
    // This comes before the limits on the number and size of the items, because an OP_SUCCESSx
    // opcode overrides those as well.
    if (const auto verdict{DecideTapscriptWithoutRunning(script)}) return *verdict;
    if (items.size() > MAX_STACK_SIZE) return SCRIPT_ERR_STACK_SIZE;

    // The budget grows with the whole witness, including the annex, script and control block, and
    // not just with `items`. CheckTapscriptSignature draws on it and asserts the flag set below.
    m_execdata.m_validation_weight_left = static_cast<int64_t>(GetSerializeSize(m_witness)) + VALIDATION_WEIGHT_OFFSET;
    m_execdata.m_validation_weight_left_init = true;
    return ExecuteWitnessScript(items, script, SigVersion::TAPSCRIPT);
}

/// An OP_SUCCESSx opcode overrides every other rule, even that the rest of the script must parse.
std::optional<ScriptError_t> SpendVerifier::DecideTapscriptWithoutRunning(const CScript& script) const
{
    OpcodeType opcode;
    for (auto pc{script.begin()}; pc < script.end();) {
        // GetOp steps over pushed data, so a byte inside a push is not mistaken for an opcode. A
        // script that breaks off before any OP_SUCCESSx is invalid, while one that breaks off
        // after it is not read that far.
        if (!script.GetOp(pc, opcode)) return SCRIPT_ERR_BAD_OPCODE;
        if (IsOpSuccess(opcode)) {
            return Upgradable(SCRIPT_VERIFY_DISCOURAGE_OP_SUCCESS, SCRIPT_ERR_DISCOURAGE_OP_SUCCESS);
        }
    }
    return std::nullopt;
}

ScriptError_t SpendVerifier::ExecuteWitnessScript(WitnessItems items, const CScript& script, SigVersion sigversion)
{
    // The limit is for the script's inputs. The script itself was taken off the witness earlier
    // and may be larger.
    for (const StackElement& item : items) {
        if (item.size() > MAX_SCRIPT_ELEMENT_SIZE) return SCRIPT_ERR_PUSH_SIZE;
    }
    ScriptStack stack(items.begin(), items.end());
    ScriptError_t error;
    if (!EvalScript(stack, script, m_flags, m_checker, sigversion, m_execdata, &error)) return error;
    // Witness scripts must leave exactly one element whether or not SCRIPT_VERIFY_CLEANSTACK is
    // set.
    if (stack.size() != 1) return SCRIPT_ERR_CLEANSTACK;
    return EndsInTrue(stack) ? SCRIPT_ERR_OK : SCRIPT_ERR_EVAL_FALSE;
}

size_t WitnessSigOps(const WitnessProgram& program, const CScriptWitness& witness)
{
    // Taproot spends add nothing here; tapscript limits its signature checks by the weight budget
    // instead.
    if (program.version != 0) return 0;
    if (program.bytes.size() == WITNESS_V0_KEYHASH_SIZE) return 1;
    if (program.bytes.size() != WITNESS_V0_SCRIPTHASH_SIZE || witness.stack.empty()) return 0;
    // Accurate counting takes the number of keys from the opcode before a multisig check, so a
    // 2-of-3 counts as 3.
    return ToScript(witness.stack.back()).GetSigOpCount(/*accurate=*/true);
}

CScript LastPushAsScript(const CScript& push_only)
{
    StackElement data;
    OpcodeType opcode;
    for (auto pc{push_only.begin()}; pc < push_only.end();) {
        // The last push read is the one that stays in `data`. The caller must pass a push-only
        // script, or the assertion may fail; an empty one gives an empty result.
        Assert(push_only.GetOp(pc, opcode, data));
    }
    return ToScript(data);
}

} // namespace

bool VerifyScript(const CScript& script_sig, const CScript& script_pubkey, const CScriptWitness* witness,
                  ScriptVerifyFlags flags, const BaseSignatureChecker& checker, ScriptError_t* error)
{
    // A null `witness` is treated as an empty one. This must be declared before the verifier,
    // which keeps a reference to it.
    const ScriptStack no_witness;
    SpendVerifier verifier{script_sig, witness ? witness->stack : no_witness, flags, checker};
    return ReportScriptResult(verifier.Verify(script_pubkey), error);
}

size_t CountWitnessSigOps(const CScript& script_sig, const CScript& script_pubkey, const CScriptWitness& witness,
                          ScriptVerifyFlags flags)
{
    if ((flags & SCRIPT_VERIFY_WITNESS) == 0) return 0;
    Assert((flags & SCRIPT_VERIFY_P2SH) != 0);

    // Nothing is run here, so the redeem script is read straight from the scriptSig. If that holds
    // more than pushes, the output script is parsed instead; being a pay-to-script-hash script, it
    // is no witness program, and the count is 0.
    const bool wrapped{script_pubkey.IsPayToScriptHash() && script_sig.IsPushOnly()};
    const auto program{wrapped ? ParseWitnessProgram(LastPushAsScript(script_sig))
                               : ParseWitnessProgram(script_pubkey)};
    return program ? WitnessSigOps(*program, witness) : 0;
}
