/*
 * Builds scripts, splits them into operations and recognises standard forms by their bytes,
 * without running anything. Code that walks a script goes through `GetScriptOp`, which moves an
 * iterator over one operation and refuses a push that overruns the end. Building goes the other
 * way: the `<<` operators append an opcode, or a length prefix and then the data, with
 * `PushOpcodeFor` choosing the prefix. `CheckMinimalPush` relies on that same choice, so the
 * prefix that is written and the prefix that is accepted cannot drift apart.
 */
#include "script/script.h"

#include "util/encodings.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace {
constexpr size_t SHORT_HASH_SIZE{20};
constexpr size_t LONG_PROGRAM_SIZE{32};
constexpr size_t MIN_WITNESS_PROGRAM_SIZE{2};
constexpr size_t MAX_WITNESS_PROGRAM_SIZE{40};
/// The version opcode and the length byte in front of a witness program.
constexpr size_t WITNESS_PREFIX_SIZE{2};
constexpr std::array<unsigned char, 2> ANCHOR_PROGRAM{0x4e, 0x73};
constexpr unsigned char ENCODED_MINUS_ONE{0x81};

/// The opcode of the shortest push of `size` bytes.
OpcodeType PushOpcodeFor(size_t size)
{
    if (size < OP_PUSHDATA1) return static_cast<OpcodeType>(size);
    if (size <= std::numeric_limits<uint8_t>::max()) return OP_PUSHDATA1;
    if (size <= std::numeric_limits<uint16_t>::max()) return OP_PUSHDATA2;
    return OP_PUSHDATA4;
}

/// How many bytes of little-endian length follow a push opcode.
int LengthFieldSize(OpcodeType push)
{
    // The three opcodes are consecutive, so shifting 1 by 0, 1 or 2 gives a field of 1, 2 or 4
    // bytes.
    return push < OP_PUSHDATA1 ? 0 : 1 << (push - OP_PUSHDATA1);
}

bool IsPositiveSmallNumber(int opcode)
{
    return opcode >= OP_1 && opcode <= OP_16;
}

bool HasProgramShape(const CScript& script, OpcodeType version, size_t program_size)
{
    return script.size() == WITNESS_PREFIX_SIZE + program_size && script[0] == version && script[1] == program_size;
}
} // namespace

bool GetScriptOp(CScriptBase::const_iterator& pc, CScriptBase::const_iterator end, OpcodeType& opcode,
                 std::vector<unsigned char>* data)
{
    opcode = OP_INVALIDOPCODE;
    if (data) data->clear();
    if (pc >= end) return false;

    const auto first_byte{static_cast<OpcodeType>(*pc++)};
    if (first_byte <= OP_PUSHDATA4) {
        const int field_size{LengthFieldSize(first_byte)};
        if (end - pc < field_size) return false;
        uint32_t length{field_size == 0 ? static_cast<uint32_t>(first_byte) : 0};
        for (int i{0}; i < field_size; ++i)
            length |= uint32_t{*pc++} << (8 * i);

        // Comparing with what is left, before moving `pc`, keeps the iterator from passing `end`
        // even if the length field announces gigabytes.
        if (static_cast<size_t>(end - pc) < length) return false;
        if (data) data->assign(pc, pc + length);
        pc += length;
    }
    opcode = first_byte;
    return true;
}

CScript& CScript::operator<<(OpcodeType opcode)
{
    if (opcode < OP_0 || opcode > OP_INVALIDOPCODE) throw std::runtime_error{"CScript::operator<<(): invalid opcode"};
    push_back(static_cast<unsigned char>(opcode));
    return *this;
}

CScript& CScript::operator<<(std::span<const unsigned char> data)
{
    AppendDataSize(static_cast<uint32_t>(data.size()));
    insert(end(), data.begin(), data.end());
    return *this;
}

CScript& CScript::operator<<(std::span<const std::byte> data)
{
    return *this << std::span{reinterpret_cast<const unsigned char*>(data.data()), data.size()};
}

CScript& CScript::PushInt64(int64_t number)
{
    // -1 becomes OP_1NEGATE and 0 becomes OP_0, while 17 has no opcode of its own and is pushed as
    // 01 11.
    if (number >= -1 && number <= 16) return *this << EncodeOP_N(static_cast<int>(number));
    return *this << CScriptNum::Encode(number);
}

CScript& CScript::AppendDataSize(uint32_t size)
{
    const OpcodeType push{PushOpcodeFor(size)};
    *this << push;
    // A size of 300 comes out as 4d 2c 01, and a size of 75 as the single byte 4b.
    for (int i{0}; i < LengthFieldSize(push); ++i)
        push_back(static_cast<unsigned char>(size >> (8 * i)));
    return *this;
}

bool CScript::IsPayToScriptHash() const
{
    // The size is compared first, so the reads that follow stay within a script of 23 bytes.
    return size() == SHORT_HASH_SIZE + 3 && front() == OP_HASH160 && (*this)[1] == SHORT_HASH_SIZE &&
           back() == OP_EQUAL;
}

bool CScript::IsPayToWitnessScriptHash() const
{
    return HasProgramShape(*this, OP_0, LONG_PROGRAM_SIZE);
}

bool CScript::IsPayToTaproot() const
{
    return HasProgramShape(*this, OP_1, LONG_PROGRAM_SIZE);
}

bool CScript::IsPayToAnchor() const
{
    return HasProgramShape(*this, OP_1, ANCHOR_PROGRAM.size()) &&
           IsPayToAnchor(1, {begin() + WITNESS_PREFIX_SIZE, end()});
}

bool CScript::IsPayToAnchor(int version, std::span<const unsigned char> program)
{
    return version == 1 && std::ranges::equal(program, ANCHOR_PROGRAM);
}

bool CScript::IsWitnessProgram(int& version, std::vector<unsigned char>& program) const
{
    if (size() < WITNESS_PREFIX_SIZE + MIN_WITNESS_PROGRAM_SIZE) return false;
    if (size() > WITNESS_PREFIX_SIZE + MAX_WITNESS_PROGRAM_SIZE) return false;
    if (front() != OP_0 && !IsPositiveSmallNumber(front())) return false;
    // The script has at most 42 bytes here, so a match bounds the second byte by 40, which makes
    // it a direct push and never OP_PUSHDATA1.
    if (WITNESS_PREFIX_SIZE + (*this)[1] != size()) return false;

    version = DecodeOP_N(static_cast<OpcodeType>(front()));
    program.assign(begin() + WITNESS_PREFIX_SIZE, end());
    return true;
}

bool CScript::IsPushOnly(const_iterator pc) const
{
    while (pc < end()) {
        OpcodeType opcode;
        if (!GetOp(pc, opcode) || opcode > OP_16) return false;
    }
    return true;
}

bool CScript::HasValidOps() const
{
    std::vector<unsigned char> data;
    for (const_iterator pc{begin()}; pc < end();) {
        OpcodeType opcode;
        if (!GetOp(pc, opcode, data) || opcode > MAX_OPCODE || data.size() > MAX_SCRIPT_ELEMENT_SIZE) return false;
    }
    return true;
}

unsigned int CScript::GetSigOpCount(bool accurate) const
{
    unsigned int count{0};
    const_iterator pc{begin()};
    for (OpcodeType opcode, previous{OP_INVALIDOPCODE}; GetOp(pc, opcode); previous = opcode) {
        if (opcode == OP_CHECKSIG || opcode == OP_CHECKSIGVERIFY) {
            ++count;
        } else if (opcode == OP_CHECKMULTISIG || opcode == OP_CHECKMULTISIGVERIFY) {
            // With `accurate`, a preceding OP_2 counts as 2. OP_0, a push of bytes or no preceding
            // operation still counts as 20.
            count += accurate && IsPositiveSmallNumber(previous) ? DecodeOP_N(previous) : MAX_PUBKEYS_PER_MULTISIG;
        }
    }
    return count;
}

unsigned int CScript::GetSigOpCount(const CScript& input_script) const
{
    if (!IsPayToScriptHash()) return GetSigOpCount(/*accurate=*/true);

    std::vector<unsigned char> last_push;
    for (const_iterator pc{input_script.begin()}; pc < input_script.end();) {
        OpcodeType opcode;
        // `GetOp` replaces `last_push` on each round, so only the final push survives. A closing
        // OP_1 carries no data, leaves it empty and so gives a count of 0.
        if (!input_script.GetOp(pc, opcode, last_push) || opcode > OP_16) return 0;
    }
    return CScript{last_push.begin(), last_push.end()}.GetSigOpCount(/*accurate=*/true);
}

std::string CScriptWitness::ToString() const
{
    std::string text{"CScriptWitness("};
    for (size_t i{0}; i < stack.size(); ++i) {
        if (i > 0) text += ", ";
        text += HexStr(stack[i]);
    }
    return text + ")";
}

bool CheckMinimalPush(std::span<const unsigned char> data, OpcodeType opcode)
{
    assert(0 <= opcode && opcode <= OP_PUSHDATA4);
    // A lone byte from 1 to 16, or the encoded -1, has an opcode that pushes it without data, so
    // no data push of it is minimal. A lone zero byte is not the empty element that OP_0 pushes,
    // so it may be pushed as data.
    const bool has_own_opcode{data.size() == 1 && ((data[0] >= 1 && data[0] <= 16) || data[0] == ENCODED_MINUS_ONE)};
    if (has_own_opcode) return false;
    const OpcodeType shortest{PushOpcodeFor(data.size())};
    // Data above 65535 bytes passes with whatever opcode is given, as no shorter form could hold
    // it.
    return shortest == OP_PUSHDATA4 || opcode == shortest;
}
