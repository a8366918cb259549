/*
 * Gives opcodes their printable names and tells which ones tapscript treats as OP_SUCCESSx. Names
 * come from a table indexed by distance from `OP_PUSHDATA1`, so its entries must keep the numeric
 * order of the opcodes; the assertion catches a wrong count but not two swapped names.
 */
#include "script/opcodes.h"

#include <iterator>
#include <string_view>

namespace {
/// The names of the unbroken run of opcodes from `OP_PUSHDATA1` to `OP_CHECKSIGADD`.
// clang-format off
constexpr std::string_view OPCODE_NAMES[]{
    "OP_PUSHDATA1", "OP_PUSHDATA2", "OP_PUSHDATA4", "-1", "OP_RESERVED", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "10", "11", "12", "13", "14", "15", "16", "OP_NOP", "OP_VER", "OP_IF", "OP_NOTIF", "OP_VERIF", "OP_VERNOTIF",
    "OP_ELSE", "OP_ENDIF", "OP_VERIFY", "OP_RETURN", "OP_TOALTSTACK", "OP_FROMALTSTACK", "OP_2DROP", "OP_2DUP",
    "OP_3DUP", "OP_2OVER", "OP_2ROT", "OP_2SWAP", "OP_IFDUP", "OP_DEPTH", "OP_DROP", "OP_DUP", "OP_NIP", "OP_OVER",
    "OP_PICK", "OP_ROLL", "OP_ROT", "OP_SWAP", "OP_TUCK", "OP_CAT", "OP_SUBSTR", "OP_LEFT", "OP_RIGHT", "OP_SIZE",
    "OP_INVERT", "OP_AND", "OP_OR", "OP_XOR", "OP_EQUAL", "OP_EQUALVERIFY", "OP_RESERVED1", "OP_RESERVED2", "OP_1ADD",
    "OP_1SUB", "OP_2MUL", "OP_2DIV", "OP_NEGATE", "OP_ABS", "OP_NOT", "OP_0NOTEQUAL", "OP_ADD", "OP_SUB", "OP_MUL",
    "OP_DIV", "OP_MOD", "OP_LSHIFT", "OP_RSHIFT", "OP_BOOLAND", "OP_BOOLOR", "OP_NUMEQUAL", "OP_NUMEQUALVERIFY",
    "OP_NUMNOTEQUAL", "OP_LESSTHAN", "OP_GREATERTHAN", "OP_LESSTHANOREQUAL", "OP_GREATERTHANOREQUAL", "OP_MIN",
    "OP_MAX", "OP_WITHIN", "OP_RIPEMD160", "OP_SHA1", "OP_SHA256", "OP_HASH160", "OP_HASH256", "OP_CODESEPARATOR",
    "OP_CHECKSIG", "OP_CHECKSIGVERIFY", "OP_CHECKMULTISIG", "OP_CHECKMULTISIGVERIFY", "OP_NOP1",
    "OP_CHECKLOCKTIMEVERIFY", "OP_CHECKSEQUENCEVERIFY", "OP_NOP4", "OP_NOP5", "OP_NOP6", "OP_NOP7", "OP_NOP8",
    "OP_NOP9", "OP_NOP10", "OP_CHECKSIGADD",
};
// clang-format on
static_assert(std::size(OPCODE_NAMES) == OP_CHECKSIGADD - OP_PUSHDATA1 + 1);
} // namespace

std::string GetOpName(OpcodeType opcode)
{
    // OP_0 lies below the table, so it is named separately. `OP_1NEGATE` and `OP_1` to `OP_16`
    // print as plain numbers from the table.
    if (opcode == OP_0) return "0";
    if (opcode >= OP_PUSHDATA1 && opcode <= OP_CHECKSIGADD) return std::string{OPCODE_NAMES[opcode - OP_PUSHDATA1]};
    // Direct pushes of 1 to 75 bytes lie below the table too and end up as OP_UNKNOWN, as do the
    // values between `OP_CHECKSIGADD` and `OP_INVALIDOPCODE`.
    return opcode == OP_INVALIDOPCODE ? "OP_INVALIDOPCODE" : "OP_UNKNOWN";
}

bool IsOpSuccess(const OpcodeType& opcode)
{
    const auto within{[&](OpcodeType first, OpcodeType last) { return opcode >= first && opcode <= last; }};
    // Such an opcode makes a tapscript valid without running it. The ranges stop short of opcodes
    // still in use: OP_SIZE sits between OP_RIGHT and OP_INVERT and must stay out, as must
    // `OP_INVALIDOPCODE`.
    return opcode == OP_RESERVED || opcode == OP_VER || within(OP_CAT, OP_RIGHT) || within(OP_INVERT, OP_XOR) ||
           within(OP_RESERVED1, OP_RESERVED2) || within(OP_2MUL, OP_2DIV) || within(OP_MUL, OP_RSHIFT) ||
           (opcode > OP_CHECKSIGADD && opcode < OP_INVALIDOPCODE);
}
