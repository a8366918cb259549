/*
 * Works out witness stacks that satisfy or dissatisfy an expression. `ProduceInput` walks the tree
 * from the leaves up and builds a pair of candidates for every node from the pairs of its
 * children, `+` joining two stacks and `|` keeping the better one. Candidates carry flags for
 * availability, signatures and malleability, and every pair is checked against the node's type
 * before the parent uses it. `ProduceWitness` hands out the root's satisfaction only if it is
 * signed and not malleable.
 */
#include "script/miniscript/miniscript.h"

namespace miniscript {
namespace {

using enum Fragment;
using internal::InputResult;
using internal::StackCandidate;

// One element of no bytes, which script reads as false. `EmptyStack` by contrast has no elements,
// and `InvalidStack` stands for a stack that cannot be made.
StackCandidate ZeroStack()
{
    return StackCandidate{Bytes{}};
}

StackCandidate OneStack()
{
    return StackCandidate{Bytes{1}};
}

StackCandidate EmptyStack()
{
    return {};
}

StackCandidate InvalidStack()
{
    return StackCandidate{}.SetAvailable(Availability::NO);
}

StackCandidate NonCanonical(StackCandidate stack)
{
    stack.SetNonCanon();
    return stack;
}

/// A stack that satisfies more than it has to, so that anyone could strip the excess.
StackCandidate Overcomplete(StackCandidate stack)
{
    stack.SetMalleable().SetNonCanon();
    return stack;
}

StackCandidate SignatureStack(Satisfier& satisfier, Key key)
{
    Bytes signature;
    const Availability available{satisfier.MakeSignature(key, signature)};
    return StackCandidate{std::move(signature)}.SetWithSig().SetAvailable(available);
}

InputResult SatisfyHash(const Node& node, const Satisfier& satisfier)
{
    Bytes preimage;
    Availability available{satisfier.LookupPreimage(node.GetFragment(), node.Data(), preimage)};
    // Other signers supply preimages, and the script fails on one of any other length even if its hash is right.
    if (available == Availability::YES && preimage.size() != PREIMAGE_SIZE) available = Availability::NO;
    // Any wrong value of the right length dissatisfies, so anyone could swap the zeros for
    // something else; hence malleable.
    return {StackCandidate{Bytes(PREIMAGE_SIZE)}.SetMalleable(),
            StackCandidate{std::move(preimage)}.SetAvailable(available)};
}

/// Entry j of `sats` is the best stack that satisfies exactly j of the items so far. Puts one more item on top.
/// No entry depends on a later one, so those past `last_needed` are never built.
void AddItem(std::vector<StackCandidate>& sats, const InputResult& item, size_t last_needed)
{
    // The new top entry starts as impossible, so at first it can only be reached by satisfying
    // this item on top of the entry below.
    if (sats.size() <= last_needed) sats.push_back(InvalidStack());
    // Counting down keeps `sats[j - 1]` as it was before this item. Counting up would let one item
    // be counted twice.
    for (size_t j{sats.size() - 1}; j > 0; --j) {
        sats[j] = (std::move(sats[j]) + item.nsat) | (sats[j - 1] + item.sat);
    }
    sats[0] = std::move(sats[0]) + item.nsat;
}

InputResult SatisfyMulti(const Node& node, Satisfier& satisfier)
{
    // OP_CHECKMULTISIG pops one element more than it uses.
    std::vector<StackCandidate> sats{ZeroStack()};
    for (const Key key : node.Keys()) {
        // A key that does not sign adds no element. With k = 2 and signatures by A and C out of A,
        // B, C, the stack is the dummy, sig A, sig C, in key order as the opcode demands.
        AddItem(sats, {EmptyStack(), SignatureStack(satisfier, key)}, node.K());
    }
    StackCandidate nsat{ZeroStack()};
    // The dummy and k empty signatures: 3 elements for k = 2.
    for (uint32_t i{0}; i < node.K(); ++i) {
        nsat = std::move(nsat) + ZeroStack();
    }
    return {std::move(nsat), std::move(sats.at(node.K()))};
}

InputResult SatisfyMultiA(const Node& node, Satisfier& satisfier)
{
    std::vector<StackCandidate> sats{EmptyStack()};
    // Each key takes one element, empty if it does not sign. The first key's element must lie on
    // top, so it is added last.
    for (auto key{node.Keys().rbegin()}; key != node.Keys().rend(); ++key) {
        AddItem(sats, {ZeroStack(), SignatureStack(satisfier, *key)}, node.K());
    }
    // With k = 0 both results would be moved out of the same entry.
    CheckNonFatal(node.K() != 0);
    return {std::move(sats[0]), std::move(sats.at(node.K()))};
}

InputResult SatisfyThresh(const Node& node, std::span<const InputResult> subs)
{
    std::vector<StackCandidate> sats{EmptyStack()};
    for (auto sub{subs.rbegin()}; sub != subs.rend(); ++sub) {
        // Every count up to the number of children is needed, as all except k serve as
        // dissatisfactions below.
        AddItem(sats, *sub, subs.size());
    }
    StackCandidate nsat{std::move(sats[0])};
    // In a 2 of 3, satisfying 1 or 3 children also misses k, and so dissatisfies.
    for (size_t i{1}; i < sats.size(); ++i) {
        if (i != node.K()) nsat = std::move(nsat) | Overcomplete(std::move(sats[i]));
    }
    return {std::move(nsat), std::move(sats.at(node.K()))};
}

InputResult SatisfyWrapper(Fragment fragment, InputResult x)
{
    switch (fragment) {
    // The element on top decides whether the child runs: 1 enters it, an empty one skips it.
    case WRAPPER_D: return {ZeroStack(), std::move(x.sat) + OneStack()};
    case WRAPPER_V: return {InvalidStack(), std::move(x.sat)};
    case WRAPPER_J:
        // An unsigned dissatisfaction of the child may well start with a nonzero element, and so serve here too.
        return {ZeroStack().SetMalleable(x.nsat.IsAvailable() && !x.nsat.has_sig), std::move(x.sat)};
    default: return x;
    }
}

/// In every sum the right-hand part lies on top, and is consumed first.
InputResult SatisfyCombinator(Fragment fragment, std::span<const InputResult> subs)
{
    const InputResult& x{subs[0]};
    const InputResult& y{subs[1]};
    switch (fragment) {
    case AND_V: return {NonCanonical(y.nsat + x.sat), y.sat + x.sat};
    case AND_B: return {(y.nsat + x.nsat) | Overcomplete(y.sat + x.nsat) | Overcomplete(y.nsat + x.sat), y.sat + x.sat};
    case OR_B: return {y.nsat + x.nsat, (y.nsat + x.sat) | (y.sat + x.nsat) | Overcomplete(y.sat + x.sat)};
    case OR_C: return {InvalidStack(), x.sat | (y.sat + x.nsat)};
    case OR_D: return {y.nsat + x.nsat, x.sat | (y.sat + x.nsat)};
    // The top element picks the branch: 1 runs x, an empty one runs y.
    case OR_I: return {(x.nsat + OneStack()) | (y.nsat + ZeroStack()), (x.sat + OneStack()) | (y.sat + ZeroStack())};
    case ANDOR: {
        const InputResult& z{subs[2]};
        return {NonCanonical(y.nsat + x.sat) | (z.nsat + x.nsat), (y.sat + x.sat) | (z.sat + x.nsat)};
    }
    default: assert(false);
    }
}

InputResult SatisfyNode(const Node& node, std::span<InputResult> subs, Satisfier& satisfier)
{
    const Fragment fragment{node.GetFragment()};
    switch (fragment) {
    case ZERO: return {EmptyStack(), InvalidStack()};
    case ONE: return {InvalidStack(), EmptyStack()};
    case PK_K: return {ZeroStack(), SignatureStack(satisfier, node.Keys()[0])};
    case PK_H: {
        const StackCandidate key{satisfier.KeyBytes(node.Keys()[0])};
        // The script hashes the key first, so the key lies above the signature.
        return {ZeroStack() + key, SignatureStack(satisfier, node.Keys()[0]) + key};
    }
    case OLDER: return {InvalidStack(), satisfier.OlderSatisfied(node.K()) ? EmptyStack() : InvalidStack()};
    case AFTER: return {InvalidStack(), satisfier.AfterSatisfied(node.K()) ? EmptyStack() : InvalidStack()};
    case SHA256:
    case HASH256:
    case RIPEMD160:
    case HASH160: return SatisfyHash(node, satisfier);
    case MULTI: return SatisfyMulti(node, satisfier);
    case MULTI_A: return SatisfyMultiA(node, satisfier);
    case THRESH: return SatisfyThresh(node, subs);
    default:
        return IsWrapper(fragment) ? SatisfyWrapper(fragment, std::move(subs[0])) : SatisfyCombinator(fragment, subs);
    }
}

/// The type system predicts much about a node's stacks; a disagreement is a fault in one of the two.
void CheckAgainstType(const InputResult& ret, Type type)
{
    // The contents of an unavailable stack mean nothing, so the checks on size and signatures
    // apply to available ones only.
    const bool has_nsat{ret.nsat.IsAvailable()};
    const bool has_sat{ret.sat.IsAvailable()};
    if (type << "z"_mst && has_nsat) CheckNonFatal(ret.nsat.stack.size() == 0);
    if (type << "z"_mst && has_sat) CheckNonFatal(ret.sat.stack.size() == 0);
    if (type << "o"_mst && has_nsat) CheckNonFatal(ret.nsat.stack.size() == 1);
    if (type << "o"_mst && has_sat) CheckNonFatal(ret.sat.stack.size() == 1);
    if (type << "n"_mst && has_sat) CheckNonFatal(ret.sat.stack.size() >= 1);
    if (type << "n"_mst && has_nsat) CheckNonFatal(ret.nsat.stack.size() >= 1);
    // `n` promises that the top element of a satisfaction is not zero; the `j` wrapper relies on
    // this to tell it from the empty element that skips the child.
    if (type << "n"_mst && has_sat) CheckNonFatal(!ret.sat.stack.back().empty());
    if (type << "d"_mst) CheckNonFatal(ret.nsat.available != Availability::NO);
    if (type << "d"_mst) CheckNonFatal(!ret.nsat.has_sig);
    if (type << "d"_mst && !ret.nsat.malleable) CheckNonFatal(!ret.nsat.non_canon);
    if (type << "f"_mst && has_nsat) CheckNonFatal(ret.nsat.has_sig);
    if (type << "s"_mst && has_sat) CheckNonFatal(ret.sat.has_sig);
    if (type << "em"_mst) CheckNonFatal(ret.nsat.available != Availability::NO);
    if (type << "em"_mst) CheckNonFatal(!ret.nsat.malleable);
    if (type << "m"_mst && has_sat) CheckNonFatal(!ret.sat.malleable);
    if (has_sat && !ret.sat.malleable) CheckNonFatal(!ret.sat.non_canon);
}

} // namespace

InputResult Node::ProduceInput(Satisfier& satisfier) const
{
    return TreeEval<InputResult>([&](const Node& node, std::span<InputResult> subs) {
        InputResult result{SatisfyNode(node, subs, satisfier)};
        CheckAgainstType(result, node.m_type);
        return result;
    });
}

Availability Node::ProduceWitness(Satisfier& satisfier, std::vector<Bytes>& stack) const
{
    StackCandidate sat{ProduceInput(satisfier).sat};
    if (sat.malleable || !sat.has_sig) return Availability::NO;
    // From here on `stack` is overwritten even when the answer is not YES, so callers must go by
    // the answer.
    stack = std::move(sat.stack);
    return sat.available;
}

} // namespace miniscript
