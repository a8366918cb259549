#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace miniscript {

/// The kind of script that an expression is written for.
enum class MiniscriptContext { P2WSH, TAPSCRIPT };

constexpr bool IsTapscript(MiniscriptContext ms_ctx)
{
    return ms_ctx == MiniscriptContext::TAPSCRIPT;
}

/// The longest script that can still be spent by a standard transaction.
constexpr size_t MaxScriptSize(MiniscriptContext ms_ctx)
{
    return IsTapscript(ms_ctx) ? 329'482 : 3'600;
}

/// The kinds of node. pk(), pkh(), and_n(), t:, l: and u: are only shorthands for combinations of these.
enum class Fragment {
    ZERO,      ///< OP_0
    ONE,       ///< OP_1
    PK_K,      ///< [key]
    PK_H,      ///< OP_DUP OP_HASH160 [key hash] OP_EQUALVERIFY
    OLDER,     ///< [n] OP_CHECKSEQUENCEVERIFY
    AFTER,     ///< [n] OP_CHECKLOCKTIMEVERIFY
    SHA256,    ///< OP_SIZE 32 OP_EQUALVERIFY OP_SHA256 [hash] OP_EQUAL
    HASH256,   ///< OP_SIZE 32 OP_EQUALVERIFY OP_HASH256 [hash] OP_EQUAL
    RIPEMD160, ///< OP_SIZE 32 OP_EQUALVERIFY OP_RIPEMD160 [hash] OP_EQUAL
    HASH160,   ///< OP_SIZE 32 OP_EQUALVERIFY OP_HASH160 [hash] OP_EQUAL
    WRAPPER_A, ///< OP_TOALTSTACK [X] OP_FROMALTSTACK
    WRAPPER_S, ///< OP_SWAP [X]
    WRAPPER_C, ///< [X] OP_CHECKSIG
    WRAPPER_D, ///< OP_DUP OP_IF [X] OP_ENDIF
    WRAPPER_V, ///< [X] OP_VERIFY, merged into the last opcode of X where it has a VERIFY form
    WRAPPER_J, ///< OP_SIZE OP_0NOTEQUAL OP_IF [X] OP_ENDIF
    WRAPPER_N, ///< [X] OP_0NOTEQUAL
    AND_V,     ///< [X] [Y]
    AND_B,     ///< [X] [Y] OP_BOOLAND
    OR_B,      ///< [X] [Y] OP_BOOLOR
    OR_C,      ///< [X] OP_NOTIF [Y] OP_ENDIF
    OR_D,      ///< [X] OP_IFDUP OP_NOTIF [Y] OP_ENDIF
    OR_I,      ///< OP_IF [X] OP_ELSE [Y] OP_ENDIF
    ANDOR,     ///< [X] OP_NOTIF [Z] OP_ELSE [Y] OP_ENDIF
    THRESH,    ///< [X1] ([Xn] OP_ADD)* [k] OP_EQUAL
    MULTI,     ///< [k] [key]* [n] OP_CHECKMULTISIG, in P2WSH only
    MULTI_A,   ///< [key] OP_CHECKSIG ([key] OP_CHECKSIGADD)* [k] OP_NUMEQUAL, in tapscript only
};

constexpr bool IsWrapper(Fragment fragment)
{
    return fragment >= Fragment::WRAPPER_A && fragment <= Fragment::WRAPPER_N;
}

/// The length of the digest that a hash fragment carries; 0 for every other fragment.
constexpr size_t DigestSize(Fragment fragment)
{
    if (fragment == Fragment::SHA256 || fragment == Fragment::HASH256) return 32;
    if (fragment == Fragment::RIPEMD160 || fragment == Fragment::HASH160) return 20;
    return 0;
}

/// The largest argument of older() and after().
inline constexpr int64_t MAX_LOCK_VALUE{0x7fffffff};
/// Every hash fragment demands a preimage of this length.
inline constexpr size_t PREIMAGE_SIZE{32};

/// A set of properties of an expression, written as its letters: `"Bdu"_mst`. The empty set is the invalid type.
///
/// A valid type has exactly one basic kind:
/// - B, base: takes its inputs from the top of the stack; leaves nonzero when satisfied, zero when dissatisfied.
/// - V, verify: leaves nothing, and cannot be dissatisfied.
/// - K, key: leaves a public key for a signature check.
/// - W, wrapped: like B, but takes its inputs from below the top element.
///
/// Correctness: z consumes no element; o consumes exactly one; n never needs a zero on top to be satisfied;
/// d can always be dissatisfied; u leaves exactly 1 when satisfied.
///
/// Malleability: e has one unconditional dissatisfaction, and all others need a signature; f needs a signature for
/// any dissatisfaction; s needs one for any satisfaction; m always has a non-malleable satisfaction.
///
/// Others: x ends in an opcode without a VERIFY form; g, h, i and j contain a relative time, relative height,
/// absolute time and absolute height lock; k never needs a time and a height lock of one kind together.
class Type
{
public:
    constexpr Type() = default;

    static consteval Type FromLetters(std::string_view letters)
    {
        constexpr std::string_view BIT_ORDER{"BVKWzonduefsmxghijk"};
        uint32_t flags{0};
        for (const char letter : letters) {
            flags |= uint32_t{1} << BIT_ORDER.find(letter);
        }
        return Type{flags};
    }

    constexpr Type operator|(Type other) const { return Type{m_flags | other.m_flags}; }
    constexpr Type operator&(Type other) const { return Type{m_flags & other.m_flags}; }
    /// Whether this type has every property of `other`.
    constexpr bool operator<<(Type other) const { return (other.m_flags & ~m_flags) == 0; }
    constexpr bool operator==(const Type&) const = default;
    /// This type if `condition` holds, else the empty one.
    constexpr Type If(bool condition) const { return condition ? *this : Type{}; }

private:
    explicit constexpr Type(uint32_t flags) : m_flags{flags} {}

    uint32_t m_flags{0};
};

consteval Type operator""_mst(const char* letters, size_t length)
{
    return Type::FromLetters({letters, length});
}

namespace internal {

/// The properties of a node whose children have the types `subs`. Throws `NonFatalCheckError` if the counts do not
/// suit the fragment.
Type ComputeType(Fragment fragment, std::span<const Type> subs, uint32_t k, size_t data_size, size_t n_keys,
                 MiniscriptContext ms_ctx);

/// The empty type if `e` has no basic kind, else `e`. Throws `NonFatalCheckError` if its properties contradict.
Type SanitizeType(Type e);

/// The script length of a node whose children's scripts are `subs_size` bytes together.
size_t ComputeScriptLen(Fragment fragment, Type first_sub, size_t subs_size, uint32_t k, size_t n_subs, size_t n_keys,
                        MiniscriptContext ms_ctx);

/// The most keys that `Fragment::MULTI` or `Fragment::MULTI_A` can hold.
size_t MaxKeys(Fragment multi);

/// The length of the shortest push of `number`.
size_t PushSize(int64_t number);

} // namespace internal
} // namespace miniscript
