/*
 * Gives each kind of descriptor its output scripts and the bounds on the size of a spend.
 * `MakeScripts` receives keys that are already derived and one script per sub-descriptor, and
 * records in `out` the scripts and trees that a hash or output key hides. Bounds pass from inner
 * to outer: `MaxSatSize` counts plain bytes, and `MaxSatisfactionWeight` of the outermost kind
 * scales them, by four in a scriptSig and by one in a witness. A bound that is not known is null
 * and makes those that depend on it null. The factories at the end are the way in, since the
 * classes are local.
 */
#include "script/descriptor/kinds.h"

#include "consensus/limits.h"
#include "keys/key_io.h"
#include "script/assemble.h"
#include "script/solver.h"
#include "script/taproot_builder.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/text.h"

#include <algorithm>

namespace descriptor {
namespace {

using Keys = const std::vector<CPubKey>&;
using Scripts = std::span<const CScript>;
using Bound = std::optional<int64_t>;

// Lengths fixed by the standard forms. P2PKH is four opcodes and a pushed 20-byte hash, 4 + 21 =
// 25; P2SH is two opcodes and such a push, 23. The witness forms are a version opcode and a push
// of 20 or 32 bytes: 22 and 34.
constexpr int64_t P2PKH_SIZE{25};
constexpr int64_t P2SH_SIZE{23};
constexpr int64_t P2WPKH_SIZE{22};
constexpr int64_t P2WSH_SIZE{34};
constexpr int64_t P2TR_SIZE{34};

/// The bytes that a short item takes in a script or a witness, with its length.
constexpr int64_t PushSize(int64_t item_size)
{
    // One length byte is enough for the signatures and keys counted here. An empty item costs just
    // that byte, so `PushSize(0)` is 1.
    return 1 + item_size;
}

// A Schnorr signature has 64 bytes, or 65 with an explicit hash type. The longer form is counted,
// which makes 66.
constexpr int64_t SCHNORR_SIG_PUSH{PushSize(65)};
/// An x-only key and the opcode that checks a signature against it.
constexpr int64_t XONLY_CHECK_SIZE{PushSize(XOnlyPubKey::SIZE) + 1};

// With the length byte this is 73 or 72.
constexpr int64_t EcdsaSigPush(bool use_max_sig)
{
    return PushSize(use_max_sig ? 72 : 71);
}

// Measured on a real script because the size depends on the value: 1 to 16 have opcodes of their
// own and take one byte, while 17 takes two.
int64_t NumberPushSize(int64_t number)
{
    return AssembleScript(number).size();
}

// Bytes of a scriptSig are not witness data, so each weighs four units. Null stays null.
Bound WeightInScriptSig(Bound size)
{
    return size ? Bound{*size * WITNESS_SCALE_FACTOR} : std::nullopt;
}

/// Gives the class `Self` its `Clone`.
template <typename Self, typename Base = DescriptorImpl>
class Kind : public Base
{
public:
    using Base::Base;
    // Copies through `Self`, so the members of the concrete class are kept as well; the copy
    // constructor of `DescriptorImpl` makes the keys and sub-descriptors deep copies. The cast
    // holds only if a class passes itself as `Self`.
    DescriptorPtr Clone() const final { return std::make_unique<Self>(static_cast<const Self&>(*this)); }
};

// Covers a bare key check and, if `m_xonly` is set, the tapscript leaf. The flag changes the
// script, its size and the kind of signature counted.
class PKDescriptor final : public Kind<PKDescriptor>
{
public:
    PKDescriptor(KeyPtr key, bool xonly) : Kind{"pk", std::move(key)}, m_xonly{xonly} {}

    // With a compressed key this is 34 + 1 = 35 bytes; in the x-only form it is 33 + 1 = 34.
    Bound ScriptSize() const override { return m_xonly ? XONLY_CHECK_SIZE : PushSize(m_key_args[0]->GetKeySize()) + 1; }
    Bound MaxSatSize(bool use_max_sig) const override { return m_xonly ? SCHNORR_SIG_PUSH : EcdsaSigPush(use_max_sig); }
    Bound MaxSatisfactionWeight(bool use_max_sig) const override { return WeightInScriptSig(MaxSatSize(use_max_sig)); }
    Bound MaxSatisfactionElems() const override { return 1; }

private:
    std::vector<CScript> MakeScripts(Keys keys, Scripts, FlatSigningProvider&) const override
    {
        // `keys[0]` is the single key that the constructor takes, here and in the other one-key
        // kinds.
        if (!m_xonly) return {GetScriptForRawPubKey(keys[0])};
        return {AssembleScript(ToByteVector(XOnlyPubKey{keys[0]}), OP_CHECKSIG)};
    }

    bool m_xonly;
};

// The key is hidden by a hash, so a spend must show it along with the signature: two elements.
// With a compressed key that is at most 73 + 34 = 107 bytes, or a weight of 428 in a scriptSig.
class PKHDescriptor final : public Kind<PKHDescriptor>
{
public:
    explicit PKHDescriptor(KeyPtr key) : Kind{"pkh", std::move(key)} {}

    std::optional<OutputType> GetOutputType() const override { return OutputType::LEGACY; }
    Bound ScriptSize() const override { return P2PKH_SIZE; }
    Bound MaxSatSize(bool use_max_sig) const override
    {
        return EcdsaSigPush(use_max_sig) + PushSize(m_key_args[0]->GetKeySize());
    }
    Bound MaxSatisfactionWeight(bool use_max_sig) const override { return WeightInScriptSig(MaxSatSize(use_max_sig)); }
    Bound MaxSatisfactionElems() const override { return 2; }

private:
    std::vector<CScript> MakeScripts(Keys keys, Scripts, FlatSigningProvider&) const override
    {
        return {GetScriptForDestination(PKHash{keys[0]})};
    }
};

// Has the same two elements as `pkh`, but in the witness, so the 107 bytes are also the weight.
// `OutputType::BECH32` is what `SHDescriptor` looks for to learn that it wraps a witness program.
class WPKHDescriptor final : public Kind<WPKHDescriptor>
{
public:
    explicit WPKHDescriptor(KeyPtr key) : Kind{"wpkh", std::move(key)} {}

    std::optional<OutputType> GetOutputType() const override { return OutputType::BECH32; }
    Bound ScriptSize() const override { return P2WPKH_SIZE; }
    Bound MaxSatSize(bool use_max_sig) const override
    {
        // The compressed size can be taken as fixed, since the parser and the inferrer refuse
        // uncompressed keys within a witness.
        return EcdsaSigPush(use_max_sig) + PushSize(CPubKey::COMPRESSED_SIZE);
    }
    Bound MaxSatisfactionWeight(bool use_max_sig) const override { return MaxSatSize(use_max_sig); }
    Bound MaxSatisfactionElems() const override { return 2; }

private:
    std::vector<CScript> MakeScripts(Keys keys, Scripts, FlatSigningProvider&) const override
    {
        return {GetScriptForDestination(WitnessV0KeyHash{keys[0]})};
    }
};

/// The output script that pays to `script` by this kind of hash. `out` learns the script.
template <typename Hash>
CScript PayToHashOf(const CScript& script, FlatSigningProvider& out)
{
    // Filed under `CScriptID` whichever hash the output uses, so a witness script is also found by
    // that id. A script already present is left as it is.
    out.m_scripts.try_emplace(CScriptID{script}, script);
    return GetScriptForDestination(Hash{script});
}

// One key with several output scripts, so it is not a single type and leaves the output type and
// the bounds at the null of the base.
class ComboDescriptor final : public Kind<ComboDescriptor>
{
public:
    explicit ComboDescriptor(KeyPtr key) : Kind{"combo", std::move(key)} {}

    bool IsSingleType() const override { return false; }

private:
    std::vector<CScript> MakeScripts(Keys keys, Scripts, FlatSigningProvider& out) const override
    {
        const CPubKey& key{keys[0]};
        std::vector<CScript> scripts{GetScriptForRawPubKey(key), GetScriptForDestination(PKHash{key})};
        // Witness outputs need a compressed key. An uncompressed one therefore gives two scripts
        // and a compressed one four, always in this order.
        if (key.IsCompressed()) {
            const CScript p2wpkh{GetScriptForDestination(WitnessV0KeyHash{key})};
            scripts.push_back(p2wpkh);
            // The P2SH form wraps the P2WPKH script just made; `out` must learn that script, as
            // the output shows only its hash.
            scripts.push_back(PayToHashOf<ScriptHash>(p2wpkh, out));
        }
        return scripts;
    }
};

// Carries a key without any output: `HasScripts` is false, and the empty list that expansion
// yields is the normal result.
class UnusedDescriptor final : public Kind<UnusedDescriptor>
{
public:
    explicit UnusedDescriptor(KeyPtr key) : Kind{"unused", std::move(key)} {}

    bool HasScripts() const override { return false; }

private:
    std::vector<CScript> MakeScripts(Keys, Scripts, FlatSigningProvider&) const override { return {}; }
};

/// Some number of signatures out of a list of keys.
class ThresholdDescriptor : public DescriptorImpl
{
protected:
    // The prefix makes the printed name agree with `m_sorted`, as in "sortedmulti" and
    // "sortedmulti_a".
    ThresholdDescriptor(const std::string& name, int threshold, KeyList keys, bool sorted)
        : DescriptorImpl{sorted ? "sorted" + name : name, std::move(keys)}, m_threshold{threshold}, m_sorted{sorted}
    {}

    std::string ToStringExtra() const final { return NumberToText(m_threshold); }
    int64_t KeyCount() const { return std::ssize(m_key_args); }

    // The keys are converted before they are sorted, so x-only keys are ordered by x alone.
    // Sorting them as compressed keys would put the parity byte first and could give another
    // order, and thus another script. `m_key_args` is untouched, so the text keeps the order in
    // which the keys were given.
    template <typename Key>
    std::vector<Key> InScriptOrder(Keys keys) const
    {
        std::vector<Key> ordered(keys.begin(), keys.end());
        if (m_sorted) std::sort(ordered.begin(), ordered.end());
        return ordered;
    }

    // Expected to lie between 1 and the number of keys; nothing in these classes checks it, and
    // the size bounds rely on it.
    int m_threshold;
    bool m_sorted;
};

class MultisigDescriptor final : public Kind<MultisigDescriptor, ThresholdDescriptor>
{
public:
    MultisigDescriptor(int threshold, KeyList keys, bool sorted) : Kind{"multi", threshold, std::move(keys), sorted} {}

    Bound ScriptSize() const override
    {
        // The two numbers and the closing opcode, then the keys. For 2 of 3 with compressed keys:
        // 1 + 1 + 1 + 3 * 34 = 105.
        int64_t size{NumberPushSize(m_threshold) + NumberPushSize(KeyCount()) + 1};
        for (const KeyPtr& key : m_key_args)
            size += PushSize(key->GetKeySize());
        return size;
    }
    // `OP_CHECKMULTISIG` pops one element more than it uses, so an empty one precedes the
    // signatures. This is also the extra 1 in `MaxSatisfactionElems`. For 2 of 3: 1 + 2 * 73 =
    // 147.
    Bound MaxSatSize(bool use_max_sig) const override { return PushSize(0) + m_threshold * EcdsaSigPush(use_max_sig); }
    Bound MaxSatisfactionWeight(bool use_max_sig) const override { return WeightInScriptSig(MaxSatSize(use_max_sig)); }
    Bound MaxSatisfactionElems() const override { return m_threshold + 1; }

private:
    std::vector<CScript> MakeScripts(Keys keys, Scripts, FlatSigningProvider&) const override
    {
        return {GetScriptForMultisig(m_threshold, InScriptOrder<CPubKey>(keys))};
    }
};

// The tapscript form of a threshold, which checks the keys one after another and compares the
// count of good signatures at the end. It gives no weight of its own, because `TaprootDescriptor`
// bounds the key path.
class MultiADescriptor final : public Kind<MultiADescriptor, ThresholdDescriptor>
{
public:
    MultiADescriptor(int threshold, KeyList keys, bool sorted) : Kind{"multi_a", threshold, std::move(keys), sorted} {}

    // For 2 of 3: 3 * 34 + 1 + 1 = 104.
    Bound ScriptSize() const override { return KeyCount() * XONLY_CHECK_SIZE + NumberPushSize(m_threshold) + 1; }
    Bound MaxSatSize(bool) const override
    {
        // Each key needs an element, and an unused one gets an empty item of one byte. For 2 of 3:
        // 2 * 66 + 1 = 133.
        return m_threshold * SCHNORR_SIG_PUSH + (KeyCount() - m_threshold) * PushSize(0);
    }
    Bound MaxSatisfactionElems() const override { return KeyCount(); }

private:
    std::vector<CScript> MakeScripts(Keys keys, Scripts, FlatSigningProvider&) const override
    {
        CScript script;
        for (const XOnlyPubKey& key : InScriptOrder<XOnlyPubKey>(keys)) {
            // The first check starts the count and the later ones add to it: K1 CHECKSIG K2
            // CHECKSIGADD K3 CHECKSIGADD 2 NUMEQUAL. The script must therefore be empty when the
            // loop begins.
            const OpcodeType check{script.empty() ? OP_CHECKSIG : OP_CHECKSIGADD};
            script << std::span{key.begin(), key.end()} << check;
        }
        return {AssembleScript(std::move(script), m_threshold, OP_NUMEQUAL)};
    }
};

/// Pays to the hash of another descriptor's script, which a spend reveals as one more element.
template <typename Hash>
class ScriptHashDescriptor : public DescriptorImpl
{
public:
    Bound MaxSatisfactionElems() const final
    {
        // Null if the inner count is not known; adding one to an unknown count would pass for a
        // real bound.
        const Bound inner{Inner().MaxSatisfactionElems()};
        return inner ? Bound{*inner + 1} : std::nullopt;
    }

protected:
    using DescriptorImpl::DescriptorImpl;

    // There is exactly one sub-descriptor, since the derived classes use the constructor that
    // takes a single one.
    const DescriptorImpl& Inner() const { return *m_subdescriptor_args.front(); }
    std::vector<CScript> MakeScripts(Keys, Scripts scripts, FlatSigningProvider& out) const final
    {
        return {PayToHashOf<Hash>(scripts.front(), out)};
    }
};

class SHDescriptor final : public Kind<SHDescriptor, ScriptHashDescriptor<ScriptHash>>
{
public:
    explicit SHDescriptor(DescriptorPtr inner) : Kind{"sh", std::move(inner)} {}

    std::optional<OutputType> GetOutputType() const override
    {
        return WrapsWitness() ? OutputType::P2SH_SEGWIT : OutputType::LEGACY;
    }
    Bound ScriptSize() const override { return P2SH_SIZE; }
    Bound MaxSatisfactionWeight(bool use_max_sig) const override
    {
        const Bound script{Inner().ScriptSize()};
        const Bound satisfaction{Inner().MaxSatSize(use_max_sig)};
        if (!script || !satisfaction) return std::nullopt;
        // The wrapped script is pushed in the scriptSig and weighs four per byte; the rest does so
        // only if it is not in a witness. For `sh(wpkh(K))`: 23 * 4 + 107 = 199. For `sh(pk(K))`
        // with a compressed key: 36 * 4 + 73 * 4 = 436.
        return PushSize(*script) * WITNESS_SCALE_FACTOR + *satisfaction * (WrapsWitness() ? 1 : WITNESS_SCALE_FACTOR);
    }

private:
    // Within this document the inner kinds of this type are `wpkh` and `wsh`. Both report their
    // `MaxSatSize` in witness bytes, which is why it is not scaled.
    bool WrapsWitness() const { return Inner().GetOutputType() == OutputType::BECH32; }
};

class WSHDescriptor final : public Kind<WSHDescriptor, ScriptHashDescriptor<WitnessV0ScriptHash>>
{
public:
    explicit WSHDescriptor(DescriptorPtr inner) : Kind{"wsh", std::move(inner)} {}

    std::optional<OutputType> GetOutputType() const override { return OutputType::BECH32; }
    Bound ScriptSize() const override { return P2WSH_SIZE; }
    // Includes the witness script, as `SHDescriptor` adds only the script that it pushes itself.
    // For 2 of 3 with compressed keys: 1 + 105 + 147 = 253.
    Bound MaxSatSize(bool use_max_sig) const override
    {
        const Bound script{Inner().ScriptSize()};
        const Bound satisfaction{Inner().MaxSatSize(use_max_sig)};
        if (!script || !satisfaction) return std::nullopt;
        // The length prefix of a witness item grows with the script, from one byte to three at 253
        // bytes, so `PushSize` would not do.
        return CompactSizeLength(*script) + *script + *satisfaction;
    }
    Bound MaxSatisfactionWeight(bool use_max_sig) const override { return MaxSatSize(use_max_sig); }
};

/// A taproot output, whose bounds are those of a key-path spend.
class TaprootDescriptor : public DescriptorImpl
{
public:
    std::optional<OutputType> GetOutputType() const final { return OutputType::BECH32M; }
    Bound ScriptSize() const final { return P2TR_SIZE; }
    // One signature by the output key, without any script. A spend through a leaf can weigh more
    // and is not covered.
    Bound MaxSatisfactionWeight(bool) const final { return SCHNORR_SIG_PUSH; }
    Bound MaxSatisfactionElems() const final { return 1; }

protected:
    using DescriptorImpl::DescriptorImpl;
};

// The key is used as the output key as it stands, without a tweak, so `out` has no tree to learn.
class RawTRDescriptor final : public Kind<RawTRDescriptor, TaprootDescriptor>
{
public:
    explicit RawTRDescriptor(KeyPtr output_key) : Kind{"rawtr", std::move(output_key)} {}

private:
    std::vector<CScript> MakeScripts(Keys keys, Scripts, FlatSigningProvider&) const override
    {
        const XOnlyPubKey output_key{keys[0]};
        // An x that lies on no curve point could not be spent by key; no script is given for it.
        if (!output_key.IsFullyValid()) return {};
        return {GetScriptForDestination(WitnessV1Taproot{output_key})};
    }
};

// Keeps the tree as a flat list of leaves in depth-first order with a depth for each. That is
// enough both to build the tree and to print its braces.
class TRDescriptor final : public Kind<TRDescriptor, TaprootDescriptor>
{
public:
    TRDescriptor(KeyPtr internal_key, DescriptorList leaves, std::vector<int> depths)
        : Kind{"tr", std::move(internal_key), std::move(leaves)}, m_depths{std::move(depths)}
    {
        // Both uses below index `m_depths` by leaf, so the lists must have equal length.
        Assert(m_subdescriptor_args.size() == m_depths.size());
    }

private:
    std::vector<CScript> MakeScripts(Keys keys, Scripts scripts, FlatSigningProvider& out) const override
    {
        TaprootBuilder builder;
        for (size_t i{0}; i < scripts.size(); ++i)
            builder.Add(m_depths[i], scripts[i], TAPROOT_LEAF_TAPSCRIPT);
        const XOnlyPubKey internal_key{keys[0]};
        // Must precede `Finalize`, which needs a complete tree and a valid internal key. Depths
        // that do not close the tree give no script.
        if (!builder.IsComplete() || !internal_key.IsFullyValid()) return {};

        const WitnessV1Taproot output{builder.Finalize(internal_key).GetOutput()};
        // The output has been read before the builder is moved away. It is the key under which a
        // signer finds the tree again.
        out.m_taproot_trees[output] = std::move(builder);
        return {GetScriptForDestination(output)};
    }

    // Rebuilds the braces from the depths. For leaves A, B, C with depths 1, 2, 2 the text grows
    // as "{A,", then "{A,{B,", then "{A,{B,C}}". A single leaf of depth 0 gets no braces.
    std::string JoinSubdescriptors(const std::vector<std::string>& leaves) const override
    {
        std::string tree;
        // For each open brace, whether its second half has begun.
        std::vector<bool> in_right_branch;
        for (size_t i{0}; i < leaves.size(); ++i) {
            // Opens braces until the nesting equals the depth of the leaf, which then stands in a
            // first half.
            for (; std::ssize(in_right_branch) < m_depths[i]; in_right_branch.push_back(false))
                tree += '{';
            tree += leaves[i];
            // A leaf that ends a second half closes that brace, and this may in turn end the
            // second half of the one around it, hence the loop.
            for (; !in_right_branch.empty() && in_right_branch.back(); in_right_branch.pop_back())
                tree += '}';
            // The innermost brace still open has just had its first half finished, so its second
            // one starts here.
            if (!in_right_branch.empty()) {
                tree += ',';
                in_right_branch.back() = true;
            }
        }
        return tree;
    }

    std::vector<int> m_depths;
};

/// A script that is given outright, with nothing on how to spend it.
class OpaqueDescriptor : public DescriptorImpl
{
public:
    bool IsSolvable() const final { return false; }
    Bound ScriptSize() const final { return m_script.size(); }
    std::optional<OutputType> GetOutputType() const final
    {
        CTxDestination destination;
        ExtractDestination(m_script, destination);
        // The result of the extraction is not tested; a script without an address is left to this
        // call to classify from what `destination` holds.
        return OutputTypeFromDestination(destination);
    }

protected:
    OpaqueDescriptor(std::string name, CScript script)
        : DescriptorImpl{std::move(name), KeyList{}}, m_script{std::move(script)}
    {}

    // The same script for any position, as there are no keys to derive.
    std::vector<CScript> MakeScripts(Keys, Scripts, FlatSigningProvider&) const final { return {m_script}; }

    CScript m_script;
};

class AddressDescriptor final : public Kind<AddressDescriptor, OpaqueDescriptor>
{
public:
    // The base is initialised first, so the script is made from `destination` before the move. The
    // destination is kept as well, for printing the address.
    explicit AddressDescriptor(CTxDestination destination)
        : Kind{"addr", GetScriptForDestination(destination)}, m_destination{std::move(destination)}
    {}

private:
    std::string ToStringExtra() const override { return EncodeDestination(m_destination); }

    CTxDestination m_destination;
};

class RawDescriptor final : public Kind<RawDescriptor, OpaqueDescriptor>
{
public:
    explicit RawDescriptor(CScript script) : Kind{"raw", std::move(script)} {}

private:
    std::string ToStringExtra() const override { return HexStr(m_script); }
};

} // namespace

// The only kind whose factory takes the form of the key: `xonly` must be true within a taproot
// leaf and false elsewhere, or the script would hold a key of the wrong length.
DescriptorPtr MakePK(KeyPtr key, bool xonly)
{
    return std::make_unique<PKDescriptor>(std::move(key), xonly);
}

DescriptorPtr MakePKH(KeyPtr key)
{
    return std::make_unique<PKHDescriptor>(std::move(key));
}

DescriptorPtr MakeWPKH(KeyPtr key)
{
    return std::make_unique<WPKHDescriptor>(std::move(key));
}

DescriptorPtr MakeCombo(KeyPtr key)
{
    return std::make_unique<ComboDescriptor>(std::move(key));
}

DescriptorPtr MakeRawTR(KeyPtr output_key)
{
    return std::make_unique<RawTRDescriptor>(std::move(output_key));
}

DescriptorPtr MakeUnused(KeyPtr key)
{
    return std::make_unique<UnusedDescriptor>(std::move(key));
}

// `keys` are given in the order in which they are to be printed; with `sorted` they are put in
// order only when a script is made.
DescriptorPtr MakeMultisig(int threshold, KeyList keys, bool sorted)
{
    return std::make_unique<MultisigDescriptor>(threshold, std::move(keys), sorted);
}

DescriptorPtr MakeMultiA(int threshold, KeyList keys, bool sorted)
{
    return std::make_unique<MultiADescriptor>(threshold, std::move(keys), sorted);
}

// Ownership of the inner descriptor passes to the new one, which follows it without a test for
// null, so it must not be null. The same holds for `MakeWSH`.
DescriptorPtr MakeSH(DescriptorPtr redeem_script)
{
    return std::make_unique<SHDescriptor>(std::move(redeem_script));
}

DescriptorPtr MakeWSH(DescriptorPtr witness_script)
{
    return std::make_unique<WSHDescriptor>(std::move(witness_script));
}

// `leaves` must be in depth-first order, and `depths` must have one entry for each. Both may be
// empty, for an output without scripts.
DescriptorPtr MakeTR(KeyPtr internal_key, DescriptorList leaves, std::vector<int> depths)
{
    return std::make_unique<TRDescriptor>(std::move(internal_key), std::move(leaves), std::move(depths));
}

DescriptorPtr MakeAddress(CTxDestination destination)
{
    return std::make_unique<AddressDescriptor>(std::move(destination));
}

DescriptorPtr MakeRaw(CScript script)
{
    return std::make_unique<RawDescriptor>(std::move(script));
}

} // namespace descriptor
