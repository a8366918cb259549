/*
 * Computes worst-case costs for a miniscript node: opcodes, stack height and witness bytes, each
 * split into satisfying and dissatisfying paths. The Calc methods read the results stored in the
 * children, so a child's bounds must be set before its parent's. The Get methods turn the stored
 * bounds into absolute numbers, which WithinResourceLimits compares with the limits of the script
 * context. An empty bound `{}` means that no such path exists; it makes a sum empty but drops out
 * of a choice.
 */
#include "script/miniscript/miniscript.h"

#include "script/script.h"

namespace miniscript {
namespace {

using enum Fragment;
using internal::CountBound;
using internal::PathBounds;
using internal::StackEffect;
using Counts = PathBounds<CountBound>;

constexpr uint32_t MAX_P2WSH_WITNESS_ELEMENTS{100};

constexpr StackEffect NOTHING{0, 0};
// Negative, because the stack is one element lower at the start than at the end.
constexpr StackEffect PUSH{-1, 0};
/// OP_IF, OP_VERIFY, and every opcode that turns two elements into one.
constexpr StackEffect POP{1, 1};
/// OP_DUP OP_IF, or OP_SIZE OP_0NOTEQUAL OP_IF.
constexpr StackEffect PEEK_IF{PUSH + POP};
/// Comparing the hash of the top element with a constant.
constexpr StackEffect HASH_CHECK{0, 2};

/// The bounds for exactly `k`, and for none, of `subs` being satisfied. `join` follows each child but the first.
template <typename Bound, typename BoundsOf>
PathBounds<Bound> ThresholdBounds(const std::vector<Node>& subs, uint32_t k, Bound start, Bound join,
                                  BoundsOf bounds_of)
{
    // Entry j covers the paths with exactly j children satisfied; entries past k can never matter.
    std::vector<Bound> sats(k + 1);
    sats[0] = start;
    for (size_t i{0}; i < subs.size(); ++i) {
        const PathBounds<Bound> sub{bounds_of(subs[i])};
        const Bound after{i == 0 ? start : join};
        // Counting down lets one array hold both the old and the new row, since entry j still
        // needs the old entry j - 1. Take k = 2 and three children that cost 73 satisfied and 1
        // dissatisfied: the row goes from {1, 73, none} to {2, 74, 146} to {3, 75, 147}, which
        // gives a sat of 147 and a dsat of 3.
        for (size_t j{std::min<size_t>(k, i + 1)}; j > 0; --j) {
            sats[j] = ((sats[j] + sub.dsat) | (sats[j - 1] + sub.sat)) + after;
        }
        sats[0] = sats[0] + sub.dsat + after;
    }
    return {sats[k], sats[0]};
}

/// For the fragments with children: how a count that only their children add to combines along each path.
template <typename CountsOf>
Counts CombineCounts(const Node& node, CountsOf counts_of)
{
    const std::vector<Node>& subs{node.Subs()};
    const Counts x{counts_of(subs[0])};
    const Counts y{subs.size() > 1 ? counts_of(subs[1]) : Counts{}};
    switch (node.GetFragment()) {
    case WRAPPER_D:
    // Dissatisfying these wrappers skips the child, so nothing of the child's own dsat is counted.
    case WRAPPER_J: return {x.sat, 0};
    case WRAPPER_V: return {x.sat, {}};
    case AND_V: return {x.sat + y.sat, {}};
    case AND_B: return {x.sat + y.sat, x.dsat + y.dsat};
    case OR_B: return {(x.sat + y.dsat) | (x.dsat + y.sat), x.dsat + y.dsat};
    case OR_C: return {x.sat | (x.dsat + y.sat), {}};
    case OR_D: return {x.sat | (x.dsat + y.sat), x.dsat + y.dsat};
    case OR_I: return {x.sat | y.sat, x.dsat | y.dsat};
    case ANDOR: {
        const Counts z{counts_of(subs[2])};
        return {(x.sat + y.sat) | (x.dsat + z.sat), x.dsat + z.dsat};
    }
    case THRESH: return ThresholdBounds<CountBound>(subs, node.K(), 0, 0, counts_of);
    default: return x;
    }
}

} // namespace

internal::Ops Node::CalcOps() const
{
    const uint32_t n_keys = m_keys.size();
    switch (m_fragment) {
    case ZERO: return {0, {{}, 0}};
    case ONE: return {0, {0, {}}};
    case PK_K: return {0, {0, 0}};
    case PK_H: return {3, {0, 0}};
    case OLDER:
    case AFTER: return {1, {0, {}}};
    case SHA256:
    case HASH256:
    case RIPEMD160:
    case HASH160: return {4, {0, {}}};
    // OP_CHECKMULTISIG adds all its keys to the opcode count whether or not the signatures match,
    // so both paths carry n.
    case MULTI: return {1, {n_keys, n_keys}};
    case MULTI_A: return {n_keys + 1, {0, 0}};
    default: break;
    }

    // Every byte that a combinator adds to its children's scripts is an opcode, except the push of a threshold.
    uint32_t count = m_fragment == THRESH
                         ? m_subs.size()
                         : internal::ComputeScriptLen(m_fragment, m_subs[0].m_type, 0, 0, 0, 0, m_script_ctx);
    for (const Node& sub : m_subs) {
        count += sub.m_ops.count;
    }
    return {count, CombineCounts(*this, [](const Node& sub) { return sub.m_ops.multisig_keys; })};
}

internal::StackSize Node::CalcStackSize() const
{
    const auto sub = [&](size_t i) { return i < m_subs.size() ? m_subs[i].m_stack_size : internal::StackSize{}; };
    const auto x{sub(0)}, y{sub(1)}, z{sub(2)};
    const int32_t k = m_k;
    const int32_t n = m_keys.size();
    switch (m_fragment) {
    case ZERO: return {{}, PUSH};
    case ONE:
    case OLDER:
    case AFTER: return {PUSH, {}};
    case PK_K: return {PUSH, PUSH};
    case PK_H: return {HASH_CHECK, HASH_CHECK};
    case SHA256:
    case HASH256:
    case RIPEMD160:
    case HASH160: return {HASH_CHECK, {}};
    // For 2 of 3, the stack starts with a dummy and two signatures. Pushing k, three keys and n
    // raises it to 8, and one result remains: net 2, peak 7.
    case MULTI: return {{k, k + n + 2}, {k, k + n + 2}};
    // All n signatures, empty ones included, are there at the start, and the first key push adds
    // one more. For three keys that is 3, then 4, and finally 1: net 2, peak 3.
    case MULTI_A: return {{n - 1, n}, {n - 1, n}};
    case WRAPPER_A:
    case WRAPPER_S:
    case WRAPPER_N: return x;
    case WRAPPER_C: return {x.sat + POP, x.dsat + POP};
    case WRAPPER_D:
    case WRAPPER_J: return {PEEK_IF + x.sat, PEEK_IF};
    case WRAPPER_V: return {x.sat + POP, {}};
    case AND_V: return {x.sat + y.sat, {}};
    case AND_B: return {x.sat + y.sat + POP, x.dsat + y.dsat + POP};
    case OR_B: return {((x.sat + y.dsat) | (x.dsat + y.sat)) + POP, x.dsat + y.dsat + POP};
    case OR_C: return {(x.sat + POP) | (x.dsat + POP + y.sat), {}};
    // OP_IFDUP copies only a true value, so just the path that satisfies x has the extra PUSH.
    case OR_D: return {(x.sat + PUSH + POP) | (x.dsat + POP + y.sat), x.dsat + POP + y.dsat};
    case OR_I: return {POP + (x.sat | y.sat), POP + (x.dsat | y.dsat)};
    case ANDOR: return {(x.sat + POP + y.sat) | (x.dsat + POP + z.sat), x.dsat + POP + z.dsat};
    case THRESH: {
        const auto sum{ThresholdBounds(m_subs, m_k, NOTHING, POP, [](const Node& node) { return node.m_stack_size; })};
        return {sum.sat + PUSH + POP, sum.dsat + PUSH + POP};
    }
    }
    assert(false);
}

internal::WitnessSize Node::CalcWitnessSize() const
{
    // Each element is counted with its length byte.
    constexpr uint32_t FALSE_SIZE{1};
    constexpr uint32_t TRUE_SIZE{2};
    // Upper bounds: a Schnorr signature of 64 bytes or a DER one of up to 71, each with a sighash
    // byte.
    const uint32_t signature{IsTapscript(m_script_ctx) ? 1u + 65 : 1u + 72};
    const uint32_t key{IsTapscript(m_script_ctx) ? 1u + 32 : 1u + 33};
    const uint32_t n_keys = m_keys.size();
    const auto size_of = [](const Node& sub) { return sub.m_witness_size; };
    switch (m_fragment) {
    case ZERO: return {{}, 0};
    case ONE:
    case OLDER:
    case AFTER: return {0, {}};
    case PK_K: return {signature, FALSE_SIZE};
    case PK_H: return {signature + key, FALSE_SIZE + key};
    case SHA256:
    case HASH256:
    case RIPEMD160:
    case HASH160: return {1 + PREIMAGE_SIZE, {}};
    // The additional empty element is the dummy that OP_CHECKMULTISIG pops.
    case MULTI: return {m_k * signature + FALSE_SIZE, (m_k + 1) * FALSE_SIZE};
    // Unlike multi, every key without a signature needs an empty element: 2 of 3 takes 2 * 66 + 1
    // = 133 bytes.
    case MULTI_A: return {m_k * signature + (n_keys - m_k) * FALSE_SIZE, n_keys * FALSE_SIZE};
    case WRAPPER_D: return {size_of(m_subs[0]).sat + TRUE_SIZE, FALSE_SIZE};
    case WRAPPER_J: return {size_of(m_subs[0]).sat, FALSE_SIZE};
    case OR_I: {
        const auto x{size_of(m_subs[0])}, y{size_of(m_subs[1])};
        // The selector for OP_IF comes on top of the branch's own cost: a true value picks x, an
        // empty one picks y.
        return {(x.sat + TRUE_SIZE) | (y.sat + FALSE_SIZE), (x.dsat + TRUE_SIZE) | (y.dsat + FALSE_SIZE)};
    }
    default: return CombineCounts(*this, size_of);
    }
}

std::optional<uint32_t> Node::GetOps() const
{
    if (!m_ops.multisig_keys.sat.valid) return std::nullopt;
    return m_ops.count + m_ops.multisig_keys.sat.value;
}

std::optional<uint32_t> Node::GetStackSize() const
{
    if (!m_stack_size.sat.valid) return std::nullopt;
    // `net` is relative to the end of the path, so what the script leaves behind is added. A plain
    // key check has net 0 and peak 1; with its one result that means one witness element here, and
    // two elements at the highest point in GetExecStackSize.
    return m_stack_size.sat.net + ResultElements();
}

std::optional<uint32_t> Node::GetExecStackSize() const
{
    if (!m_stack_size.sat.valid) return std::nullopt;
    return m_stack_size.sat.peak + ResultElements();
}

std::optional<uint32_t> Node::GetWitnessSize() const
{
    if (!m_witness_size.sat.valid) return std::nullopt;
    return m_witness_size.sat.value;
}

bool Node::WithinResourceLimits() const
{
    if (!IsValid()) return false;
    // Tapscript has no opcode limit, so only the height during execution is compared. A node that
    // cannot be satisfied has no value, counts as 0 and passes.
    if (IsTapscript(m_script_ctx)) return GetExecStackSize().value_or(0) <= MAX_STACK_SIZE;
    return GetOps().value_or(0) <= MAX_OPS_PER_SCRIPT && GetStackSize().value_or(0) <= MAX_P2WSH_WITNESS_ELEMENTS;
}

} // namespace miniscript
