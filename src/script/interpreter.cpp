/*
 * Runs a single script on a given stack, and holds small helpers for stack elements and script
 * bytes. EvalScript leaves the execution to StackMachine and turns its outcome, or an exception
 * thrown on the way, into a bool and an error code.
 */
#include "script/interpreter.h"

#include "script/stack_machine.h"
#include "util/check.h"

#include <algorithm>
#include <stdexcept>

bool CastToBool(std::span<const uint8_t> element)
{
    constexpr uint8_t MAGNITUDE_BITS{0x7f};
    if (element.empty()) return false;
    // The sign bit sits in the last byte only, so {0x00, 0x80} is negative zero and false, while
    // {0x80, 0x00} is 128 and true.
    if (element.back() & MAGNITUDE_BITS) return true;
    return std::ranges::any_of(element.first(element.size() - 1), [](uint8_t byte) { return byte != 0; });
}

void popstack(ScriptStack& stack)
{
    if (stack.empty()) throw std::runtime_error{"popstack(): stack empty"};
    stack.pop_back();
}

int FindAndDelete(CScript& script, const CScript& pattern)
{
    if (pattern.empty()) return 0;
    const CScript& source{script};
    CScript result;
    int count{0};
    auto uncopied{source.begin()};
    auto pc{source.begin()};
    OpcodeType opcode;
    do {
        // Tried again right after each deletion, so adjacent copies all go before the next
        // operation is read. Matching bytes inside a push are passed over.
        while (source.end() - pc >= std::ssize(pattern) && std::equal(pattern.begin(), pattern.end(), pc)) {
            result.insert(result.end(), uncopied, pc);
            pc += pattern.size();
            uncopied = pc;
            ++count;
        }
    } while (source.GetOp(pc, opcode));

    if (count > 0) {
        // If GetOp stopped at a malformed operation, the unread tail is still copied unchanged.
        result.insert(result.end(), uncopied, source.end());
        script = std::move(result);
    }
    return count;
}

bool EvalScript(ScriptStack& stack, const CScript& script, ScriptVerifyFlags flags, const BaseSignatureChecker& checker,
                SigVersion sigversion, ScriptExecutionData& execdata, ScriptError_t* error)
{
    Assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0 ||
           sigversion == SigVersion::TAPSCRIPT);
    try {
        return ReportScriptResult(StackMachine{stack, script, flags, checker, sigversion, execdata}.Run(), error);
    } catch (const scriptnum_error&) {
        return ReportScriptResult(SCRIPT_ERR_SCRIPTNUM, error);
    } catch (...) {
        return ReportScriptResult(SCRIPT_ERR_UNKNOWN_ERROR, error);
    }
}

bool EvalScript(ScriptStack& stack, const CScript& script, ScriptVerifyFlags flags, const BaseSignatureChecker& checker,
                SigVersion sigversion, ScriptError_t* error)
{
    ScriptExecutionData execdata;
    return EvalScript(stack, script, flags, checker, sigversion, execdata, error);
}
