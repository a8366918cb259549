/*
 * Derives a node's type and script length from its fragment, number, key and data counts and its
 * children, without building the script. `ComputeType` checks the counts first, then returns fixed
 * letters for a leaf or applies a rule to the children's types. In these rules `&` keeps shared
 * letters, `|` gathers them and `If` drops them when a condition fails. Children that do not fit
 * leave a result with no basic kind, which `SanitizeType` reduces to the empty type.
 */
#include "script/miniscript/type.h"

#include "primitives/transaction.h"
#include "script/script.h"
#include "util/check.h"

#include <cassert>

namespace miniscript::internal {
namespace {

using enum Fragment;

constexpr Type TIMELOCKS{"ghij"_mst};

void CheckData(Fragment fragment, size_t data_size)
{
    switch (DigestSize(fragment)) {
    case 32: CheckNonFatal(data_size == 32); break;
    case 20: CheckNonFatal(data_size == 20); break;
    default: CheckNonFatal(data_size == 0);
    }
}

void CheckNumber(Fragment fragment, uint32_t k, size_t n_subs, size_t n_keys)
{
    if (fragment == OLDER || fragment == AFTER) {
        CheckNonFatal(k >= 1 && k < 0x80000000UL);
    } else if (fragment == MULTI || fragment == MULTI_A) {
        CheckNonFatal(k >= 1 && k <= n_keys);
    } else if (fragment == THRESH) {
        CheckNonFatal(k >= 1 && k <= n_subs);
    } else {
        CheckNonFatal(k == 0);
    }
}

void CheckChildren(Fragment fragment, size_t n_subs)
{
    // The range relies on the order of the enum: a fragment inserted between `AND_V` and `OR_I`
    // would be held to two children.
    if (fragment >= AND_V && fragment <= OR_I) {
        CheckNonFatal(n_subs == 2);
    } else if (fragment == ANDOR) {
        CheckNonFatal(n_subs == 3);
    } else if (IsWrapper(fragment)) {
        CheckNonFatal(n_subs == 1);
    } else if (fragment != THRESH) {
        // `THRESH` has no fixed count, but `CheckNumber` demands 1 <= k <= n_subs and so at least
        // one child.
        CheckNonFatal(n_subs == 0);
    }
}

void CheckKeys(Fragment fragment, size_t n_keys, MiniscriptContext ms_ctx)
{
    if (fragment == PK_K || fragment == PK_H) {
        CheckNonFatal(n_keys == 1);
    } else if (fragment == MULTI) {
        CheckNonFatal(n_keys >= 1 && n_keys <= MAX_PUBKEYS_PER_MULTISIG);
        CheckNonFatal(!IsTapscript(ms_ctx));
    } else if (fragment == MULTI_A) {
        CheckNonFatal(n_keys >= 1 && n_keys <= MAX_PUBKEYS_PER_MULTI_A);
        CheckNonFatal(IsTapscript(ms_ctx));
    } else {
        CheckNonFatal(n_keys == 0);
    }
}

/// Whether no transaction could meet the locks of both `x` and `y`.
bool LocksMix(Type x, Type y)
{
    // An input has one sequence number and a transaction one lock time, and each counts either
    // time or height. Relative and absolute locks use different fields, so `g` with `j` is no
    // conflict.
    return (x << "g"_mst && y << "h"_mst) || (x << "h"_mst && y << "g"_mst) || (x << "i"_mst && y << "j"_mst) ||
           (x << "j"_mst && y << "i"_mst);
}

/// The lock properties of two expressions that are satisfied together.
Type LocksOfBoth(Type x, Type y)
{
    // `older(10)` has `h` and `k`, `older(4194314)` has `g` and `k`. Needed together they give
    // `gh` without `k`; as alternatives they would keep it.
    return ((x | y) & TIMELOCKS) | (x & y & "k"_mst).If(!LocksMix(x, y));
}

/// The lock properties of two alternatives.
Type LocksOfEither(Type x, Type y)
{
    return ((x | y) & TIMELOCKS) | (x & y & "k"_mst);
}

/// z, o and n of one script run after another.
Type InputsOfSequence(Type x, Type y)
{
    // `o` needs one script that consumes one element and another that consumes none. As no valid
    // type has both `z` and `o`, finding both letters in the union proves that: `o` with `z` gives
    // `o`, while `o` with `o` gives neither letter.
    return (x & y & "z"_mst) | ((x | y) & "o"_mst).If((x | y) << "z"_mst) | (x & "n"_mst) |
           (y & "n"_mst).If(x << "z"_mst);
}

Type AndVType(Type x, Type y)
{
    // X is of kind V and has to succeed before Y runs, so a signature needed by X is also needed
    // for any dissatisfaction: hence `f` from `s` of X.
    return (y & "BVK"_mst).If(x << "V"_mst) | InputsOfSequence(x, y) | (x & y & "m"_mst) | ((x | y) & "s"_mst) |
           "f"_mst.If(y << "f"_mst || x << "s"_mst) | (y & "ux"_mst) | LocksOfBoth(x, y);
}

Type AndBType(Type x, Type y)
{
    return (x & "B"_mst).If(y << "W"_mst) | InputsOfSequence(x, y) | "e"_mst.If((x & y) << "es"_mst) |
           (x & y & "dm"_mst) | "f"_mst.If((x & y) << "f"_mst || x << "sf"_mst || y << "sf"_mst) | ((x | y) & "s"_mst) |
           "ux"_mst | LocksOfBoth(x, y);
}

Type OrBType(Type x, Type y)
{
    // For `m`, the side left unsatisfied needs a dissatisfaction that others cannot vary (`e`),
    // and at least one side must need a signature, or a third party could switch sides.
    return "B"_mst.If(x << "Bd"_mst && y << "Wd"_mst) | (InputsOfSequence(x, y) & "zo"_mst) |
           "m"_mst.If((x & y) << "me"_mst && (x | y) << "s"_mst) | (x & y & "se"_mst) | "dux"_mst | LocksOfEither(x, y);
}

/// What or_c and or_d share: `y` runs only when `x` is dissatisfied.
Type FallbackType(Type x, Type y)
{
    return (x & "o"_mst).If(y << "z"_mst) | (x & y & "m"_mst).If(x << "e"_mst && (x | y) << "s"_mst) |
           (x & y & "zs"_mst) | "x"_mst | LocksOfEither(x, y);
}

Type OrIType(Type x, Type y)
{
    // OP_IF consumes the one element that `o` allows, so both branches must consume none. `(x | y)
    // << "ef"` means that one branch has `e` and the other `f`, since no valid type has both.
    return (x & y & "VBKufs"_mst) | "o"_mst.If((x & y) << "z"_mst) | "e"_mst.If((x | y) << "ef"_mst) |
           (x & y & "m"_mst).If((x | y) << "s"_mst) | ((x | y) & "d"_mst) | "x"_mst | LocksOfEither(x, y);
}

Type AndOrType(Type x, Type y, Type z)
{
    // Either Y or Z runs after X, so only what both share counts as the second script. Locks of X
    // and Y are met together, while Z is the alternative to that pair.
    return (y & z & "BKV"_mst).If(x << "Bdu"_mst) | (InputsOfSequence(x, y & z) & "zo"_mst) | (y & z & "u"_mst) |
           (z & "fe"_mst).If(x << "s"_mst || y << "f"_mst) | (z & "d"_mst) |
           (x & y & z & "m"_mst).If(x << "e"_mst && (x | y | z) << "s"_mst) | (z & (x | y) & "s"_mst) | "x"_mst |
           LocksOfEither(LocksOfBoth(x, y), z);
}

Type ThreshType(std::span<const Type> subs, uint32_t k)
{
    // Both sets start full and can only lose letters as children are added.
    Type common{"em"_mst};
    Type locks{"k"_mst};
    size_t signed_subs{0};
    size_t inputs{0};
    for (size_t i{0}; i < subs.size(); ++i) {
        const Type sub{subs[i]};
        if (!(sub << (i == 0 ? "Bdu"_mst : "Wdu"_mst))) return {};
        common = common & sub;
        // With k = 1 one satisfied child is enough, so the locks are alternatives; from 2 on, two
        // children's locks may have to hold at once.
        locks = k > 1 ? LocksOfBoth(locks, sub) : LocksOfEither(locks, sub);
        signed_subs += sub << "s"_mst;
        // The 2 stands for any child with neither `z` nor `o`; it only has to push the total past
        // 1.
        inputs += sub << "z"_mst ? 0 : sub << "o"_mst ? 1 : 2;
    }
    const size_t n{subs.size()};
    // With n = 3 and k = 2, `m` needs one signed child and `s` needs two, because any two children
    // then include a signed one. `n - k` cannot wrap, as k was checked against the number of
    // children.
    return "Bdu"_mst | "z"_mst.If(inputs == 0) | "o"_mst.If(inputs == 1) | (common & "e"_mst).If(signed_subs == n) |
           "m"_mst.If(common << "em"_mst && signed_subs >= n - k) | "s"_mst.If(signed_subs > n - k) | locks;
}

} // namespace

Type ComputeType(Fragment fragment, std::span<const Type> subs, uint32_t k, size_t data_size, size_t n_keys,
                 MiniscriptContext ms_ctx)
{
    CheckData(fragment, data_size);
    CheckNumber(fragment, k, subs.size(), n_keys);
    CheckChildren(fragment, subs.size());
    CheckKeys(fragment, n_keys, ms_ctx);

    // Missing children become the empty type. The checks above must run first, as the rule for
    // `ANDOR` reads `subs[2]` without a test.
    const Type x{subs.size() > 0 ? subs[0] : Type{}};
    const Type y{subs.size() > 1 ? subs[1] : Type{}};
    switch (fragment) {
    case ZERO: return "Bzudemsxk"_mst;
    case ONE: return "Bzufmxk"_mst;
    case PK_K: return "Konudemsxk"_mst;
    case PK_H: return "Knudemsxk"_mst;
    case OLDER: return "Bzfmxk"_mst | (k & CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG ? "g"_mst : "h"_mst);
    case AFTER: return "Bzfmxk"_mst | (k >= LOCKTIME_THRESHOLD ? "i"_mst : "j"_mst);
    case SHA256:
    case HASH256:
    case RIPEMD160:
    case HASH160: return "Bonudmk"_mst;
    case MULTI: return "Bnudemsk"_mst;
    case MULTI_A: return "Budemsk"_mst;
    case WRAPPER_A: return "W"_mst.If(x << "B"_mst) | "x"_mst | (x & "ghijkudfems"_mst);
    case WRAPPER_S: return "W"_mst.If(x << "Bo"_mst) | (x & "ghijkudfemsx"_mst);
    case WRAPPER_C: return "B"_mst.If(x << "K"_mst) | "us"_mst | (x & "ghijkondfem"_mst);
    case WRAPPER_D:
        // Only tapscript's consensus rules force the argument of OP_IF to be exactly 1.
        return "B"_mst.If(x << "Vz"_mst) | "o"_mst.If(x << "z"_mst) | "e"_mst.If(x << "f"_mst) | "ndx"_mst |
               "u"_mst.If(IsTapscript(ms_ctx)) | (x & "ghijkms"_mst);
    case WRAPPER_V: return "V"_mst.If(x << "B"_mst) | "fx"_mst | (x & "ghijkzonms"_mst);
    case WRAPPER_J: return "B"_mst.If(x << "Bn"_mst) | "e"_mst.If(x << "f"_mst) | "ndx"_mst | (x & "ghijkoums"_mst);
    case WRAPPER_N: return "ux"_mst | (x & "ghijkBzondfems"_mst);
    case AND_V: return AndVType(x, y);
    case AND_B: return AndBType(x, y);
    case OR_B: return OrBType(x, y);
    case OR_C: return (y & "V"_mst).If(x << "Bdu"_mst) | "f"_mst | FallbackType(x, y);
    case OR_D: return (y & "B"_mst).If(x << "Bdu"_mst) | (y & "ufde"_mst) | FallbackType(x, y);
    case OR_I: return OrIType(x, y);
    case ANDOR: return AndOrType(x, y, subs[2]);
    case THRESH: return ThreshType(subs, k);
    }
    assert(false);
}

Type SanitizeType(Type e)
{
    const int num_types{(e << "B"_mst) + (e << "V"_mst) + (e << "K"_mst) + (e << "W"_mst)};
    // Letters left over without a basic kind are dropped here, before the checks below, which hold
    // only for valid types.
    if (num_types == 0) return {};
    CheckNonFatal(num_types == 1);
    CheckNonFatal(!(e << "z"_mst) || !(e << "o"_mst));
    CheckNonFatal(!(e << "n"_mst) || !(e << "z"_mst));
    CheckNonFatal(!(e << "n"_mst) || !(e << "W"_mst));
    CheckNonFatal(!(e << "V"_mst) || !(e << "d"_mst));
    CheckNonFatal(!(e << "K"_mst) || (e << "u"_mst));
    CheckNonFatal(!(e << "V"_mst) || !(e << "u"_mst));
    CheckNonFatal(!(e << "e"_mst) || !(e << "f"_mst));
    CheckNonFatal(!(e << "e"_mst) || (e << "d"_mst));
    CheckNonFatal(!(e << "V"_mst) || !(e << "e"_mst));
    CheckNonFatal(!(e << "d"_mst) || !(e << "f"_mst));
    CheckNonFatal(!(e << "V"_mst) || (e << "f"_mst));
    CheckNonFatal(!(e << "K"_mst) || (e << "s"_mst));
    CheckNonFatal(!(e << "z"_mst) || (e << "m"_mst));
    return e;
}

size_t MaxKeys(Fragment multi)
{
    return multi == MULTI_A ? MAX_PUBKEYS_PER_MULTI_A : MAX_PUBKEYS_PER_MULTISIG;
}

size_t PushSize(int64_t number)
{
    // Numbers up to 16 have one-byte opcodes; 17 takes 2 bytes, and 128 takes 3 because its top
    // bit would otherwise mean a negative number.
    return (CScript{} << number).size();
}

size_t ComputeScriptLen(Fragment fragment, Type first_sub, size_t subs_size, uint32_t k, size_t n_subs, size_t n_keys,
                        MiniscriptContext ms_ctx)
{
    // A compressed key's push, or an x-only key's push with the opcode that checks it.
    constexpr size_t BYTES_PER_KEY{34};
    switch (fragment) {
    case ZERO:
    case ONE: return 1;
    case PK_K: return IsTapscript(ms_ctx) ? 33 : 34;
    case PK_H: return 24;
    case OLDER:
    case AFTER: return PushSize(k) + 1;
    case SHA256:
    case HASH256:
    case RIPEMD160:
    // The 7 is five single bytes (OP_SIZE, OP_EQUALVERIFY, the hash opcode, the digest's length
    // byte, OP_EQUAL) plus the two-byte push of 32. A 32-byte digest gives 39.
    case HASH160: return 7 + DigestSize(fragment);
    // 2 of 3 takes 1 + 1 + 1 + 102 = 105 bytes; as `MULTI_A` it takes 104, having no key count.
    case MULTI: return 1 + PushSize(n_keys) + PushSize(k) + BYTES_PER_KEY * n_keys;
    case MULTI_A: return 1 + PushSize(k) + BYTES_PER_KEY * n_keys;
    case AND_V: return subs_size;
    // The added bool is 1 just when `NodeScript` appends a separate OP_VERIFY.
    case WRAPPER_V: return subs_size + (first_sub << "x"_mst);
    case WRAPPER_S:
    case WRAPPER_C:
    case WRAPPER_N:
    case AND_B:
    case OR_B: return subs_size + 1;
    case WRAPPER_A:
    case OR_C: return subs_size + 2;
    case WRAPPER_D:
    case OR_D:
    case OR_I:
    case ANDOR: return subs_size + 3;
    case WRAPPER_J: return subs_size + 4;
    // n_subs covers n_subs - 1 OP_ADDs and the final OP_EQUAL.
    case THRESH: return subs_size + n_subs + PushSize(k);
    }
    assert(false);
}

} // namespace miniscript::internal
