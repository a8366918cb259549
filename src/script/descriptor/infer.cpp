/*
 * Turns an output script back into a descriptor, working from the outside in. A script is matched
 * against the standard templates, and a hash found in it is looked up in the provider to get the
 * key or script behind it, which is then inferred in its own context. Inside a witness, a script
 * that fits no template is tried as miniscript. A null for an inner key or script makes the
 * description that needs it fail too, and a simpler one takes its place: the bare output key for
 * taproot, else an address, else the raw script.
 */
#include "crypto/ripemd160.h"
#include "script/descriptor/descriptor.h"
#include "script/descriptor/key_expression.h"
#include "script/descriptor/kinds.h"
#include "script/descriptor/miniscript_keys.h"
#include "script/solver.h"

namespace descriptor {
namespace {

using enum ParseScriptContext;
using Bytes = std::vector<unsigned char>;

/// `make` applied to what was inferred, if anything was.
template <typename T>
DescriptorPtr WrapIfAny(std::unique_ptr<T> inferred, const auto& make)
{
    // `make` is not called on null, so a failed lookup passes outwards as null and never becomes a
    // descriptor with an empty child.
    return inferred ? make(std::move(inferred)) : nullptr;
}

/// Recognises scripts with the help of a provider. Every member gives null for what it cannot describe.
class ScriptInferrer
{
public:
    explicit ScriptInferrer(const SigningProvider& provider) : m_provider{provider} {}

    DescriptorPtr InferScript(const CScript& script, ParseScriptContext ctx) const
    {
        // Templates come first, so a plain key check inside a witness is described as `pk`
        // directly and does not go through miniscript.
        DescriptorPtr standard{ctx == P2TR ? InferStandardLeaf(script) : InferStandardScript(script, ctx)};
        if (standard || IsOutsideWitness(ctx)) return standard;
        return InferMiniscript(script, ctx);
    }

private:
    DescriptorPtr InferStandardLeaf(const CScript& script) const
    {
        constexpr size_t KEY_SIZE{XOnlyPubKey::SIZE};
        // 34 bytes in all: the length byte 32, the 32 bytes of the key, and the opcode.
        if (script.size() == KEY_SIZE + 2 && script.front() == KEY_SIZE && script.back() == OP_CHECKSIG) {
            const XOnlyPubKey key{std::span{script.data() + 1, KEY_SIZE}};
            return MakePK(InferXOnlyKeyExpression(key, m_provider), /*xonly=*/true);
        }

        const auto multi_a{MatchMultiA(script)};
        if (!multi_a) return nullptr;
        KeyList keys;
        for (const std::span<const unsigned char> bytes : multi_a->second) {
            // One key of another length rejects the template for the whole leaf; `InferScript`
            // then tries miniscript.
            if (bytes.size() != KEY_SIZE) return nullptr;
            keys.push_back(InferXOnlyKeyExpression(XOnlyPubKey{bytes}, m_provider));
        }
        return MakeMultiA(multi_a->first, std::move(keys), /*sorted=*/false);
    }

    DescriptorPtr InferStandardScript(const CScript& script, ParseScriptContext ctx) const
    {
        std::vector<Bytes> solutions;
        switch (Solver(script, solutions)) {
        case TxoutType::PUBKEY:
            return WrapIfAny(InferKeyExpression(CPubKey{solutions[0]}, ctx, m_provider),
                             [](KeyPtr key) { return MakePK(std::move(key), /*xonly=*/false); });
        case TxoutType::PUBKEYHASH: return WrapIfAny(InferKeyBehind(solutions[0], ctx), MakePKH);
        case TxoutType::MULTISIG: return InferMultisig(solutions, ctx);
        case TxoutType::SCRIPTHASH:
            // Accepted only at the top, so `sh` never nests. With the context tests on the witness
            // cases below, this bounds the recursion: the deepest chain is `sh`, then `wsh`, then
            // its script.
            return ctx == TOP ? WrapIfAny(InferScriptBehind(uint160{solutions[0]}, P2SH), MakeSH) : nullptr;
        case TxoutType::WITNESS_V0_KEYHASH:
            return IsOutsideWitness(ctx) ? WrapIfAny(InferKeyBehind(solutions[0], P2WPKH), MakeWPKH) : nullptr;
        case TxoutType::WITNESS_V0_SCRIPTHASH:
            return IsOutsideWitness(ctx) ? WrapIfAny(InferScriptBehind(WitnessScriptID(solutions[0]), P2WSH), MakeWSH)
                                         : nullptr;
        case TxoutType::WITNESS_V1_TAPROOT: return ctx == TOP ? InferTaproot(XOnlyPubKey{solutions[0]}) : nullptr;
        default: return nullptr;
        }
    }

    /// A witness program is the SHA-256 of its script, which is half way to the script's id.
    static uint160 WitnessScriptID(const Bytes& program)
    {
        uint160 id;
        // The result is the id under which `PayToHashOf` files a script, so one lookup by
        // `CScriptID` serves both `sh` and `wsh`.
        CRIPEMD160{}.Write(program.data(), program.size()).Finalize(id.data());
        return id;
    }

    KeyPtr InferKeyBehind(const Bytes& hash, ParseScriptContext ctx) const
    {
        CPubKey key;
        // `ctx` is that of the key, not of the script holding the hash: for a witness key hash it
        // is `P2WPKH`, which makes an uncompressed key give null.
        return m_provider.GetPubKey(CKeyID{uint160{hash}}, key) ? InferKeyExpression(key, ctx, m_provider) : nullptr;
    }

    DescriptorPtr InferScriptBehind(const uint160& id, ParseScriptContext ctx) const
    {
        CScript script;
        return m_provider.GetCScript(CScriptID{id}, script) ? InferScript(script, ctx) : nullptr;
    }

    DescriptorPtr InferMultisig(const std::vector<Bytes>& solutions, ParseScriptContext ctx) const
    {
        KeyList keys;
        // The keys lie between the threshold and the key count. For 2 of 3 the solutions are {2},
        // K1, K2, K3, {3}: five entries, of which three are taken from index 1.
        for (const Bytes& bytes : std::span{solutions}.subspan(1, solutions.size() - 2)) {
            keys.push_back(InferKeyExpression(CPubKey{bytes}, ctx, m_provider));
            if (!keys.back()) return nullptr;
        }
        // A script does not tell whether its keys were sorted, so the unsorted form is used; it
        // keeps the order found and thus gives back the same script.
        return MakeMultisig(solutions.front().front(), std::move(keys), /*sorted=*/false);
    }

    DescriptorPtr InferTaproot(const XOnlyPubKey& output_key) const
    {
        // The tree says more than the output key alone, so it is tried first. If any part of it
        // cannot be described, the output is still given by its key.
        if (DescriptorPtr with_tree{InferTaprootWithTree(output_key)}) return with_tree;
        return output_key.IsFullyValid() ? MakeRawTR(InferXOnlyKeyExpression(output_key, m_provider)) : nullptr;
    }

    DescriptorPtr InferTaprootWithTree(const XOnlyPubKey& output_key) const
    {
        TaprootSpendData spenddata;
        if (!m_provider.GetTaprootSpendData(output_key, spenddata)) return nullptr;
        const auto tree{InferTaprootTree(spenddata, output_key)};
        if (!tree) return nullptr;

        DescriptorList leaves;
        std::vector<int> depths;
        for (const auto& [depth, script, leaf_version] : *tree) {
            // The descriptor built below marks its leaves as tapscript, so another leaf version
            // could not be reproduced.
            if (leaf_version != TAPROOT_LEAF_TAPSCRIPT) return nullptr;
            leaves.push_back(InferScript({script.begin(), script.end()}, P2TR));
            if (!leaves.back()) return nullptr;
            // Leaves and depths are pushed in step, because `MakeTR` pairs them by index.
            depths.push_back(depth);
        }
        return MakeTR(InferXOnlyKeyExpression(spenddata.internal_key, m_provider), std::move(leaves),
                      std::move(depths));
    }

    DescriptorPtr InferMiniscript(const CScript& script, ParseScriptContext ctx) const
    {
        KeyInferrer keys{m_provider, ctx};
        auto node{miniscript::FromScript(script, keys)};
        if (!node || !node->IsSane()) return nullptr;
        // `FromScript` must have run before `Keys()` is read, as it is the parse that collects the
        // keys. An inferred key has one form, hence alternative 0.
        return MakeMiniscript(TakeAlternative(keys.Keys(), 0), std::move(*node));
    }

    // Held by reference, so the provider must outlive the inferrer.
    const SigningProvider& m_provider;
};

} // namespace
} // namespace descriptor

// Never returns null, since any script can at least be given as raw.
std::unique_ptr<Descriptor> InferDescriptor(const CScript& script, const SigningProvider& provider)
{
    using namespace descriptor;
    if (DescriptorPtr inferred{ScriptInferrer{provider}.InferScript(script, ParseScriptContext::TOP)}) return inferred;
    CTxDestination destination;
    // The address form is taken only if it leads back to exactly this script; otherwise the
    // descriptor would stand for a different output.
    if (ExtractDestination(script, destination) && GetScriptForDestination(destination) == script) {
        return MakeAddress(std::move(destination));
    }
    return MakeRaw(script);
}
