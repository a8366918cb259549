/*
 * Turns a script into the reversed operation list that the decoder matches against, and reads
 * numbers from its entries. DecomposeScript walks forward, splitting and checking each operation,
 * and reverses the list only at the end, because pushes can be parsed in script order only.
 */
#include "script/miniscript/decompose.h"

#include "script/script_num.h"

#include <algorithm>

namespace miniscript::internal {
namespace {

struct VerifyForm {
    OpcodeType plain;
    OpcodeType merged;
};

constexpr VerifyForm VERIFY_FORMS[]{
    {OP_CHECKSIG, OP_CHECKSIGVERIFY},
    {OP_CHECKMULTISIG, OP_CHECKMULTISIGVERIFY},
    {OP_EQUAL, OP_EQUALVERIFY},
    {OP_NUMEQUAL, OP_NUMEQUALVERIFY},
};

bool IsPaddedPush(const Operation& operation)
{
    return operation.opcode > OP_0 && operation.opcode <= OP_PUSHDATA4 &&
           !CheckMinimalPush(operation.data, operation.opcode);
}

} // namespace

std::optional<std::vector<Operation>> DecomposeScript(const CScript& script)
{
    std::vector<Operation> operations;
    for (auto position{script.begin()}; position != script.end();) {
        Operation operation;
        if (!script.GetOp(position, operation.opcode, operation.data) || IsPaddedPush(operation)) return std::nullopt;
        if (operation.opcode >= OP_1 && operation.opcode <= OP_16) {
            operation.data.assign(1, CScript::DecodeOP_N(operation.opcode));
        }
        const bool verify_follows{position != script.end() && *position == OP_VERIFY};
        for (const auto& [plain, merged] : VERIFY_FORMS) {
            // Split, OP_EQUALVERIFY becomes the same two entries as OP_EQUAL OP_VERIFY. Accepting
            // the second spelling would let two different scripts decode to one tree.
            if (operation.opcode == plain && verify_follows) return std::nullopt;
            if (operation.opcode != merged) continue;
            operations.push_back({plain, {}});
            operation.opcode = OP_VERIFY;
        }
        operations.push_back(std::move(operation));
    }
    std::ranges::reverse(operations);
    return operations;
}

std::optional<int64_t> ParseScriptNumber(const Operation& operation)
{
    // OP_0 pushes an empty element, so it must be handled before the test below, which takes empty
    // data to mean an opcode that pushes no number.
    if (operation.opcode == OP_0) return 0;
    if (operation.data.empty() || IsPaddedPush(operation)) return std::nullopt;
    try {
        return CScriptNum{operation.data, /*require_minimal=*/true}.GetInt64();
    } catch (const scriptnum_error&) {
        return std::nullopt;
    }
}

} // namespace miniscript::internal
