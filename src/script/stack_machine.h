#pragma once

#include "script/execution_data.h"
#include "script/script.h"
#include "script/script_error.h"
#include "script/script_num.h"
#include "script/signature_checker.h"
#include "script/verify_flags.h"

#include <cstddef>
#include <cstdint>
#include <limits>

/// The open OP_IF blocks of a script. Only the outermost branch not taken matters, so any nesting costs constant
/// time and space.
class ConditionStack
{
public:
    bool Empty() const { return m_depth == 0; }
    bool AllTrue() const { return m_first_false == NO_FALSE; }

    void Push(bool taken)
    {
        if (AllTrue() && !taken) m_first_false = m_depth;
        ++m_depth;
    }

    void Pop()
    {
        --m_depth;
        if (m_first_false == m_depth) m_first_false = NO_FALSE;
    }

    void ToggleTop()
    {
        const bool top_is_first_false{m_first_false == m_depth - 1};
        Pop();
        Push(top_is_first_false);
    }

private:
    static constexpr uint32_t NO_FALSE{std::numeric_limits<uint32_t>::max()};

    uint32_t m_depth{0};
    uint32_t m_first_false{NO_FALSE};
};

/// One run of one script: the machinery behind `EvalScript`, which is what the rest of the system calls.
/// Each step returns SCRIPT_ERR_OK or the error that ends the run; a bad numeric operand throws `scriptnum_error`.
class StackMachine
{
public:
    StackMachine(ScriptStack& stack, const CScript& script, ScriptVerifyFlags flags,
                 const BaseSignatureChecker& checker, SigVersion sigversion, ScriptExecutionData& execdata)
        : m_stack{stack},
          m_script{script},
          m_flags{flags},
          m_checker{checker},
          m_sigversion{sigversion},
          m_execdata{execdata},
          m_pc{script.begin()},
          m_script_code_begin{script.begin()}
    {}

    ScriptError_t Run();

private:
    /// Where the parts of a multisig check lie on the stack, as depths. Keys and signatures run last to first.
    struct MultisigOperands {
        static constexpr size_t LAST_KEY{2};
        size_t LastSig() const { return LAST_KEY + key_count + 1; }
        size_t Dummy() const { return LastSig() + sig_count; }

        size_t key_count{0};
        size_t sig_count{0};
    };

    ScriptError_t Step();
    ScriptError_t CheckAllowedAnywhere(OpcodeType opcode, size_t push_size);
    ScriptError_t Branch(OpcodeType opcode);
    ScriptError_t OpenBranch(bool taken_on);
    ScriptError_t Execute(OpcodeType opcode);
    ScriptError_t PickOrRoll(OpcodeType opcode);
    ScriptError_t CheckLockTimeVerify() const;
    ScriptError_t CheckSequenceVerify() const;

    ScriptError_t CheckSig();
    ScriptError_t CheckSigAdd();
    ScriptError_t CheckMultisig();
    ScriptError_t CheckSingleECDSA(const StackElement& sig, const StackElement& pubkey, bool& success) const;
    ScriptError_t CheckTapscriptSignature(const StackElement& sig, const StackElement& pubkey, bool& success);
    ScriptError_t ReadMultisigOperands(MultisigOperands& operands);
    ScriptError_t MatchMultisig(const MultisigOperands& operands, bool& success) const;
    ScriptError_t RemoveFromScriptCode(CScript& script_code, const StackElement& sig) const;
    ScriptError_t CheckECDSA(const StackElement& sig, const StackElement& pubkey, const CScript& script_code,
                             bool& success) const;

    bool HasFlag(ScriptVerifyFlags flag) const { return (m_flags & flag) != 0; }
    bool IsTapscript() const { return m_sigversion == SigVersion::TAPSCRIPT; }

    /// Depth 1 is the top of the stack. The caller has made sure that the stack is deep enough.
    ScriptStack::iterator At(size_t depth) const { return m_stack.end() - static_cast<ptrdiff_t>(depth); }
    StackElement& Top(size_t depth = 1) const { return *At(depth); }
    int64_t Number(size_t depth, size_t max_size = CScriptNum::DEFAULT_MAX_SIZE) const;
    void Pop(size_t count = 1);
    void PushNumber(int64_t value);
    /// Puts a result in the place of its `count` operands.
    void ReplaceByNumber(size_t count, int64_t value);
    /// Pushes copies of `count` elements, from `depth` upwards.
    void CopyToTop(size_t depth, size_t count);
    void MoveToTop(size_t depth, size_t count);
    /// Pops a true top element, or fails with `error`.
    ScriptError_t Verify(ScriptError_t error);

    ScriptStack& m_stack;
    const CScript& m_script;
    const ScriptVerifyFlags m_flags;
    const BaseSignatureChecker& m_checker;
    const SigVersion m_sigversion;
    ScriptExecutionData& m_execdata;

    ScriptStack m_altstack;
    ConditionStack m_conditions;
    CScript::const_iterator m_pc;
    /// Just past the last executed OP_CODESEPARATOR; ECDSA signatures cover the script from here on.
    CScript::const_iterator m_script_code_begin;
    uint32_t m_op_position{0};
    /// What counts against MAX_OPS_PER_SCRIPT so far.
    unsigned int m_op_count{0};
};
