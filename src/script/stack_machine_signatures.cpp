/*
 * Carries out the signature opcodes of a script: it finds keys and signatures by their depth in
 * the stack, has them checked, and replaces them with one number. Two kinds of failure stay apart
 * throughout: a returned error fails the opcode, whereas a false `success` lets the script go on
 * with a zero. ECDSA checks first cut the signatures out of the signed code and then go through
 * CheckECDSA. Tapscript checks go through CheckTapscriptSignature, which draws on a weight budget
 * in m_execdata that successive checks share.
 */
#include "script/stack_machine.h"

#include "keys/pubkey.h"
#include "script/interpreter.h"
#include "script/signature_encoding.h"
#include "util/check.h"

ScriptError_t StackMachine::CheckSig()
{
    bool success{false};
    const ScriptError_t error{IsTapscript() ? CheckTapscriptSignature(Top(2), Top(1), success)
                                            : CheckSingleECDSA(Top(2), Top(1), success)};
    if (error) return error;
    ReplaceByNumber(2, success);
    return SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::CheckSigAdd()
{
    if (!IsTapscript()) return SCRIPT_ERR_BAD_OPCODE;
    if (m_stack.size() < 3) return SCRIPT_ERR_INVALID_STACK_OPERATION;
    const int64_t count{Number(2)};
    bool success{false};
    if (const ScriptError_t error{CheckTapscriptSignature(Top(3), Top(1), success)}) return error;
    // The signature, the count and the key become one number: a count of 2 stays 2 for an empty
    // signature and becomes 3 for an accepted one.
    ReplaceByNumber(3, count + success);
    return SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::CheckMultisig()
{
    if (IsTapscript()) return SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG;
    MultisigOperands operands;
    if (const ScriptError_t error{ReadMultisigOperands(operands)}) return error;
    bool success{false};
    if (const ScriptError_t error{MatchMultisig(operands, success)}) return error;

    // This has to run before ReplaceByNumber, while the signatures are still on the stack. After a
    // failed match every signature must be empty, including those that were not tried.
    if (!success && HasFlag(SCRIPT_VERIFY_NULLFAIL)) {
        for (size_t i{0}; i < operands.sig_count; ++i) {
            if (!Top(operands.LastSig() + i).empty()) return SCRIPT_ERR_SIG_NULLFAIL;
        }
    }
    // The opcode consumes one element more than it uses, and consensus depends on that.
    if (HasFlag(SCRIPT_VERIFY_NULLDUMMY) && !Top(operands.Dummy()).empty()) return SCRIPT_ERR_SIG_NULLDUMMY;
    ReplaceByNumber(operands.Dummy(), success);
    return SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::ReadMultisigOperands(MultisigOperands& operands)
{
    if (m_stack.empty()) return SCRIPT_ERR_INVALID_STACK_OPERATION;
    const int64_t key_count{Number(1)};
    if (key_count < 0 || key_count > MAX_PUBKEYS_PER_MULTISIG) return SCRIPT_ERR_PUBKEY_COUNT;
    // Keys count against the opcode limit by their number, whether or not they are tried later.
    // The range check above comes first, so the cast cannot turn a negative count into a huge one.
    m_op_count += static_cast<unsigned int>(key_count);
    if (m_op_count > MAX_OPS_PER_SCRIPT) return SCRIPT_ERR_OP_COUNT;
    operands.key_count = static_cast<size_t>(key_count);

    // Depths for 2-of-3, counted from the top: key count at 1, keys at 2 to 4, signature count at
    // 5, signatures at 6 and 7, the extra element at 8. The stack size is tested before anything
    // at the new depth is read.
    const size_t sig_count_depth{MultisigOperands::LAST_KEY + operands.key_count};
    if (m_stack.size() < sig_count_depth) return SCRIPT_ERR_INVALID_STACK_OPERATION;
    const int64_t sig_count{Number(sig_count_depth)};
    if (sig_count < 0 || sig_count > key_count) return SCRIPT_ERR_SIG_COUNT;
    operands.sig_count = static_cast<size_t>(sig_count);

    return m_stack.size() < operands.Dummy() ? SCRIPT_ERR_INVALID_STACK_OPERATION : SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::MatchMultisig(const MultisigOperands& operands, bool& success) const
{
    CScript script_code(m_script_code_begin, m_script.end());
    // All signatures are removed before the first check, so every pair is checked against the same
    // code.
    for (size_t i{0}; i < operands.sig_count; ++i) {
        if (const ScriptError_t error{RemoveFromScriptCode(script_code, Top(operands.LastSig() + i))}) return error;
    }

    // Only the pairs that are tried have their encodings checked, so the order and the early end are consensus.
    size_t matched{0};
    for (size_t tried{0}; matched < operands.sig_count; ++tried) {
        // A key that has been tried is not tried again, so signatures must come in the order of
        // their keys. With 2 signatures and 3 keys, two misses leave 1 key for 2 signatures and
        // the loop ends. The test also keeps `tried` below the key count. If no signatures are
        // required, the loop does not run and the check succeeds.
        if (operands.sig_count - matched > operands.key_count - tried) break;
        const StackElement& sig{Top(operands.LastSig() + matched)};
        const StackElement& pubkey{Top(MultisigOperands::LAST_KEY + tried)};
        bool valid{false};
        if (const ScriptError_t error{CheckECDSA(sig, pubkey, script_code, valid)}) return error;
        matched += valid;
    }
    success = matched == operands.sig_count;
    return SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::CheckSingleECDSA(const StackElement& sig, const StackElement& pubkey, bool& success) const
{
    CScript script_code(m_script_code_begin, m_script.end());
    if (const ScriptError_t error{RemoveFromScriptCode(script_code, sig)}) return error;
    if (const ScriptError_t error{CheckECDSA(sig, pubkey, script_code, success)}) return error;
    if (!success && HasFlag(SCRIPT_VERIFY_NULLFAIL) && !sig.empty()) return SCRIPT_ERR_SIG_NULLFAIL;
    return SCRIPT_ERR_OK;
}

/// A legacy signature cannot cover itself, so it is cut out of the code that it signs.
ScriptError_t StackMachine::RemoveFromScriptCode(CScript& script_code, const StackElement& sig) const
{
    if (m_sigversion != SigVersion::BASE) return SCRIPT_ERR_OK;
    // The search is for the signature as a script push, not for its bare bytes.
    const bool found{FindAndDelete(script_code, CScript{} << sig) > 0};
    return found && HasFlag(SCRIPT_VERIFY_CONST_SCRIPTCODE) ? SCRIPT_ERR_SIG_FINDANDDELETE : SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::CheckECDSA(const StackElement& sig, const StackElement& pubkey, const CScript& script_code,
                                       bool& success) const
{
    // Starts as an error, so that a helper that failed without setting it could not pass for
    // success.
    ScriptError_t error{SCRIPT_ERR_UNKNOWN_ERROR};
    if (!CheckSignatureEncoding(sig, m_flags, &error)) return error;
    if (!CheckPubKeyEncoding(pubkey, m_flags, m_sigversion, &error)) return error;
    success = m_checker.CheckECDSASignature(sig, pubkey, script_code, m_sigversion);
    return SCRIPT_ERR_OK;
}

/// An empty signature is the only way to fail the check and go on; any other must be valid.
ScriptError_t StackMachine::CheckTapscriptSignature(const StackElement& sig, const StackElement& pubkey, bool& success)
{
    success = !sig.empty();
    if (success) {
        Assert(m_execdata.m_validation_weight_left_init);
        // Every non-empty signature is charged before its key is looked at, so keys of unknown
        // size cost as much as known ones. A budget of exactly zero still passes.
        m_execdata.m_validation_weight_left -= VALIDATION_WEIGHT_PER_SIGOP_PASSED;
        if (m_execdata.m_validation_weight_left < 0) return SCRIPT_ERR_TAPSCRIPT_VALIDATION_WEIGHT;
    }
    // An empty key is an error even beside an empty signature.
    if (pubkey.empty()) return SCRIPT_ERR_TAPSCRIPT_EMPTY_PUBKEY;

    // Keys of other sizes are kept for upgrades, and until then accept any signature.
    if (pubkey.size() != XOnlyPubKey::SIZE) {
        return HasFlag(SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_PUBKEYTYPE) ? SCRIPT_ERR_DISCOURAGE_UPGRADABLE_PUBKEYTYPE
                                                                       : SCRIPT_ERR_OK;
    }
    ScriptError_t error{SCRIPT_ERR_UNKNOWN_ERROR};
    if (success && !m_checker.CheckSchnorrSignature(sig, pubkey, m_sigversion, m_execdata, &error)) return error;
    return SCRIPT_ERR_OK;
}
