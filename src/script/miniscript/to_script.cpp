/*
 * Turns a node tree into its script, bottom up: `TreeEval` hands each node the finished scripts of
 * its children, and `NodeScript` places opcodes around them. In the other direction a `verify`
 * flag travels from parent to child, telling a node that its result is checked at once. Such a
 * node ends in a combined opcode such as OP_EQUALVERIFY, which saves the separate OP_VERIFY. The
 * lengths produced here have to match `ComputeScriptLen`.
 */
#include "script/miniscript/miniscript.h"

#include "script/assemble.h"

namespace miniscript {
namespace {

using enum Fragment;

/// Whether the result of a node's child `index` is verified at once, given whether the node's own is.
bool ChildIsVerified(bool verify, const Node& node, size_t index)
{
    // `v:` starts the flag whatever its own parent asks. `s:` and `and_v` only pass it on, because
    // their script ends with that child's last opcode; the first child of `and_v` is followed by
    // more code and gets false.
    const Fragment fragment{node.GetFragment()};
    if (fragment == WRAPPER_V) return true;
    return verify && (fragment == WRAPPER_S || (fragment == AND_V && index == 1));
}

CScript HashScript(OpcodeType hash, const Node& node, OpcodeType equal)
{
    // OP_SIZE leaves the preimage in place, so its length is checked before the hash consumes it.
    return AssembleScript(OP_SIZE, PREIMAGE_SIZE, OP_EQUALVERIFY, hash, node.Data(), equal);
}

CScript MultiScript(const Node& node, const ScriptKeyWriter& writer, bool verify)
{
    CScript script{AssembleScript(node.K())};
    for (const Key key : node.Keys()) {
        script << writer.KeyBytes(key);
    }
    // OP_CHECKMULTISIG reads the key count from the top of the stack, so it is pushed last: 2 of 3
    // gives `2 A B C 3 OP_CHECKMULTISIG`.
    return AssembleScript(std::move(script), node.Keys().size(), verify ? OP_CHECKMULTISIGVERIFY : OP_CHECKMULTISIG);
}

CScript MultiAScript(const Node& node, const ScriptKeyWriter& writer, bool verify)
{
    CScript script;
    for (const Key key : node.Keys()) {
        // OP_CHECKSIGADD needs a running count to add to, which the first key's OP_CHECKSIG
        // supplies. For 2 of 3: `A OP_CHECKSIG B OP_CHECKSIGADD C OP_CHECKSIGADD 2 OP_NUMEQUAL`.
        const OpcodeType check{script.empty() ? OP_CHECKSIG : OP_CHECKSIGADD};
        script << writer.KeyBytes(key) << check;
    }
    return AssembleScript(std::move(script), node.K(), verify ? OP_NUMEQUALVERIFY : OP_NUMEQUAL);
}

CScript NodeScript(const Node& node, std::span<CScript> subs, const ScriptKeyWriter& writer, bool verify)
{
    const OpcodeType equal{verify ? OP_EQUALVERIFY : OP_EQUAL};
    CScript x{subs.empty() ? CScript{} : std::move(subs[0])};
    switch (node.GetFragment()) {
    case ZERO: return AssembleScript(OP_0);
    case ONE: return AssembleScript(OP_1);
    case PK_K: return AssembleScript(writer.KeyBytes(node.Keys()[0]));
    case PK_H: return AssembleScript(OP_DUP, OP_HASH160, writer.KeyHashBytes(node.Keys()[0]), OP_EQUALVERIFY);
    case OLDER: return AssembleScript(node.K(), OP_CHECKSEQUENCEVERIFY);
    case AFTER: return AssembleScript(node.K(), OP_CHECKLOCKTIMEVERIFY);
    case SHA256: return HashScript(OP_SHA256, node, equal);
    case HASH256: return HashScript(OP_HASH256, node, equal);
    case RIPEMD160: return HashScript(OP_RIPEMD160, node, equal);
    case HASH160: return HashScript(OP_HASH160, node, equal);
    case WRAPPER_A: return AssembleScript(OP_TOALTSTACK, x, OP_FROMALTSTACK);
    case WRAPPER_S: return AssembleScript(OP_SWAP, x);
    case WRAPPER_C: return AssembleScript(std::move(x), verify ? OP_CHECKSIGVERIFY : OP_CHECKSIG);
    case WRAPPER_D: return AssembleScript(OP_DUP, OP_IF, x, OP_ENDIF);
    case WRAPPER_V:
        // A child without `x` was built with `verify` set and already ends in its VERIFY form; a
        // second OP_VERIFY would pop one element too many.
        if (node.Subs()[0].GetType() << "x"_mst) x << OP_VERIFY;
        return x;
    case WRAPPER_J: return AssembleScript(OP_SIZE, OP_0NOTEQUAL, OP_IF, x, OP_ENDIF);
    case WRAPPER_N: return AssembleScript(std::move(x), OP_0NOTEQUAL);
    case AND_V: return AssembleScript(std::move(x), subs[1]);
    case AND_B: return AssembleScript(std::move(x), subs[1], OP_BOOLAND);
    case OR_B: return AssembleScript(std::move(x), subs[1], OP_BOOLOR);
    case OR_C: return AssembleScript(std::move(x), OP_NOTIF, subs[1], OP_ENDIF);
    case OR_D: return AssembleScript(std::move(x), OP_IFDUP, OP_NOTIF, subs[1], OP_ENDIF);
    case OR_I: return AssembleScript(OP_IF, x, OP_ELSE, subs[1], OP_ENDIF);
    // OP_NOTIF enters its first branch when X left zero, so the third child is written before the
    // second.
    case ANDOR: return AssembleScript(std::move(x), OP_NOTIF, subs[2], OP_ELSE, subs[1], OP_ENDIF);
    case THRESH:
        // `thresh(2,X,Y,Z)` becomes `X Y OP_ADD Z OP_ADD 2 OP_EQUAL`. The sum counts satisfied
        // children, since `ThreshType` demands `u` of each: exactly 1 when satisfied.
        for (const CScript& sub : subs.subspan(1)) {
            x = AssembleScript(std::move(x), sub, OP_ADD);
        }
        return AssembleScript(std::move(x), node.K(), equal);
    case MULTI: return MultiScript(node, writer, verify);
    case MULTI_A: return MultiAScript(node, writer, verify);
    }
    assert(false);
}

} // namespace

CScript Node::ToScript(const ScriptKeyWriter& writer) const
{
    const bool is_tapscript{IsTapscript(m_script_ctx)};
    return TreeEval<CScript>(false, ChildIsVerified, [&](bool verify, const Node& node, std::span<CScript> subs) {
        if (node.m_fragment == MULTI) CheckNonFatal(!is_tapscript);
        if (node.m_fragment == MULTI_A) CheckNonFatal(is_tapscript);
        return NodeScript(node, subs, writer, verify);
    });
}

} // namespace miniscript
