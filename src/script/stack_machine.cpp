/*
 * Executes a script, one operation at a time, on a stack that belongs to the caller. Run repeats
 * Step, which decodes an operation, applies the rules that hold even in untaken branches, and then
 * tracks a conditional, pushes data or hands over to Execute. Errors travel back as return values,
 * and the first one other than SCRIPT_ERR_OK ends the run; only malformed numbers leave as
 * exceptions. Run does not judge the final stack, which is left to the caller. The position is
 * never rewound, so a machine serves a single run.
 */
#include "script/stack_machine.h"

#include "crypto/ripemd160.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "script/interpreter.h"
#include "util/check.h"

#include <algorithm>
#include <cstdlib>

namespace {

/// Lock times use all 32 bits, so their operands need a byte more than other numbers.
constexpr size_t LOCK_OPERAND_MAX_SIZE{5};

constexpr bool IsDisabled(OpcodeType opcode)
{
    switch (opcode) {
    case OP_CAT:
    case OP_SUBSTR:
    case OP_LEFT:
    case OP_RIGHT:
    case OP_INVERT:
    case OP_AND:
    case OP_OR:
    case OP_XOR:
    case OP_2MUL:
    case OP_2DIV:
    case OP_MUL:
    case OP_DIV:
    case OP_MOD:
    case OP_LSHIFT:
    case OP_RSHIFT: return true;
    default: return false;
    }
}

// OP_1SUB and OP_NEGATE are not neighbours: the disabled OP_2MUL and OP_2DIV lie between them, so
// one range would take them in.
constexpr bool IsUnaryArithmetic(OpcodeType opcode)
{
    return opcode == OP_1ADD || opcode == OP_1SUB || (opcode >= OP_NEGATE && opcode <= OP_0NOTEQUAL);
}

// Here too the range starts late, because the disabled opcodes from OP_MUL to OP_RSHIFT follow
// OP_SUB.
constexpr bool IsBinaryArithmetic(OpcodeType opcode)
{
    return opcode == OP_ADD || opcode == OP_SUB || (opcode >= OP_BOOLAND && opcode <= OP_MAX);
}

/// The stack depth that an opcode needs. Those whose need depends on flags or operands check it themselves.
constexpr size_t FixedOperandCount(OpcodeType opcode)
{
    if (IsUnaryArithmetic(opcode) || (opcode >= OP_RIPEMD160 && opcode <= OP_HASH256)) return 1;
    if (IsBinaryArithmetic(opcode)) return 2;
    switch (opcode) {
    case OP_VERIFY:
    case OP_TOALTSTACK:
    case OP_IFDUP:
    case OP_DROP:
    case OP_DUP:
    case OP_SIZE: return 1;
    case OP_2DROP:
    case OP_2DUP:
    case OP_NIP:
    case OP_OVER:
    case OP_PICK:
    case OP_ROLL:
    case OP_SWAP:
    case OP_TUCK:
    case OP_EQUAL:
    case OP_EQUALVERIFY:
    case OP_CHECKSIG:
    case OP_CHECKSIGVERIFY: return 2;
    case OP_3DUP:
    case OP_ROT:
    case OP_WITHIN: return 3;
    case OP_2OVER:
    case OP_2SWAP: return 4;
    case OP_2ROT: return 6;
    default: return 0;
    }
}

// Operands have at most 32 bits, so nothing below can overflow.

int64_t ApplyUnary(OpcodeType opcode, int64_t x)
{
    switch (opcode) {
    case OP_1ADD: return x + 1;
    case OP_1SUB: return x - 1;
    case OP_NEGATE: return -x;
    case OP_ABS: return std::abs(x);
    case OP_NOT: return x == 0;
    case OP_0NOTEQUAL: return x != 0;
    default: ThrowUnreachable();
    }
}

// `a` is the deeper operand, pushed first: 5 3 OP_SUB gives 2. The cases must cover what
// IsBinaryArithmetic accepts, since anything else throws.
int64_t ApplyBinary(OpcodeType opcode, int64_t a, int64_t b)
{
    switch (opcode) {
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_BOOLAND: return a != 0 && b != 0;
    case OP_BOOLOR: return a != 0 || b != 0;
    case OP_NUMEQUAL:
    case OP_NUMEQUALVERIFY: return a == b;
    case OP_NUMNOTEQUAL: return a != b;
    case OP_LESSTHAN: return a < b;
    case OP_GREATERTHAN: return a > b;
    case OP_LESSTHANOREQUAL: return a <= b;
    case OP_GREATERTHANOREQUAL: return a >= b;
    case OP_MIN: return std::min(a, b);
    case OP_MAX: return std::max(a, b);
    default: ThrowUnreachable();
    }
}

template <typename Hasher>
void HashInPlace(StackElement& element)
{
    Hasher hasher;
    // The input has to be absorbed before the element is resized, because the digest is written
    // over the same bytes.
    hasher.Write(element.data(), element.size());
    element.resize(Hasher::OUTPUT_SIZE);
    hasher.Finalize(element.data());
}

template <typename Outer>
void HashTwiceInPlace(StackElement& element)
{
    HashInPlace<CSHA256>(element);
    HashInPlace<Outer>(element);
}

// Accepts just the two canonical truth values, empty and a single 1. A byte of 2 is true and a
// byte of 0 is false, but neither is minimal.
bool IsMinimalCondition(const StackElement& element)
{
    return element.empty() || (element.size() == 1 && element[0] == 1);
}

} // namespace

ScriptError_t StackMachine::Run()
{
    if (!IsTapscript() && m_script.size() > MAX_SCRIPT_SIZE) return SCRIPT_ERR_SCRIPT_SIZE;
    // The sentinel stands for no OP_CODESEPARATOR executed yet, and must be in place before a
    // signature check reads it.
    m_execdata.m_codeseparator_pos = NO_CODESEPARATOR_POS;
    m_execdata.m_codeseparator_pos_init = true;

    // The position counts operations, not bytes, and includes those in branches not taken.
    for (; m_pc < m_script.end(); ++m_op_position) {
        if (const ScriptError_t error{Step()}) return error;
        // Both stacks share one limit, tested after the operation, so a step may exceed it briefly
        // before the run fails.
        if (m_stack.size() + m_altstack.size() > MAX_STACK_SIZE) return SCRIPT_ERR_STACK_SIZE;
    }
    return m_conditions.Empty() ? SCRIPT_ERR_OK : SCRIPT_ERR_UNBALANCED_CONDITIONAL;
}

ScriptError_t StackMachine::Step()
{
    OpcodeType opcode;
    StackElement data;
    // Moves `m_pc` past the opcode and its data, so later code sees the start of the next
    // operation. A push that runs beyond the end of the script fails here.
    if (!m_script.GetOp(m_pc, opcode, data)) return SCRIPT_ERR_BAD_OPCODE;
    if (const ScriptError_t error{CheckAllowedAnywhere(opcode, data.size())}) return error;

    // Conditionals are handled even in a branch not taken, or a nested OP_ENDIF would close the
    // wrong block.
    if (opcode >= OP_IF && opcode <= OP_ENDIF) return Branch(opcode);
    if (!m_conditions.AllTrue()) return SCRIPT_ERR_OK;
    if (opcode > OP_PUSHDATA4) return Execute(opcode);

    // Tested only for pushes that are executed. With the flag set, 5 must come from OP_5 and not
    // from a one-byte push.
    if (HasFlag(SCRIPT_VERIFY_MINIMALDATA) && !CheckMinimalPush(data, opcode)) return SCRIPT_ERR_MINIMALDATA;
    m_stack.push_back(std::move(data));
    return SCRIPT_ERR_OK;
}

/// The rules that hold even in a branch that is not taken.
ScriptError_t StackMachine::CheckAllowedAnywhere(OpcodeType opcode, size_t push_size)
{
    if (push_size > MAX_SCRIPT_ELEMENT_SIZE) return SCRIPT_ERR_PUSH_SIZE;
    // Pushes and the small number opcodes are free. Because the increment comes first, exactly
    // MAX_OPS_PER_SCRIPT operations still pass.
    if (!IsTapscript() && opcode > OP_16 && ++m_op_count > MAX_OPS_PER_SCRIPT) return SCRIPT_ERR_OP_COUNT;
    if (IsDisabled(opcode)) return SCRIPT_ERR_DISABLED_OPCODE;
    if (opcode == OP_CODESEPARATOR && m_sigversion == SigVersion::BASE && HasFlag(SCRIPT_VERIFY_CONST_SCRIPTCODE)) {
        return SCRIPT_ERR_OP_CODESEPARATOR;
    }
    return SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::Branch(OpcodeType opcode)
{
    if (opcode == OP_IF || opcode == OP_NOTIF) return OpenBranch(/*taken_on=*/opcode == OP_IF);
    // These two lie between OP_NOTIF and OP_ELSE, so they reach this point and fail the script
    // even where they are not executed.
    if (opcode == OP_VERIF || opcode == OP_VERNOTIF) return SCRIPT_ERR_BAD_OPCODE;
    // Also protects ConditionStack, whose unsigned depth would wrap if it were popped while empty.
    if (m_conditions.Empty()) return SCRIPT_ERR_UNBALANCED_CONDITIONAL;
    if (opcode == OP_ELSE) {
        // Nothing limits a block to one OP_ELSE; each further one flips the branch again.
        m_conditions.ToggleTop();
    } else {
        m_conditions.Pop();
    }
    return SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::OpenBranch(bool taken_on)
{
    // A block nested in a branch not taken consumes no condition, as the code that would have
    // pushed it did not run. It is recorded only so that its OP_ENDIF finds a partner.
    if (!m_conditions.AllTrue()) {
        m_conditions.Push(false);
        return SCRIPT_ERR_OK;
    }
    if (m_stack.empty()) return SCRIPT_ERR_INVALID_STACK_OPERATION;
    // Tapscript always insists on a minimal condition, version 0 witness scripts only under the
    // flag, and legacy scripts take any value.
    if (!IsMinimalCondition(Top())) {
        if (IsTapscript()) return SCRIPT_ERR_TAPSCRIPT_MINIMALIF;
        if (m_sigversion == SigVersion::WITNESS_V0 && HasFlag(SCRIPT_VERIFY_MINIMALIF)) return SCRIPT_ERR_MINIMALIF;
    }
    // OP_NOTIF passes false, so an empty element gives false == false and its branch is taken.
    m_conditions.Push(CastToBool(Top()) == taken_on);
    Pop();
    return SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::Execute(OpcodeType opcode)
{
    // This one test is what makes the unchecked Top and At calls below valid for opcodes with a
    // fixed need.
    if (m_stack.size() < FixedOperandCount(opcode)) return SCRIPT_ERR_INVALID_STACK_OPERATION;

    if (opcode == OP_1NEGATE || (opcode >= OP_1 && opcode <= OP_16)) {
        // OP_1NEGATE is 79 and OP_1 is 81, so the formula gives -1 for the former and 16 for
        // OP_16, which is 96. The reserved opcode 80 between them is left to fail as a bad opcode.
        PushNumber(int{opcode} - int{OP_1} + 1);
        return SCRIPT_ERR_OK;
    }
    if (IsUnaryArithmetic(opcode)) {
        ReplaceByNumber(1, ApplyUnary(opcode, Number(1)));
        return SCRIPT_ERR_OK;
    }
    if (IsBinaryArithmetic(opcode)) {
        ReplaceByNumber(2, ApplyBinary(opcode, Number(2), Number(1)));
        return opcode == OP_NUMEQUALVERIFY ? Verify(SCRIPT_ERR_NUMEQUALVERIFY) : SCRIPT_ERR_OK;
    }

    switch (opcode) {
    case OP_NOP: break;
    case OP_VERIFY: return Verify(SCRIPT_ERR_VERIFY);
    case OP_RETURN: return SCRIPT_ERR_OP_RETURN;
    case OP_CHECKLOCKTIMEVERIFY: return CheckLockTimeVerify();
    case OP_CHECKSEQUENCEVERIFY: return CheckSequenceVerify();
    case OP_NOP1:
    case OP_NOP4:
    case OP_NOP5:
    case OP_NOP6:
    case OP_NOP7:
    case OP_NOP8:
    case OP_NOP9:
    case OP_NOP10:
        return HasFlag(SCRIPT_VERIFY_DISCOURAGE_UPGRADABLE_NOPS) ? SCRIPT_ERR_DISCOURAGE_UPGRADABLE_NOPS
                                                                 : SCRIPT_ERR_OK;

    case OP_TOALTSTACK:
        m_altstack.push_back(std::move(Top()));
        Pop();
        break;
    case OP_FROMALTSTACK:
        if (m_altstack.empty()) return SCRIPT_ERR_INVALID_ALTSTACK_OPERATION;
        m_stack.push_back(std::move(m_altstack.back()));
        m_altstack.pop_back();
        break;
    case OP_DROP: Pop(1); break;
    case OP_2DROP: Pop(2); break;
    case OP_NIP: m_stack.erase(At(2)); break;
    case OP_DUP: CopyToTop(1, 1); break;
    case OP_2DUP: CopyToTop(2, 2); break;
    case OP_3DUP: CopyToTop(3, 3); break;
    case OP_OVER: CopyToTop(2, 1); break;
    case OP_2OVER: CopyToTop(4, 2); break;
    case OP_SWAP: MoveToTop(2, 1); break;
    case OP_2SWAP: MoveToTop(4, 2); break;
    case OP_ROT: MoveToTop(3, 1); break;
    // Turns a b c d e f into c d e f a b.
    case OP_2ROT: MoveToTop(6, 2); break;
    case OP_TUCK: m_stack.insert(At(2), StackElement{Top()}); break;
    case OP_IFDUP:
        if (CastToBool(Top())) CopyToTop(1, 1);
        break;
    case OP_PICK:
    case OP_ROLL: return PickOrRoll(opcode);
    case OP_DEPTH: PushNumber(std::ssize(m_stack)); break;
    case OP_SIZE: PushNumber(std::ssize(Top())); break;

    case OP_EQUAL: ReplaceByNumber(2, Top(2) == Top(1)); break;
    case OP_EQUALVERIFY:
        // Compares without pushing a result, so on failure both operands are still on the stack.
        if (Top(2) != Top(1)) return SCRIPT_ERR_EQUALVERIFY;
        Pop(2);
        break;
    case OP_WITHIN: {
        // All three must decode, whatever the first comparison gives.
        const int64_t x{Number(3)};
        const int64_t low{Number(2)};
        const int64_t high{Number(1)};
        // The upper bound is excluded: with bounds 5 and 10, 5 is within and 10 is not.
        ReplaceByNumber(3, low <= x && x < high);
        break;
    }

    case OP_RIPEMD160: HashInPlace<CRIPEMD160>(Top()); break;
    case OP_SHA1: HashInPlace<CSHA1>(Top()); break;
    case OP_SHA256: HashInPlace<CSHA256>(Top()); break;
    case OP_HASH160: HashTwiceInPlace<CRIPEMD160>(Top()); break;
    case OP_HASH256: HashTwiceInPlace<CSHA256>(Top()); break;

    case OP_CODESEPARATOR:
        // `m_pc` is already past this opcode, so the separator itself is not part of the code that
        // signatures cover.
        m_script_code_begin = m_pc;
        m_execdata.m_codeseparator_pos = m_op_position;
        break;
    case OP_CHECKSIG: return CheckSig();
    case OP_CHECKSIGVERIFY:
        if (const ScriptError_t error{CheckSig()}) return error;
        return Verify(SCRIPT_ERR_CHECKSIGVERIFY);
    case OP_CHECKMULTISIG: return CheckMultisig();
    case OP_CHECKMULTISIGVERIFY:
        if (const ScriptError_t error{CheckMultisig()}) return error;
        return Verify(SCRIPT_ERR_CHECKMULTISIGVERIFY);
    case OP_CHECKSIGADD: return CheckSigAdd();

    // Reserved and unknown opcodes end up here, and so do harm only when they are executed.
    default: return SCRIPT_ERR_BAD_OPCODE;
    }
    return SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::PickOrRoll(OpcodeType opcode)
{
    // The index is popped before it is compared, so it counts from the element below it. On a b c
    // with index 2 the depth is 3: OP_PICK gives a b c a, OP_ROLL gives b c a.
    const int64_t index{Number(1)};
    Pop();
    if (index < 0 || index >= std::ssize(m_stack)) return SCRIPT_ERR_INVALID_STACK_OPERATION;
    const size_t depth{static_cast<size_t>(index) + 1};
    if (opcode == OP_PICK) {
        CopyToTop(depth, 1);
    } else {
        MoveToTop(depth, 1);
    }
    return SCRIPT_ERR_OK;
}

ScriptError_t StackMachine::CheckLockTimeVerify() const
{
    // Without the flag the opcode is a no-op that accepts even an empty stack. With it the operand
    // is only read and stays in place, so a script has to drop it itself.
    if (!HasFlag(SCRIPT_VERIFY_CHECKLOCKTIMEVERIFY)) return SCRIPT_ERR_OK;
    if (m_stack.empty()) return SCRIPT_ERR_INVALID_STACK_OPERATION;
    const int64_t lock_time{Number(1, LOCK_OPERAND_MAX_SIZE)};
    if (lock_time < 0) return SCRIPT_ERR_NEGATIVE_LOCKTIME;
    return m_checker.CheckLockTime(CScriptNum{lock_time}) ? SCRIPT_ERR_OK : SCRIPT_ERR_UNSATISFIED_LOCKTIME;
}

ScriptError_t StackMachine::CheckSequenceVerify() const
{
    if (!HasFlag(SCRIPT_VERIFY_CHECKSEQUENCEVERIFY)) return SCRIPT_ERR_OK;
    if (m_stack.empty()) return SCRIPT_ERR_INVALID_STACK_OPERATION;
    const int64_t sequence{Number(1, LOCK_OPERAND_MAX_SIZE)};
    // The sign must be tested before the disable flag: -1 has that bit set as well and would
    // otherwise pass.
    if (sequence < 0) return SCRIPT_ERR_NEGATIVE_LOCKTIME;
    if (sequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG) return SCRIPT_ERR_OK;
    return m_checker.CheckSequence(CScriptNum{sequence}) ? SCRIPT_ERR_OK : SCRIPT_ERR_UNSATISFIED_LOCKTIME;
}

int64_t StackMachine::Number(size_t depth, size_t max_size) const
{
    // Throws `scriptnum_error` if the element is longer than `max_size`, or is not minimally
    // encoded while the flag demands it.
    return CScriptNum{Top(depth), HasFlag(SCRIPT_VERIFY_MINIMALDATA), max_size}.GetInt64();
}

void StackMachine::Pop(size_t count)
{
    for (size_t i{0}; i < count; ++i) {
        popstack(m_stack);
    }
}

void StackMachine::PushNumber(int64_t value)
{
    m_stack.push_back(CScriptNum::Encode(value));
}

void StackMachine::ReplaceByNumber(size_t count, int64_t value)
{
    Pop(count);
    PushNumber(value);
}

void StackMachine::CopyToTop(size_t depth, size_t count)
{
    for (size_t i{0}; i < count; ++i) {
        // The depth stays the same because each push moves the next element to it. With a b c and
        // a depth and count of 2, b is copied first, then c, giving a b c b c.
        m_stack.push_back(Top(depth));
    }
}

void StackMachine::MoveToTop(size_t depth, size_t count)
{
    // Rotates only the top `depth` elements. With a depth of 4 and a count of 2, a b c d becomes c
    // d a b; with both at 1 nothing moves.
    std::rotate(At(depth), At(depth - count), m_stack.end());
}

ScriptError_t StackMachine::Verify(ScriptError_t error)
{
    if (!CastToBool(Top())) return error;
    Pop();
    return SCRIPT_ERR_OK;
}
