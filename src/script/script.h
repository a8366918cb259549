#pragma once

#include "script/opcodes.h"
#include "script/script_num.h"
#include "serialize/serialize.h"
#include "support/prevector.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// The most bytes that one push may carry.
inline constexpr unsigned int MAX_SCRIPT_ELEMENT_SIZE{520};
/// The longest script that can be run outside tapscript.
inline constexpr unsigned int MAX_SCRIPT_SIZE{10'000};
inline constexpr int MAX_PUBKEYS_PER_MULTISIG{20};
/// One signature for each of these keys, and the running count, just fit on the stack.
inline constexpr unsigned int MAX_PUBKEYS_PER_MULTI_A{999};
/// The most opcodes other than pushes in a script outside tapscript.
inline constexpr unsigned int MAX_OPS_PER_SCRIPT{201};
/// The most elements on the main and the alternate stack together.
inline constexpr unsigned int MAX_STACK_SIZE{1000};
/// A lock time below this is a block height; from here on it is a Unix time.
inline constexpr unsigned int LOCKTIME_THRESHOLD{500'000'000};

inline constexpr size_t WITNESS_V0_KEYHASH_SIZE{20};
inline constexpr size_t WITNESS_V0_SCRIPTHASH_SIZE{32};
inline constexpr size_t WITNESS_V1_TAPROOT_SIZE{32};
/// The first byte of the optional last element of a taproot witness, which is signed but has no meaning yet.
inline constexpr uint8_t ANNEX_TAG{0x50};
/// A tapscript's budget for signature checks is the size of its witness plus this.
inline constexpr int64_t VALIDATION_WEIGHT_OFFSET{50};
/// What each signature that is not empty takes from that budget.
inline constexpr int64_t VALIDATION_WEIGHT_PER_SIGOP_PASSED{50};

/// Room for every standard output form, so that those never allocate.
using CScriptBase = prevector<36, unsigned char>;

/// Reads the operation at `pc` and moves past it; `data`, if given, receives what it pushes. At `end`, or on a push
/// that is cut short, it returns false with `OP_INVALIDOPCODE` and no data, and `pc` lies past the opcode and past a
/// length field that was whole.
bool GetScriptOp(CScriptBase::const_iterator& pc, CScriptBase::const_iterator end, OpcodeType& opcode,
                 std::vector<unsigned char>* data);

/// The bytes of a script, with what can be built and told of them without running it. They need not be well formed.
class CScript : public CScriptBase
{
public:
    CScript() = default;
    template <std::forward_iterator It>
    CScript(It first, It last) : CScriptBase{first, last}
    {}

    SERIALIZE_FIELDS(AsBase<CScriptBase>(*this))

    /// Throws `std::runtime_error` for a value that is not a byte.
    CScript& operator<<(OpcodeType opcode);
    /// Appends a push of `data` with the shortest length prefix. It never substitutes a small-number opcode.
    CScript& operator<<(std::span<const unsigned char> data);
    CScript& operator<<(std::span<const std::byte> data);
    CScript& operator<<(int64_t number) { return PushInt64(number); }
    CScript& operator<<(const CScriptNum& number) { return *this << number.serialize(); }
    /// Could mean either to push the script or to join it on, so the caller has to spell it out.
    CScript& operator<<(const CScript&) = delete;

    /// Appends the shortest operation that pushes `number`.
    CScript& PushInt64(int64_t number);
    /// Appends only the prefix of a push of `size` bytes.
    CScript& AppendDataSize(uint32_t size);

    bool GetOp(const_iterator& pc, OpcodeType& opcode, std::vector<unsigned char>& data) const
    {
        return GetScriptOp(pc, end(), opcode, &data);
    }

    bool GetOp(const_iterator& pc, OpcodeType& opcode) const { return GetScriptOp(pc, end(), opcode, nullptr); }

    /// The number that `OP_0` or one of `OP_1` to `OP_16` stands for.
    static constexpr int DecodeOP_N(OpcodeType opcode)
    {
        assert(opcode == OP_0 || (opcode >= OP_1 && opcode <= OP_16));
        return opcode == OP_0 ? 0 : opcode - OP_1 + 1;
    }

    /// The opcode for a number from -1 to 16.
    static constexpr OpcodeType EncodeOP_N(int number)
    {
        assert(number >= -1 && number <= 16);
        return number == 0 ? OP_0 : static_cast<OpcodeType>(OP_1 + number - 1);
    }

    bool IsPayToScriptHash() const;
    bool IsPayToWitnessScriptHash() const;
    bool IsPayToTaproot() const;
    bool IsPayToAnchor() const;
    static bool IsPayToAnchor(int version, std::span<const unsigned char> program);
    /// Whether this is a version opcode and one push of 2 to 40 bytes. The outputs are written only if so.
    bool IsWitnessProgram(int& version, std::vector<unsigned char>& program) const;
    /// Whether no input can ever satisfy this script, so that an output paying to it need not be remembered.
    bool IsUnspendable() const { return (!empty() && front() == OP_RETURN) || size() > MAX_SCRIPT_SIZE; }

    /// Whether everything from `pc` on parses and has no opcode above `OP_16`. `OP_RESERVED` thus passes.
    bool IsPushOnly(const_iterator pc) const;
    bool IsPushOnly() const { return IsPushOnly(begin()); }
    /// Whether all of it parses, with no opcode above `MAX_OPCODE` and no oversized push.
    bool HasValidOps() const;

    /// Counts signature checks up to the first malformed operation. A multisig counts as the most keys it could have,
    /// or, if `accurate`, as the number that directly precedes it.
    unsigned int GetSigOpCount(bool accurate) const;
    /// The accurate count for spending this output with `input_script`: the redeem script's for a script hash.
    unsigned int GetSigOpCount(const CScript& input_script) const;
};

/// The witness stack of one input.
struct CScriptWitness {
    std::vector<std::vector<unsigned char>> stack;

    bool IsNull() const { return stack.empty(); }
    void SetNull() { *this = {}; }
    std::string ToString() const;
    bool operator==(const CScriptWitness&) const = default;
};

/// Whether `opcode`, which must be a data push, is the shortest way to push `data`.
bool CheckMinimalPush(std::span<const unsigned char> data, OpcodeType opcode);

/// A copy of the bytes of a key, a hash or a script.
template <typename Bytes>
std::vector<unsigned char> ToByteVector(const Bytes& bytes)
{
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}
