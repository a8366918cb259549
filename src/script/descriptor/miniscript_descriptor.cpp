/*
 * Turns a miniscript tree and a numbered list of keys into a descriptor that gives scripts, text,
 * size limits and warnings. The tree holds key numbers, not keys, so each output passes it a
 * writer that looks the numbers up: ScriptMaker gives the bytes of the keys at one position,
 * StringMaker the text of the key expressions. Both writers keep references to lists they do not
 * own, so they are made for a single call. A number is an index, so the order of the key list must
 * not change.
 */
#include "crypto/hash.h"
#include "primitives/transaction.h"
#include "script/descriptor/kinds.h"
#include "util/format.h"

namespace descriptor {
namespace {

/// Writes the keys of one position into a script.
class ScriptMaker final : public miniscript::ScriptKeyWriter
{
public:
    ScriptMaker(const std::vector<CPubKey>& keys, miniscript::MiniscriptContext ms_ctx) : m_keys{keys}, m_ms_ctx{ms_ctx}
    {}

    miniscript::Bytes KeyBytes(miniscript::Key key) const override
    {
        // Tapscript signature checks take 32-byte x-only keys, so the parity byte is dropped
        // there; P2WSH gets the key as it is serialized. KeyID hashes these same bytes, so a key
        // hash in a tapscript covers 32 bytes, not 33.
        return IsTapscript(m_ms_ctx) ? ToByteVector(XOnlyPubKey{m_keys[key]}) : ToByteVector(m_keys[key]);
    }
    miniscript::Bytes KeyHashBytes(miniscript::Key key) const override { return ToByteVector(KeyID(key)); }
    CKeyID KeyID(miniscript::Key key) const { return CKeyID{Hash160(KeyBytes(key))}; }

private:
    const std::vector<CPubKey>& m_keys;
    miniscript::MiniscriptContext m_ms_ctx;
};

/// Writes key expressions into miniscript text.
class StringMaker final : public miniscript::TextKeyWriter
{
public:
    StringMaker(const KeyList& keys, const TextForm& form) : m_keys{keys}, m_form{form}
    {
        // Wallets are keyed by the hash of this form, and it has always kept the markers within miniscript.
        if (m_form.mode == DescriptorTextMode::PUBLIC_APOSTROPHE) m_form.mode = DescriptorTextMode::PUBLIC;
        if (m_form.mode == DescriptorTextMode::MARKING_TEMPLATE) m_form.mode = DescriptorTextMode::MARKING_SLOTS;
    }

    std::optional<std::string> KeyText(miniscript::Key key, bool& has_private_key) const override
    {
        return m_form.KeyText(*m_keys[key], has_private_key);
    }

private:
    const KeyList& m_keys;
    TextForm m_form;
};

/// Consensus ignores the bits of a relative lock beyond its mask, so a larger value locks for less than it says.
std::optional<std::string> WarnOfRelativeLock(uint32_t lock)
{
    // The type flag is cleared before comparing. 144 and 4194448 (144 with the flag set) both
    // pass, as 144 is left; 70000 gets the height warning, because the mask would cut it to 4464.
    if ((lock & ~CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG) <= CTxIn::SEQUENCE_LOCKTIME_MASK) return std::nullopt;
    if (lock & CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG) {
        return strprintf("time-based relative locktime: older(%u) > (65535 * 512) seconds is unsafe", lock);
    }
    return strprintf("height-based relative locktime: older(%u) > 65535 blocks is unsafe", lock);
}

class MiniscriptDescriptor final : public DescriptorImpl
{
public:
    MiniscriptDescriptor(KeyList keys, miniscript::Node node)
        : DescriptorImpl{"?", std::move(keys)}, m_node{std::move(node)}
    {}

    std::optional<int64_t> ScriptSize() const override { return m_node.ScriptSize(); }
    std::optional<int64_t> MaxSatSize(bool) const override { return m_node.GetWitnessSize(); }
    std::optional<int64_t> MaxSatisfactionElems() const override { return m_node.GetStackSize(); }

    std::vector<std::string> GetWarnings() const override
    {
        std::vector<std::string> warnings;
        // An explicit stack keeps a deep tree from using up the call stack. The last child is
        // popped first, so warnings do not come in the order of the text.
        for (std::vector<const miniscript::Node*> pending{&m_node}; !pending.empty();) {
            const miniscript::Node& node{*pending.back()};
            pending.pop_back();
            if (node.GetFragment() == miniscript::Fragment::OLDER) {
                if (auto warning{WarnOfRelativeLock(node.K())}) warnings.push_back(std::move(*warning));
            }
            for (const miniscript::Node& sub : node.Subs())
                pending.push_back(&sub);
        }
        return warnings;
    }

    std::optional<std::string> ToStringHelper(const TextForm& form, bool& has_private_key) const override
    {
        return m_node.ToString(StringMaker{m_key_args, form}, has_private_key);
    }

    DescriptorPtr Clone() const override { return MakeMiniscript(CloneAll(m_key_args), m_node.Clone()); }

private:
    std::vector<CScript> MakeScripts(const std::vector<CPubKey>& keys, std::span<const CScript>,
                                     FlatSigningProvider& out) const override
    {
        const ScriptMaker maker{keys, m_node.MsContext()};
        // A script may show just a hash or an x-only key, so the full keys go out under the ID
        // that this script form yields. If two keys share an ID, the entry already there stays.
        for (miniscript::Key key{0}; key < keys.size(); ++key)
            out.m_pubkeys.try_emplace(maker.KeyID(key), keys[key]);
        return {m_node.ToScript(maker)};
    }

    miniscript::Node m_node;
};

} // namespace

DescriptorPtr MakeMiniscript(KeyList keys, miniscript::Node node)
{
    return std::make_unique<MiniscriptDescriptor>(std::move(keys), std::move(node));
}

} // namespace descriptor
