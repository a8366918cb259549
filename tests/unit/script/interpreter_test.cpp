/*
 * Runs the script interpreter against tables of small scripts, written as text and assembled by
 * Asm, and compares the stack or the error code that comes out. A stub checker replaces real
 * cryptography: a signature matches a key when one chosen byte agrees, so a case can pick which
 * pairs succeed. Most cases become a Spend, the input script, output script and witness that
 * VerifyScript takes together, while opcode results come straight from EvalScript. The checker
 * also records what it was last asked to verify, which lets tests inspect the signed script code
 * and the taproot execution data.
 */
#include "script/interpreter.h"

#include "keys/destination.h"
#include "script/taproot_builder.h"
#include "unit/script/script_builders.h"

#include <gtest/gtest.h>

namespace {

/// Accepts an ECDSA signature whose R starts with the key's second byte, a Schnorr signature that starts with the
/// key's first, and locks up to 100 or of five bytes.
class PairingChecker final : public BaseSignatureChecker
{
public:
    // In a DER signature the bytes before R are 30, total length, 02 and R's length, so R starts
    // at index 4. For SIG1 that byte is 01, and KEY1 holds 01 right after its 02 prefix, so the
    // two pair up; SIG1 with KEY2 compares 01 to 02 and fails. The size tests keep both indexes in
    // range for short signatures and keys.
    bool CheckECDSASignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey, const CScript& script_code,
                             SigVersion) const override
    {
        seen_script_code = script_code;
        return sig.size() > 4 && pubkey.size() > 1 && sig[4] == pubkey[1];
    }
    // Both spans must hold at least one byte, since index 0 is read directly. The execution data
    // is recorded before the comparison, so it can be inspected after a mismatch too. A matching
    // pair leaves the error untouched; the right-hand side runs only on a mismatch.
    bool CheckSchnorrSignature(std::span<const uint8_t> sig, std::span<const uint8_t> pubkey, SigVersion,
                               ScriptExecutionData& execdata, ScriptError_t* error) const override
    {
        seen_execdata = execdata;
        return sig[0] == pubkey[0] || ReportScriptResult(SCRIPT_ERR_SCHNORR_SIG, error);
    }
    // The second range lets a lock such as 4294967295, which needs five bytes as a script number,
    // reach the checker and pass, while 101 is refused.
    bool CheckLockTime(const CScriptNum& lock) const override { return lock <= 100 || lock > 0x7fffffff; }
    bool CheckSequence(const CScriptNum& lock) const override { return lock <= 100; }

    // The check methods are const and Verify takes the checker by const reference, so these must
    // be mutable to be written. Each check overwrites them, which means a test sees the arguments
    // of the last check only.
    mutable CScript seen_script_code;
    mutable ScriptExecutionData seen_execdata;
};

// The signatures differ only in R's single byte: 01, 02 or 03. The spaces at both ends matter,
// because these strings are joined directly to other words and would otherwise fuse with their
// neighbours.
const std::string SIG1{" #300602010102010101 "};
const std::string SIG2{" #300602010202010101 "};
const std::string SIG3{" #300602010302010101 "};
// The byte 21 is a direct push of 33 bytes: the prefix 02 followed by 32 equal bytes, the first of
// which is what the checker compares.
const std::string KEY1{" =2102 =01*32 "};
const std::string KEY2{" =2102 =02*32 "};
const std::string KEY3{" =2102 =03*32 "};
// A 32-byte key of 07 bytes. The one-byte signature pushed by "7" pairs with it, and "8" does not.
const std::string XONLY{" #07*32 "};

/// How the script of a case is spent.
enum class Form { BARE, P2WSH, TAPSCRIPT };
using enum Form;

// With only a script given, a case expects success for a bare output under no flags. The arguments
// are the witness elements below the script, so they take effect only for P2WSH and TAPSCRIPT.
struct Case {
    std::string script;
    ScriptError_t expected{SCRIPT_ERR_OK};
    ScriptVerifyFlags flags{SCRIPT_VERIFY_NONE};
    Form form{BARE};
    ScriptStack arguments{};
};

// Without the witness flag a witness output is just two pushes that leave a true value on top, so
// it would pass without its script ever running. ExpectResults therefore adds these flags to every
// case that is not bare.
constexpr ScriptVerifyFlags WITNESS_RULES{SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_TAPROOT};

struct Spend {
    CScript script_sig;
    CScript script_pubkey;
    CScriptWitness witness{};

    // Besides returning the error, checks that the boolean result agrees with it, so a success
    // that reports an error fails the test, as does the reverse. Pass a named checker to read its
    // recorded fields afterwards; the default one is a temporary that is gone once the call's full
    // expression ends.
    ScriptError_t Verify(ScriptVerifyFlags flags, const PairingChecker& checker = {}) const
    {
        ScriptError_t error;
        const bool valid{VerifyScript(script_sig, script_pubkey, &witness, flags, checker, &error)};
        EXPECT_EQ(valid, error == SCRIPT_ERR_OK);
        return error;
    }

    // Turns the current output script into the redeem script: its bytes are pushed at the end of
    // the input script, and the new output commits to their hash. The push has to come last
    // because P2SH takes the top stack element as the redeem script. The witness is carried over,
    // so a witness program can be nested this way.
    Spend InP2sh() const
    {
        return {CScript{script_sig} << ToByteVector(script_pubkey), GetScriptForDestination(ScriptHash{script_pubkey}),
                witness};
    }
};

Spend WitnessScriptSpend(const CScript& script, ScriptStack stack = {})
{
    // The witness script must be the last element; whatever stands below it becomes the initial
    // stack.
    stack.push_back(ToByteVector(script));
    return {{}, GetScriptForDestination(WitnessV0ScriptHash{script}), {stack}};
}

// Builds a script path spend of a tree with a single leaf. At depth 0 the leaf hash is itself the
// root, so the control block has no path and is 33 bytes long: one byte for leaf version and
// parity, then the 32-byte internal key. The witness order is fixed: arguments, script, control
// block. A version other than the default yields a leaf that tapscript rules do not cover.
Spend LeafSpend(const CScript& script, ScriptStack stack = {}, int version = TAPROOT_LEAF_TAPSCRIPT)
{
    const XOnlyPubKey generator{RepeatedBytes("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")};
    TaprootBuilder builder;
    builder.Add(0, script, version).Finalize(generator);
    stack.push_back(ToByteVector(script));
    // One leaf was added, so the first entry of the map and the first control block in its set
    // belong to that leaf.
    stack.push_back(*builder.GetSpendData().scripts.begin()->second.begin());
    return {{}, GetScriptForDestination(builder.GetOutput()), {stack}};
}

// Bare cases run under exactly the flags they name, so a rule that is not switched on is not
// tested by them. The script text is streamed into the failure message because all cases share
// this one assertion.
void ExpectResults(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        const CScript script{Asm(c.script)};
        Spend spend{{}, script};
        if (c.form == P2WSH) spend = WitnessScriptSpend(script, c.arguments);
        if (c.form == TAPSCRIPT) spend = LeafSpend(script, c.arguments);
        EXPECT_EQ(spend.Verify(c.form == BARE ? c.flags : c.flags | WITNESS_RULES), c.expected) << c.script;
    }
}

// Returns the whole final stack, bottom element first. It calls EvalScript directly, so neither
// the rule that the top must be true nor the clean stack rule applies, and a script may leave
// nothing or a false value.
ScriptStack Evaluate(const std::string& script)
{
    ScriptStack stack;
    EXPECT_TRUE(EvalScript(stack, Asm(script), SCRIPT_VERIFY_NONE, PairingChecker{}, SigVersion::BASE)) << script;
    return stack;
}

// The expected result is a script as well, so stacks are compared byte for byte. This pins number
// encoding: 128 is #8000, since a lone 80 would carry the sign bit, and the sum of 2147483647 with
// itself is 4294967294, or #feffffff00, five bytes although operands may have four. The multisig
// rows show that signatures must follow the order of the keys and that one key cannot serve two
// signatures.
TEST(InterpreterTest, OpcodesComputeTheirResultsAndNeedAllTheirOperands)
{
    // List exactly the operands an opcode needs, with no spare one at the bottom, since the loop
    // also removes the lowest and expects a failure.
    const struct {
        std::string operands, opcode, result;
    } cases[]{
        {"1", "VERIFY", ""},
        {"1", "DROP", ""},
        {"1 2", "2DROP", ""},
        {"1", "DUP", "1 1"},
        {"1 2", "2DUP", "1 2 1 2"},
        {"1 2 3", "3DUP", "1 2 3 1 2 3"},
        {"1 2", "OVER", "1 2 1"},
        {"1 2 3 4", "2OVER", "1 2 3 4 1 2"},
        {"1 2 3", "ROT", "2 3 1"},
        {"1 2 3 4 5 6", "2ROT", "3 4 5 6 1 2"},
        {"1 2", "SWAP", "2 1"},
        {"1 2 3 4", "2SWAP", "3 4 1 2"},
        {"1 2", "NIP", "2"},
        {"1 2", "TUCK", "2 1 2"},
        {"3", "IFDUP", "3 3"},
        {"#80", "IFDUP", "#80"},
        {"7 8 9 2", "PICK", "7 8 9 7"},
        {"7 8 9 2", "ROLL", "8 9 7"},
        {"7 0", "ROLL", "7"},
        {"1", "TOALTSTACK 2 FROMALTSTACK DEPTH", "2 1 2"},
        {"#aa*128", "SIZE NIP", "#8000"},
        {"1 1", "EQUAL", "1"},
        {"1 #0100", "EQUAL", "0"},
        {"1 1", "EQUALVERIFY", ""},
        {"-1", "1ADD", "0"},
        {"0", "1SUB", "#81"},
        {"128", "NEGATE", "#8080"},
        {"-5", "ABS", "5"},
        {"#80", "NOT", "1"},
        {"9", "NOT", "0"},
        {"9", "0NOTEQUAL", "1"},
        {"2147483647 2147483647", "ADD", "#feffffff00"},
        {"2 5", "SUB", "-3"},
        {"2 0", "BOOLAND", "0"},
        {"2 4", "BOOLAND", "1"},
        {"0 2", "BOOLOR", "1"},
        {"0 0", "BOOLOR", "0"},
        {"1 #0100", "NUMEQUAL", "1"},
        {"1 #0100", "NUMEQUALVERIFY", ""},
        {"1 2", "NUMNOTEQUAL", "1"},
        {"1 2", "LESSTHAN", "1"},
        {"2 2", "LESSTHAN", "0"},
        {"3 2", "GREATERTHAN", "1"},
        {"2 2", "GREATERTHAN", "0"},
        {"2 2", "LESSTHANOREQUAL", "1"},
        {"3 2", "LESSTHANOREQUAL", "0"},
        {"2 2", "GREATERTHANOREQUAL", "1"},
        {"1 2", "GREATERTHANOREQUAL", "0"},
        {"-4 2", "MIN", "-4"},
        {"-4 16", "MAX", "#10"},
        {"2 2 4", "WITHIN", "1"},
        {"4 2 4", "WITHIN", "0"},
        {"1 2 4", "WITHIN", "0"},
        {"#616263", "RIPEMD160", "#8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        {"#616263", "SHA1", "#a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"#616263", "SHA256", "#ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"0", "HASH160", "#b472a266d0bd89c13706a4132ccfb16f7c3b9fcb"},
        {"0", "HASH256", "#5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"},
        {"1", "IF 2 ELSE 3 ELSE 4 ENDIF", "2 4"},
        {"1", "NOTIF 2 ELSE 3 ENDIF", "3"},
        {"0", "IF IF 2 ELSE 3 ENDIF ELSE 4 ENDIF", "4"},
        {"0 1", "IF IF 2 ELSE 3 ENDIF ELSE 4 ENDIF", "3"},
        {SIG1 + KEY1, "CHECKSIG", "1"},
        {SIG1 + KEY2, "CHECKSIG", "0"},
        {SIG1 + KEY1, "CHECKSIGVERIFY", ""},
        {"5 0 0", "CHECKMULTISIG", "1"},
        {"0" + SIG2 + "1" + KEY1 + KEY2 + "2", "CHECKMULTISIGVERIFY", ""},
        {"0" + SIG1 + SIG3 + "2" + KEY1 + KEY2 + KEY3 + "3", "CHECKMULTISIG", "1"},
        {"0" + SIG3 + SIG1 + "2" + KEY1 + KEY2 + KEY3 + "3", "CHECKMULTISIG", "0"},
        {"0" + SIG1 + SIG1 + "2" + KEY1 + KEY2 + "2", "CHECKMULTISIG", "0"},
    };
    for (const auto& [operands, opcode, result] : cases) {
        EXPECT_EQ(Evaluate(operands + " " + opcode), Evaluate(result)) << operands << " " << opcode;

        ScriptStack too_short{Evaluate(operands)};
        // Removing the bottom element leaves one operand too few. For "7 8 9 2" and PICK, the
        // index 2 asks for a third element below it, but only 8 and 9 remain.
        too_short.erase(too_short.begin());
        ScriptError_t error;
        EvalScript(too_short, Asm(opcode), SCRIPT_VERIFY_NONE, PairingChecker{}, SigVersion::BASE, &error);
        EXPECT_EQ(error, SCRIPT_ERR_INVALID_STACK_OPERATION) << opcode;
    }
}

// Cases come in pairs around a limit where possible. Each key of a multisig counts as an
// operation: 180 NOPs, the opcode and 20 keys make the permitted 201, and one more NOP fails.
// Skipped opcodes count as well, but RESERVED does not, so IF, 199 NOPs and ENDIF still fit. Main
// and alternative stack share the limit of 1000 elements. For script size, "0 IF", 9996 bytes and
// "ENDIF 1" give exactly 10000 bytes.
TEST(InterpreterTest, ScriptsEndWithTheExpectedError)
{
    // An empty dummy, a count of zero signatures, twenty empty keys and their count. It succeeds
    // without checking a signature, so only the operation count decides the result.
    const std::string twenty_keys{"0 0 =00*20 20 CHECKMULTISIG"};
    // A well-formed signature of 41 bytes (hex 29) whose S is 2^255. The leading 00 keeps S
    // positive in DER. That value is above half the order of secp256k1, so it passes the encoding
    // rules and fails only under LOW_S.
    const std::string high_s{" =29 =302602010102210080 =00*31 =01 "};
    // Some results depend on evaluation order. Multisig starts at the last key, so #99 goes
    // unnoticed when KEY2 above it already matches, but is an error when it is the last key
    // itself. In tapscript, CAT makes the script succeed before anything runs, despite the RETURN
    // before it and the truncated push after it. For CHECKSEQUENCEVERIFY, 2147483648 has bit 31
    // set, which disables the lock, so the checker, which would refuse it, is not asked. A
    // tapscript check with an empty signature costs no budget.
    ExpectResults({
        // Truth and control flow
        {"", SCRIPT_ERR_EVAL_FALSE},
        {"#000080", SCRIPT_ERR_EVAL_FALSE},
        {"#8000"},
        {"1 RETURN", SCRIPT_ERR_OP_RETURN},
        {"0 VERIFY 1", SCRIPT_ERR_VERIFY},
        {"1 2 EQUALVERIFY 1", SCRIPT_ERR_EQUALVERIFY},
        {"1 2 NUMEQUALVERIFY 1", SCRIPT_ERR_NUMEQUALVERIFY},
        {"1 FROMALTSTACK", SCRIPT_ERR_INVALID_ALTSTACK_OPERATION},
        {"1 -1 PICK", SCRIPT_ERR_INVALID_STACK_OPERATION},
        {"1 1 IF", SCRIPT_ERR_UNBALANCED_CONDITIONAL},
        {"1 ELSE", SCRIPT_ERR_UNBALANCED_CONDITIONAL},
        {"1 ENDIF", SCRIPT_ERR_UNBALANCED_CONDITIONAL},
        {"0 IF =4c", SCRIPT_ERR_BAD_OPCODE},
        {"2 IF 1 ENDIF", SCRIPT_ERR_OK, SCRIPT_VERIFY_MINIMALIF},
        {"2 IF 1 ENDIF", SCRIPT_ERR_OK, SCRIPT_VERIFY_NONE, P2WSH},
        {"2 IF 1 ENDIF", SCRIPT_ERR_MINIMALIF, SCRIPT_VERIFY_MINIMALIF, P2WSH},
        {"#0100 IF 1 ENDIF", SCRIPT_ERR_TAPSCRIPT_MINIMALIF, SCRIPT_VERIFY_NONE, TAPSCRIPT},

        // Limits
        {"#01*520"},
        {"0 IF #01*521 ENDIF 1", SCRIPT_ERR_PUSH_SIZE},
        {"", SCRIPT_ERR_OK, SCRIPT_VERIFY_NONE, P2WSH, {StackElement(520, 1)}},
        {"", SCRIPT_ERR_PUSH_SIZE, SCRIPT_VERIFY_NONE, P2WSH, {StackElement(521, 1)}},
        {"1 =61*201"},
        {"1 0 IF RESERVED =61*199 ENDIF"},
        {"1 0 IF =61*200 ENDIF", SCRIPT_ERR_OP_COUNT},
        {"1 =61*202", SCRIPT_ERR_OP_COUNT, SCRIPT_VERIFY_NONE, P2WSH},
        {"=61*180 " + twenty_keys},
        {"=61*181 " + twenty_keys, SCRIPT_ERR_OP_COUNT},
        {"1 TOALTSTACK =51*999"},
        {"1 TOALTSTACK =51*1000", SCRIPT_ERR_STACK_SIZE},
        {"=75*999", SCRIPT_ERR_OK, SCRIPT_VERIFY_NONE, TAPSCRIPT, ScriptStack(1000, {1})},
        {"=75*1000", SCRIPT_ERR_STACK_SIZE, SCRIPT_VERIFY_NONE, TAPSCRIPT, ScriptStack(1001, {1})},
        {"0 IF =00*9996 ENDIF 1"},
        {"0 IF =00*9997 ENDIF 1", SCRIPT_ERR_SCRIPT_SIZE},
        {"0 IF =00*9997 ENDIF 1", SCRIPT_ERR_SCRIPT_SIZE, SCRIPT_VERIFY_NONE, P2WSH},
        {"=61*10001 1", SCRIPT_ERR_OK, SCRIPT_VERIFY_NONE, TAPSCRIPT},

        // Numbers and pushes
        {"2147483648 1ADD", SCRIPT_ERR_SCRIPTNUM},
        {"1 2 2147483648 WITHIN NOT", SCRIPT_ERR_SCRIPTNUM},
        {"#05 #00 ADD"},
        {"#05", SCRIPT_ERR_MINIMALDATA, SCRIPT_VERIFY_MINIMALDATA},
        {"0 IF #05 ENDIF 1", SCRIPT_ERR_OK, SCRIPT_VERIFY_MINIMALDATA},
        {"5 #00 ADD", SCRIPT_ERR_SCRIPTNUM, SCRIPT_VERIFY_MINIMALDATA},

        // No-ops and time locks
        {"1 NOP1 NOP4 NOP10"},
        {"1 NOP10", SCRIPT_ERR_DISCOURAGE_UPGRADABLE_NOPS, SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS},
        {"CHECKLOCKTIMEVERIFY CHECKSEQUENCEVERIFY NOP 1", SCRIPT_ERR_OK, SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS},
        {"4294967295 CHECKLOCKTIMEVERIFY", SCRIPT_ERR_OK, SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY},
        {"#010000000001 CHECKLOCKTIMEVERIFY", SCRIPT_ERR_SCRIPTNUM, SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY},
        {"101 CHECKLOCKTIMEVERIFY", SCRIPT_ERR_UNSATISFIED_LOCKTIME, SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY},
        {"-1 CHECKLOCKTIMEVERIFY", SCRIPT_ERR_NEGATIVE_LOCKTIME, SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY},
        {"CHECKLOCKTIMEVERIFY", SCRIPT_ERR_INVALID_STACK_OPERATION, SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY},
        {"100 CHECKSEQUENCEVERIFY 2147483648 CHECKSEQUENCEVERIFY", SCRIPT_ERR_OK, SCRIPT_VERIFY_CHECKSEQUENCEVERIFY},
        {"101 CHECKSEQUENCEVERIFY", SCRIPT_ERR_UNSATISFIED_LOCKTIME, SCRIPT_VERIFY_CHECKSEQUENCEVERIFY},
        {"-1 CHECKSEQUENCEVERIFY", SCRIPT_ERR_NEGATIVE_LOCKTIME, SCRIPT_VERIFY_CHECKSEQUENCEVERIFY},
        {"CHECKSEQUENCEVERIFY", SCRIPT_ERR_INVALID_STACK_OPERATION, SCRIPT_VERIFY_CHECKSEQUENCEVERIFY},

        // ECDSA signatures and keys
        {SIG1 + KEY2 + "CHECKSIGVERIFY 1", SCRIPT_ERR_CHECKSIGVERIFY},
        {SIG1 + KEY2 + "CHECKSIG NOT", SCRIPT_ERR_SIG_NULLFAIL, SCRIPT_VERIFY_NULLFAIL},
        {"0" + KEY2 + "CHECKSIG NOT", SCRIPT_ERR_OK, SCRIPT_VERIFY_NULLFAIL | SCRIPT_VERIFY_STRICTENC},
        {"#310602010102010101" + KEY1 + "CHECKSIG"},
        {"#310602010102010101" + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_DER, SCRIPT_VERIFY_DERSIG},
        {"#30070202000102010101" + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_DER, SCRIPT_VERIFY_STRICTENC},
        {"#300602010102018101" + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_DER, SCRIPT_VERIFY_LOW_S},
        {"#30070201010201010001" + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_DER, SCRIPT_VERIFY_DERSIG},
        {"#300602010102020101" + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_DER, SCRIPT_VERIFY_DERSIG},
        {"#300602020101020001" + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_DER, SCRIPT_VERIFY_DERSIG},
        {"=49 =30460221 =01*33 =0221 =01*33 =01" + KEY1 + "CHECKSIG", SCRIPT_ERR_OK, SCRIPT_VERIFY_DERSIG},
        {"=4a =30470221 =01*33 =0222 =01*34 =01" + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_DER, SCRIPT_VERIFY_DERSIG},
        {high_s + KEY1 + "CHECKSIG", SCRIPT_ERR_OK, SCRIPT_VERIFY_STRICTENC},
        {high_s + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_HIGH_S, SCRIPT_VERIFY_LOW_S},
        {"#300602010102010183" + KEY1 + "CHECKSIG", SCRIPT_ERR_OK, SCRIPT_VERIFY_STRICTENC},
        {"#300602010102010184" + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_HASHTYPE, SCRIPT_VERIFY_STRICTENC},
        {"#300602010102010100" + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_HASHTYPE, SCRIPT_VERIFY_STRICTENC},
        {SIG1 + "=4106 =01*64 CHECKSIG", SCRIPT_ERR_PUBKEYTYPE, SCRIPT_VERIFY_STRICTENC},
        {SIG1 + "=4104 =01*64 CHECKSIG", SCRIPT_ERR_OK, SCRIPT_VERIFY_STRICTENC | SCRIPT_VERIFY_WITNESS_PUBKEYTYPE},
        {SIG1 + "=4104 =01*64 CHECKSIG", SCRIPT_ERR_WITNESS_PUBKEYTYPE, SCRIPT_VERIFY_WITNESS_PUBKEYTYPE, P2WSH},
        {SIG1 + KEY1 + "CHECKSIG", SCRIPT_ERR_SIG_FINDANDDELETE, SCRIPT_VERIFY_CONST_SCRIPTCODE},
        {SIG1 + KEY1 + "CODESEPARATOR CHECKSIG", SCRIPT_ERR_OK, SCRIPT_VERIFY_CONST_SCRIPTCODE, P2WSH},
        {"0 IF CODESEPARATOR ENDIF 1", SCRIPT_ERR_OP_CODESEPARATOR, SCRIPT_VERIFY_CONST_SCRIPTCODE},

        // Multisig
        {"0 0 =00*21 21 CHECKMULTISIG", SCRIPT_ERR_PUBKEY_COUNT},
        {"0 0 -1 CHECKMULTISIG", SCRIPT_ERR_PUBKEY_COUNT},
        {"0 0 0 2 0 1 CHECKMULTISIG", SCRIPT_ERR_SIG_COUNT},
        {"0 -1 0 1 CHECKMULTISIG", SCRIPT_ERR_SIG_COUNT},
        {"0 0 1" + KEY1 + "1 CHECKMULTISIGVERIFY 1", SCRIPT_ERR_CHECKMULTISIGVERIFY},
        {"1" + SIG1 + "1" + KEY1 + "1 CHECKMULTISIG", SCRIPT_ERR_SIG_NULLDUMMY, SCRIPT_VERIFY_NULLDUMMY},
        {"1 0 0 2" + KEY1 + KEY2 + "2 CHECKMULTISIG NOT", SCRIPT_ERR_OK, SCRIPT_VERIFY_NULLFAIL},
        {"0" + SIG1 + "0 2" + KEY1 + KEY2 + "2 CHECKMULTISIG NOT", SCRIPT_ERR_SIG_NULLFAIL, SCRIPT_VERIFY_NULLFAIL},
        {"0" + SIG1 + "1" + KEY1 + "1 CHECKMULTISIG", SCRIPT_ERR_SIG_FINDANDDELETE, SCRIPT_VERIFY_CONST_SCRIPTCODE},
        {"0" + SIG2 + "1 #99" + KEY2 + "2 CHECKMULTISIG", SCRIPT_ERR_OK, SCRIPT_VERIFY_STRICTENC},
        {"0" + SIG1 + "1" + KEY1 + "#99 2 CHECKMULTISIG", SCRIPT_ERR_PUBKEYTYPE, SCRIPT_VERIFY_STRICTENC},
        {"0 0 0 2 #99" + KEY2 + "2 CHECKMULTISIG NOT", SCRIPT_ERR_OK, SCRIPT_VERIFY_STRICTENC},

        // Witness scripts and tapscript
        {"1 1", SCRIPT_ERR_CLEANSTACK, SCRIPT_VERIFY_NONE, P2WSH},
        {"0", SCRIPT_ERR_EVAL_FALSE, SCRIPT_VERIFY_NONE, P2WSH},
        {"0 0" + XONLY + "CHECKSIGADD", SCRIPT_ERR_BAD_OPCODE, SCRIPT_VERIFY_NONE, P2WSH},
        {"0 7 5" + XONLY + "CHECKSIGADD" + XONLY + "CHECKSIGADD 6 EQUAL", SCRIPT_ERR_OK, SCRIPT_VERIFY_NONE, TAPSCRIPT},
        {"5" + XONLY + "CHECKSIGADD", SCRIPT_ERR_INVALID_STACK_OPERATION, SCRIPT_VERIFY_NONE, TAPSCRIPT},
        {"8" + XONLY + "CHECKSIG NOT", SCRIPT_ERR_SCHNORR_SIG, SCRIPT_VERIFY_NONE, TAPSCRIPT},
        {"0 0 CHECKSIG NOT", SCRIPT_ERR_TAPSCRIPT_EMPTY_PUBKEY, SCRIPT_VERIFY_NONE, TAPSCRIPT},
        {"8" + KEY1 + "CHECKSIG", SCRIPT_ERR_OK, SCRIPT_VERIFY_NONE, TAPSCRIPT},
        {"8" + KEY1 + "CHECKSIG", SCRIPT_ERR_DISCOURAGE_UPGRADABLE_PUBKEYTYPE, STANDARD_VERIFY_FLAG_SET, TAPSCRIPT},
        {"0 0 0 CHECKMULTISIG", SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG, SCRIPT_VERIFY_NONE, TAPSCRIPT},
        {"RETURN CAT =4c", SCRIPT_ERR_OK, SCRIPT_VERIFY_NONE, TAPSCRIPT, ScriptStack(2000, StackElement(521))},
        {"RETURN =4d50", SCRIPT_ERR_BAD_OPCODE, SCRIPT_VERIFY_NONE, TAPSCRIPT},
        {"1 RESERVED", SCRIPT_ERR_DISCOURAGE_OP_SUCCESS, STANDARD_VERIFY_FLAG_SET, TAPSCRIPT},

        // The budget is 50 + 1 + (1 + script) + 34: a script of 64 bytes pays for three signatures, one of 63 does not.
        {"=61*54 =5151ad*3 1", SCRIPT_ERR_OK, SCRIPT_VERIFY_NONE, TAPSCRIPT},
        {"=61*53 =5151ad*3 1", SCRIPT_ERR_TAPSCRIPT_VALIDATION_WEIGHT, SCRIPT_VERIFY_NONE, TAPSCRIPT},
        {"=0051ac75*50 1", SCRIPT_ERR_OK, SCRIPT_VERIFY_NONE, TAPSCRIPT},
    });
}

// Placing the opcode in a branch that is not taken separates three kinds: disabled opcodes fail
// even there, VERIF and VERNOTIF fail there as bad opcodes, and the remaining undefined ones fail
// only when executed. Opcodes with a meaning in a bare script match no branch and are passed over.
TEST(InterpreterTest, UndefinedOpcodesFailWhenRunAndDisabledOnesEverywhere)
{
    const StackElement disabled{RepeatedBytes("7e7f8081838485868d8e9596979899")};
    // Codes below OP_1NEGATE are pushes and would swallow the bytes after them. The counter is an
    // int because an eight-bit one would wrap after 0xff and the loop would not end.
    for (int code{OP_1NEGATE}; code <= 0xff; ++code) {
        const std::string word{" =" + HexStr(StackElement(1, code))};
        if (std::ranges::count(disabled, code)) {
            ExpectResults({{"0 IF" + word + " ENDIF 1", SCRIPT_ERR_DISABLED_OPCODE}});
        } else if (code == OP_VERIF || code == OP_VERNOTIF) {
            ExpectResults({{"0 IF" + word + " ENDIF 1", SCRIPT_ERR_BAD_OPCODE}});
        } else if (code == OP_RESERVED || code == OP_VER || code == OP_RESERVED1 || code == OP_RESERVED2 ||
                   code > OP_NOP10) {
            // The three ones provide operands and a true top, so the expected error can come only
            // from the opcode itself.
            ExpectResults({{"0 IF" + word + " ENDIF 1"}, {"1 1 1" + word, SCRIPT_ERR_BAD_OPCODE}});
        }
    }
}

// The function compares at operation boundaries and goes on after each deletion without
// rescanning. "#0102" is the bytes 02 01 02, so the pattern 01 02 lies inside a push and stays. In
// "0 0 1 1" the middle pair is removed and the "0 1" that forms from the outer ones is kept,
// giving a count of 1. After a deletion the next byte is read as an opcode: removing the leading
// 03 turns 02 ff 03 into a push of two bytes. A truncated push at the end is kept unless the
// pattern matches it.
TEST(InterpreterTest, FindAndDeleteMatchesOnlyWhereAnOperationStarts)
{
    const struct {
        std::string script, pattern, rest;
        int count;
    } cases[]{
        {"1 2", "", "1 2", 0},
        {"3 1 3 3 4 3", "3", "1 4", 4},
        {"#0102", "=0102", "#0102", 0},
        {"0 0 1 1", "0 1", "0 1", 1},
        {"=0302ff03 =0302ff03", "=03", "=02ff03 =02ff03", 2},
        {"0 =03feed", "0", "=03feed", 1},
        {"0 =03feed", "=03feed", "0", 1},
    };
    for (const auto& [text, pattern, rest, count] : cases) {
        CScript script{Asm(text)};
        EXPECT_EQ(FindAndDelete(script, Asm(pattern)), count) << text;
        EXPECT_EQ(HexStr(script), HexStr(Asm(rest))) << text;
    }
}

TEST(InterpreterTest, PoppingAnEmptyStackThrows)
{
    ScriptStack stack{{1}, {2}};
    popstack(stack);
    EXPECT_EQ(stack, ScriptStack{{1}});
    popstack(stack);
    // The exception is caught by hand so that its text can be compared too; the line after the
    // call is reached only if nothing was thrown.
    try {
        popstack(stack);
        ADD_FAILURE() << "an empty stack was popped";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "popstack(): stack empty");
    }
}

// Two rules are checked with one script. The signed code starts after the last separator that was
// executed, so the one inside the untaken IF stays part of it. A bare script also has the
// signature itself deleted from that code, leaving the tail, whereas a version 0 witness script
// keeps it.
TEST(InterpreterTest, SignaturesCoverTheCodeAfterTheLastExecutedSeparator)
{
    const std::string tail{"0 IF CODESEPARATOR ENDIF" + KEY1 + "CHECKSIG"};
    const CScript script{Asm("NOP CODESEPARATOR" + SIG1 + tail)};
    const PairingChecker checker;
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ((Spend{{}, script}.Verify(SCRIPT_VERIFY_NONE, checker)), SCRIPT_ERR_OK);
    EXPECT_EQ(checker.seen_script_code, Asm(tail));
    EXPECT_EQ(WitnessScriptSpend(script).Verify(WITNESS_RULES, checker), SCRIPT_ERR_OK);
    EXPECT_EQ(checker.seen_script_code, Asm(SIG1 + tail));

    // Tapscript records the separator's position as an index of operations, counting skipped ones.
    // The six here occupy 0 to 5, so a separator appended after them is at 6. The value 0xffffffff
    // means that none was executed.
    const std::string skipped{"7" + XONLY + "0 IF CODESEPARATOR ENDIF"};
    EXPECT_EQ(LeafSpend(Asm(skipped + " CHECKSIG")).Verify(WITNESS_RULES, checker), SCRIPT_ERR_OK);
    EXPECT_EQ(checker.seen_execdata.m_codeseparator_pos, 0xffffffff);
    EXPECT_EQ(LeafSpend(Asm(skipped + " CODESEPARATOR CHECKSIG")).Verify(WITNESS_RULES, checker), SCRIPT_ERR_OK);
    EXPECT_EQ(checker.seen_execdata.m_codeseparator_pos, 6U);
}

TEST(InterpreterTest, OutputFormsAreSpentOnlyInTheirOwnWay)
{
    const Spend wsh{WitnessScriptSpend(Asm("1"))};
    const Spend anchor{{}, Asm("1 #4e73")};
    const Spend taproot{{}, Asm("1" + XONLY)};
    // Takes the spend by value, so the shared fixtures stay unchanged for the other cases.
    const auto with_witness{[](Spend spend, ScriptStack stack) {
        spend.witness.stack = std::move(stack);
        return spend;
    }};
    // Resizes the control block, cutting it off or filling it with zeros, then flips bits in its
    // first byte. A valid size is 33 + 32 * n for n up to 128: 32 and 64 do not fit, 4161 would
    // need n = 129, and 4129 is the largest accepted, failing later because the padded path gives
    // another root. Flipping bit 0 changes the parity of the output key.
    const auto with_control{[](size_t size, uint8_t flip = 0) {
        Spend spend{LeafSpend(Asm("1"))};
        spend.witness.stack.back().resize(size);
        spend.witness.stack.back()[0] ^= flip;
        return spend;
    }};
    Spend padded_push{wsh.InP2sh()};
    // The input script is one direct push of the 34-byte witness program. With OP_PUSHDATA1 in
    // front, its old opcode 22 becomes the length byte, so the same data is pushed by different
    // bytes, and a nested witness program permits only the shortest form.
    padded_push.script_sig.insert(padded_push.script_sig.begin(), OP_PUSHDATA1);

    // Several rows differ only in the flags or in the wrapping. Input and output script are
    // evaluated separately, so an IF cannot be closed across them. Taproot and the anchor get
    // their special treatment only as native outputs, not inside P2SH. A lone witness element that
    // begins with the annex tag is taken as the signature, since an annex needs another element
    // before it.
    const struct {
        Spend spend;
        ScriptVerifyFlags flags;
        ScriptError_t expected;
    } cases[]{
        {{Asm("1 IF"), Asm("1 ENDIF")}, SCRIPT_VERIFY_NONE, SCRIPT_ERR_UNBALANCED_CONDITIONAL},
        {{Asm("1 NOP"), {}}, STANDARD_VERIFY_FLAG_SET, SCRIPT_ERR_OK},
        {{Asm("1 NOP"), {}}, SCRIPT_VERIFY_SIGPUSHONLY, SCRIPT_ERR_SIG_PUSHONLY},
        {{Asm("1"), Asm("1")}, STANDARD_VERIFY_FLAG_SET, SCRIPT_ERR_CLEANSTACK},
        {Spend{{}, Asm("0")}.InP2sh(), SCRIPT_VERIFY_NONE, SCRIPT_ERR_OK},
        {Spend{{}, Asm("0")}.InP2sh(), SCRIPT_VERIFY_P2SH, SCRIPT_ERR_EVAL_FALSE},
        {Spend{Asm("NOP"), Asm("1")}.InP2sh(), SCRIPT_VERIFY_P2SH, SCRIPT_ERR_SIG_PUSHONLY},
        {Spend{Asm("1"), Asm("1")}.InP2sh(), STANDARD_VERIFY_FLAG_SET, SCRIPT_ERR_CLEANSTACK},
        {{{}, Asm("1"), {{{1}}}}, WITNESS_RULES, SCRIPT_ERR_WITNESS_UNEXPECTED},

        {wsh.InP2sh(), STANDARD_VERIFY_FLAG_SET, SCRIPT_ERR_OK},
        {padded_push, WITNESS_RULES, SCRIPT_ERR_WITNESS_MALLEATED_P2SH},
        {{Asm("1"), wsh.script_pubkey, wsh.witness}, WITNESS_RULES, SCRIPT_ERR_WITNESS_MALLEATED},
        {with_witness(wsh, {}), SCRIPT_VERIFY_P2SH, SCRIPT_ERR_OK},
        {with_witness(wsh, {}), WITNESS_RULES, SCRIPT_ERR_WITNESS_PROGRAM_WITNESS_EMPTY},
        {with_witness(wsh, {{OP_2}}), WITNESS_RULES, SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH},
        {{{}, Asm("0 #01*20"), {ScriptStack(3)}}, WITNESS_RULES, SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH},
        {{{}, Asm("0 #01*20"), {ScriptStack(2)}}, WITNESS_RULES, SCRIPT_ERR_EQUALVERIFY},
        {{{}, Asm("0 #01*25")}, WITNESS_RULES, SCRIPT_ERR_WITNESS_PROGRAM_WRONG_LENGTH},
        {{{}, Asm("2 #00*32")}, WITNESS_RULES, SCRIPT_ERR_EVAL_FALSE},
        {{{}, Asm("2 #01*32")}, WITNESS_RULES, SCRIPT_ERR_OK},
        {anchor, STANDARD_VERIFY_FLAG_SET, SCRIPT_ERR_OK},
        {anchor.InP2sh(), STANDARD_VERIFY_FLAG_SET, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_WITNESS_PROGRAM},

        {taproot, STANDARD_VERIFY_FLAG_SET & ~SCRIPT_VERIFY_TAPROOT, SCRIPT_ERR_OK},
        {taproot, WITNESS_RULES, SCRIPT_ERR_WITNESS_PROGRAM_WITNESS_EMPTY},
        {taproot.InP2sh(), WITNESS_RULES, SCRIPT_ERR_OK},
        {with_witness(taproot, {{ANNEX_TAG}}), WITNESS_RULES, SCRIPT_ERR_SCHNORR_SIG},
        {with_control(32), WITNESS_RULES, SCRIPT_ERR_TAPROOT_WRONG_CONTROL_SIZE},
        {with_control(64), WITNESS_RULES, SCRIPT_ERR_TAPROOT_WRONG_CONTROL_SIZE},
        {with_control(4161), WITNESS_RULES, SCRIPT_ERR_TAPROOT_WRONG_CONTROL_SIZE},
        {with_control(4129), WITNESS_RULES, SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH},
        {with_control(33, /*flip=*/1), WITNESS_RULES, SCRIPT_ERR_WITNESS_PROGRAM_MISMATCH},
        {LeafSpend(Asm("RETURN"), {}, 0xc2), WITNESS_RULES, SCRIPT_ERR_OK},
        {LeafSpend(Asm("1"), {}, 0xc2), STANDARD_VERIFY_FLAG_SET, SCRIPT_ERR_DISCOURAGE_UPGRADABLE_TAPROOT_VERSION},
    };
    for (const auto& c : cases) {
        // The subtraction yields the index of the row, which works only because the loop variable
        // is a reference into the array.
        EXPECT_EQ(c.spend.Verify(c.flags), c.expected) << "case " << &c - cases;
    }
}

TEST(InterpreterTest, AnAnnexIsSignedAndAddsToTheBudget)
{
    const PairingChecker checker;
    // Of two or more witness elements, a last one starting with the tag is taken off as the annex.
    // The remaining 7 is the signature, and it pairs with the key.
    EXPECT_EQ((Spend{{}, Asm("1" + XONLY), {{{7}, {ANNEX_TAG, 1}}}}.Verify(WITNESS_RULES, checker)), SCRIPT_ERR_OK);
    EXPECT_TRUE(checker.seen_execdata.m_annex_present);
    // The hash covers the annex with its length in front: 02, then 50 01.
    EXPECT_EQ(ToByteVector(checker.seen_execdata.m_annex_hash), Evaluate("#025001 SHA256")[0]);

    // Twenty checks cost 20 * 50 = 1000. The script has 61 bytes, so the budget is 50 + 1 + 62 +
    // 34 = 147 and runs out at the third check. The annex adds its 1000 bytes and a three-byte
    // length, raising the budget to 1150.
    Spend spend{LeafSpend(Asm("=5151ad*20 1"))};
    EXPECT_EQ(spend.Verify(WITNESS_RULES), SCRIPT_ERR_TAPSCRIPT_VALIDATION_WEIGHT);
    spend.witness.stack.emplace_back(1000, ANNEX_TAG);
    EXPECT_EQ(spend.Verify(WITNESS_RULES), SCRIPT_ERR_OK);
}

// A key hash program counts as one even with no witness, while a script hash program needs its
// witness script to be counted and yields the exact number of keys, here 3. Nesting in P2SH is
// followed only if the input script contains nothing but pushes, so the NOP brings the count to 0.
TEST(InterpreterTest, WitnessSigOpsAreCountedForVersionZeroOnly)
{
    const auto count{[](const Spend& spend, ScriptVerifyFlags flags = WITNESS_RULES) {
        return CountWitnessSigOps(spend.script_sig, spend.script_pubkey, spend.witness, flags);
    }};
    const Spend multisig{WitnessScriptSpend(Asm("2" + KEY1 + KEY2 + KEY3 + "3 CHECKMULTISIG"))};
    EXPECT_EQ(count({{}, Asm("0 #01*20")}), 1U);
    EXPECT_EQ(count(multisig), 3U);
    EXPECT_EQ(count(multisig.InP2sh()), 3U);
    EXPECT_EQ(count(multisig, SCRIPT_VERIFY_P2SH), 0U);
    EXPECT_EQ(count({{}, multisig.script_pubkey}), 0U);
    EXPECT_EQ(count(Spend{Asm("NOP"), multisig.script_pubkey, multisig.witness}.InP2sh()), 0U);
    EXPECT_EQ(count(LeafSpend(Asm(XONLY + "CHECKSIG"))), 0U);
}

TEST(InterpreterTest, ErrorsAndFlagsHaveTheirFixedTexts)
{
    // The codes are written as numbers so that renumbering the enumeration is noticed. 54 is the
    // last code with a text, and 55 falls back to the generic one.
    EXPECT_EQ(ScriptErrorString(static_cast<ScriptError_t>(18)), "Operation not valid with the current stack size");
    EXPECT_EQ(ScriptErrorString(static_cast<ScriptError_t>(54)), "Signature is found in scriptCode");
    EXPECT_EQ(ScriptErrorString(static_cast<ScriptError_t>(55)), "unknown error");

    using Names = std::vector<std::string>;
    EXPECT_EQ(GetScriptFlagNames(0), Names{});
    // The value combines bits 0, 11, 17 and 21. The names come back in alphabetical order, not by
    // bit, and the bit without a name is appended in hexadecimal.
    EXPECT_EQ(GetScriptFlagNames(0x220801), (Names{"P2SH", "TAPROOT", "WITNESS", "0x00200000"}));
    EXPECT_EQ(GetScriptFlagNames(uint64_t{1} << 63), Names{"0x8000000000000000"});
    // Bits 0 to 20 each have a name. A new flag changes this count, and the next check fails too
    // if the flag is added to the mask but left out of the standard set.
    EXPECT_EQ(GetScriptFlagNames(0x1fffff).size(), 21U);
    EXPECT_EQ(GetScriptFlagNames(0x1fffff & ~STANDARD_VERIFY_FLAG_SET), Names{"SIGPUSHONLY"});
}

} // namespace
