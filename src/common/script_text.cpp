/*
 * Converts scripts to text and back, and hash types to names and back. ScriptToAsmStr is meant for
 * reading and shows short pushes as numbers. FormatScript instead keeps the encoding of each push
 * visible, in words that ParseScriptString accepts. Both walk the script with GetOp and handle a
 * broken tail in their own way. Parsing goes word by word through AppendWord and throws on a word
 * it cannot place.
 */
#include "common/script_text.h"

#include "script/sighash.h"
#include "script/signature_encoding.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/text.h"
#include "util/translation.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::span<const unsigned char>;

constexpr std::string_view OPCODE_PREFIX{"OP_"};
constexpr std::string_view HEX_PREFIX{"0x"};
constexpr char QUOTE{'\''};
constexpr int64_t MAX_PARSED_NUMBER{0xffffffff};

struct SighashName {
    int type;
    std::string_view name;
};

// Searched by type and by name, so both must stay unique. The default type is not listed:
// ParseSighashString handles its name separately.
constexpr std::array<SighashName, 6> SIGHASH_NAMES{{
    {SIGHASH_ALL, "ALL"},
    {SIGHASH_ALL | SIGHASH_ANYONECANPAY, "ALL|ANYONECANPAY"},
    {SIGHASH_NONE, "NONE"},
    {SIGHASH_NONE | SIGHASH_ANYONECANPAY, "NONE|ANYONECANPAY"},
    {SIGHASH_SINGLE, "SINGLE"},
    {SIGHASH_SINGLE | SIGHASH_ANYONECANPAY, "SINGLE|ANYONECANPAY"},
}};

std::string PushToAsm(Bytes data, bool decode_sighash)
{
    // Short pushes become numbers, and an empty one becomes 0. Since minimal encoding is not
    // required, the bytes 01 and 01 00 both print as 1, so this text cannot always be turned back
    // into the same script.
    if (data.size() <= CScriptNum::DEFAULT_MAX_SIZE) {
        return std::to_string(CScriptNum{data, /*require_minimal=*/false}.getint());
    }
    // The encoding check accepts an empty signature, but empty data have already returned above,
    // so there is a last byte to split off and name.
    if (decode_sighash && CheckSignatureEncoding(data, SCRIPT_VERIFY_STRICTENC, nullptr)) {
        return strprintf("%s[%s]", HexStr(data.first(data.size() - 1)), SighashToStr(data.back()));
    }
    return HexStr(data);
}

std::string HexWord(Bytes bytes)
{
    return std::string{HEX_PREFIX} + HexStr(bytes);
}

bool IsNamedOperation(int opcode)
{
    return opcode >= OP_NOP && opcode <= MAX_OPCODE;
}

/// `encoded` is the whole operation, which ends in `data`.
std::string FormatOperation(OpcodeType opcode, Bytes encoded, Bytes data)
{
    // Constants are written as numbers before names are considered, because a decimal word is what
    // the parser turns back into these opcodes.
    if (opcode == OP_0) return "0";
    if (opcode == OP_1NEGATE) return "-1";
    if (opcode >= OP_1 && opcode <= OP_16) return std::to_string(CScript::DecodeOP_N(opcode));
    if (IsNamedOperation(opcode)) return GetOpName(opcode).substr(OPCODE_PREFIX.size());
    if (data.empty()) return HexWord(encoded);
    // Splits a push into its opcode with any length bytes, and its data: the encoding 02 ab cd
    // becomes "0x02 0xabcd". Parsing appends both words as they are, which restores the exact
    // bytes even if the push was not the shortest possible.
    return HexWord(encoded.first(encoded.size() - data.size())) + ' ' + HexWord(data);
}

using OpcodeTable = std::map<std::string, OpcodeType, std::less<>>;

OpcodeTable BuildOpcodeTable()
{
    OpcodeTable table;
    for (int value{0}; value <= MAX_OPCODE; ++value) {
        // Pushes and small constants get no name, since they are written as hex, quoted text or
        // numbers. OP_RESERVED lies outside the named range but can still be parsed by name.
        if (!IsNamedOperation(value) && value != OP_RESERVED) continue;
        const auto opcode{static_cast<OpcodeType>(value)};
        const std::string name{GetOpName(opcode)};
        // Each opcode is entered with and without the prefix, so "OP_DUP" and "DUP" both find it.
        table.emplace(name, opcode);
        table.emplace(WithoutPrefix(name, OPCODE_PREFIX), opcode);
    }
    return table;
}

OpcodeType ParseOpcode(std::string_view word)
{
    static const OpcodeTable table{BuildOpcodeTable()};
    const auto entry{table.find(word)};
    if (entry == table.end()) throw std::runtime_error{"script parse error: unknown opcode"};
    return entry->second;
}

bool IsDecimal(std::string_view word)
{
    // At most one minus sign is removed, and a lone "-" leaves no digits and so is not a number.
    const std::string_view digits{WithoutPrefix(word, "-")};
    return !digits.empty() && std::ranges::all_of(digits, IsDigit);
}

int64_t ParseNumber(std::string_view word)
{
    const auto number{ToIntegral<int64_t>(word)};
    // A number too large for the 64-bit type has no value here and gets the same error as one
    // outside the range.
    if (!number || *number < -MAX_PARSED_NUMBER || *number > MAX_PARSED_NUMBER) {
        throw std::runtime_error{
            "script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF"};
    }
    return *number;
}

void AppendWord(CScript& script, std::string_view word)
{
    if (IsDecimal(word)) {
        script << ParseNumber(word);
    } else if (word.starts_with(HEX_PREFIX) && IsHex(word.substr(HEX_PREFIX.size()))) {
        // These bytes go in without a push opcode, so the words themselves must supply any opcode
        // and length.
        const auto raw{ParseHex(word.substr(HEX_PREFIX.size()))};
        // The size test keeps a lone quote mark, which is both first and last character, out of
        // the next branch, where the length would wrap around. Quoted text is pushed as data, and
        // two quote marks alone push nothing but an empty item.
        script.insert(script.end(), raw.begin(), raw.end());
    } else if (word.size() >= 2 && word.front() == QUOTE && word.back() == QUOTE) {
        script << AsUChars(word.substr(1, word.size() - 2));
    } else {
        script << ParseOpcode(word);
    }
}

} // namespace

std::string ScriptToAsmStr(const CScript& script, bool decode_sighash)
{
    // What an unspendable script carries is data, however much it looks like a signature.
    decode_sighash = decode_sighash && !script.IsUnspendable();
    std::string text;
    OpcodeType opcode;
    std::vector<unsigned char> data;
    for (auto pc{script.begin()}; pc != script.end();) {
        if (!text.empty()) text += ' ';
        // A push that runs past the end stops the walk; what was decoded so far is kept, followed
        // by the error mark.
        if (!script.GetOp(pc, opcode, data)) return text + "[error]";
        text += opcode <= OP_PUSHDATA4 ? PushToAsm(data, decode_sighash) : GetOpName(opcode);
    }
    return text;
}

std::string FormatScript(const CScript& script)
{
    std::string text;
    OpcodeType opcode;
    std::vector<unsigned char> data;
    for (auto pc{script.begin()}; pc != script.end();) {
        if (!text.empty()) text += ' ';
        // GetOp moves `pc`, so the start is saved to cut out the whole encoding afterwards, or all
        // the remaining bytes if the operation is broken.
        const auto start{pc};
        if (!script.GetOp(pc, opcode, data)) return text + HexWord({start, script.end()});
        text += FormatOperation(opcode, {start, pc}, data);
    }
    return text;
}

CScript ParseScriptString(std::string_view text)
{
    CScript script;
    for (const auto word : SplitAtSeparators<std::string_view>(text, " \t\n")) {
        // Neighbouring separators produce empty words, which are skipped. Quoted text is split at
        // spaces as well, so it cannot contain any.
        if (!word.empty()) AppendWord(script, word);
    }
    return script;
}

util::Result<int> ParseSighashString(std::string_view name)
{
    if (name == "DEFAULT") return int{SIGHASH_DEFAULT};
    // Names must match exactly, in case and in order: "ALL|ANYONECANPAY" is found,
    // "ANYONECANPAY|ALL" is not.
    const auto entry{std::ranges::find(SIGHASH_NAMES, name, &SighashName::name)};
    if (entry != SIGHASH_NAMES.end()) return entry->type;
    return util::Error{Untranslated(strprintf("'%s' is not a valid sighash parameter.", name))};
}

std::string SighashToStr(int sighash_type)
{
    const auto entry{std::ranges::find(SIGHASH_NAMES, sighash_type, &SighashName::type)};
    // A type that is not in the table gives an empty string, not an error.
    return entry == SIGHASH_NAMES.end() ? std::string{} : std::string{entry->name};
}
