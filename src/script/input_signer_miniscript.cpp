/*
 * Satisfies witness scripts and tapscript leaves by reading them as miniscript. `Satisfy` first
 * parses the script, during which the keys met are stored and numbered, and then has the parsed
 * node build a witness, asking back for signatures, time locks and preimages. The node knows keys
 * only by number, so parsing and satisfying must go through the same object. Answers come from the
 * signer's state and creator, and two subclasses supply the key format and signature scheme of
 * P2WSH and tapscript.
 */
#include "script/input_signer.h"

#include "script/miniscript/miniscript.h"
#include "script/script_num.h"
#include "util/check.h"

using miniscript::Availability;
using miniscript::Bytes;
using miniscript::Fragment;
using miniscript::Key;
using miniscript::MiniscriptContext;

/// Reads one script as miniscript and answers its satisfaction from the signing state. The subclasses say what a
/// key looks like and how it signs.
class InputSigner::MiniscriptSatisfier : public miniscript::ScriptKeyReader, public miniscript::Satisfier
{
public:
    MiniscriptSatisfier(InputSigner& signer, const CScript& script) : m_signer{signer}, m_script{script} {}

    bool Satisfy(ScriptStack& stack)
    {
        const auto node{miniscript::FromScript(m_script, *this)};
        // A script that is not miniscript gives no node, and counts as not satisfied.
        return node && node->ProduceWitness(*this, stack) == Availability::YES;
    }

    // Compares the key bytes, since the numbers merely follow the order of reading.
    bool KeyLess(Key a, Key b) const override { return m_keys[a] < m_keys[b]; }
    Bytes KeyBytes(Key key) const override { return m_keys[key]; }

    std::optional<Key> KeyFromBytes(std::span<const unsigned char> bytes) override
    {
        if (!IsKey(bytes)) return std::nullopt;
        return AddKey(bytes);
    }

    std::optional<Key> KeyFromHash(std::span<const unsigned char, 20> hash) override
    {
        // A script with a key hash does not show the key, so it has to be known already. If it is
        // not, the lookup notes it as missing.
        const auto pubkey{m_signer.LookupPubKey(CKeyID{uint160{hash}})};
        if (!pubkey) return std::nullopt;
        return AddKey(ScriptForm(*pubkey));
    }

    Availability MakeSignature(Key key, Bytes& signature) override
    {
        return Sign(m_keys[key], signature) ? Availability::YES : Availability::NO;
    }

    bool OlderSatisfied(uint32_t sequence) const override
    {
        // The creator's checker decides, so the same script may be satisfied for one transaction
        // and not for another.
        return m_signer.m_creator.Checker().CheckSequence(CScriptNum{sequence});
    }

    bool AfterSatisfied(uint32_t lock_time) const override
    {
        return m_signer.m_creator.Checker().CheckLockTime(CScriptNum{lock_time});
    }

    Availability LookupPreimage(Fragment kind, const Bytes& hash, Bytes& preimage) const override
    {
        const SignatureData::Preimages& preimages{PreimagesFor(kind)};
        const auto it{preimages.find(hash)};
        // Unlike a missing key, a missing preimage leaves no note in the state.
        if (it == preimages.end()) return Availability::NO;
        preimage = it->second;
        return Availability::YES;
    }

protected:
    virtual bool IsKey(std::span<const uint8_t> bytes) const = 0;
    virtual std::span<const uint8_t> ScriptForm(const CPubKey& pubkey) const = 0;
    virtual bool Sign(std::span<const uint8_t> key, Bytes& signature) = 0;

    InputSigner& m_signer;
    const CScript& m_script;

private:
    Key AddKey(std::span<const uint8_t> bytes)
    {
        // Copied, because the bytes may belong to a local of `KeyFromHash`. The first key gets
        // number 0, and a key that occurs twice gets two numbers.
        m_keys.emplace_back(bytes.begin(), bytes.end());
        return static_cast<Key>(m_keys.size() - 1);
    }

    const SignatureData::Preimages& PreimagesFor(Fragment kind) const
    {
        switch (kind) {
        case Fragment::SHA256: return m_signer.m_sigdata.sha256_preimages;
        case Fragment::HASH256: return m_signer.m_sigdata.hash256_preimages;
        case Fragment::RIPEMD160: return m_signer.m_sigdata.ripemd160_preimages;
        case Fragment::HASH160: return m_signer.m_sigdata.hash160_preimages;
        default: ThrowUnreachable();
        }
    }

    /// The keys as a script or witness holds them, by key number.
    std::vector<Bytes> m_keys;
};

class InputSigner::WshSatisfier final : public MiniscriptSatisfier
{
public:
    using MiniscriptSatisfier::MiniscriptSatisfier;

    MiniscriptContext MsContext() const override { return MiniscriptContext::P2WSH; }

private:
    bool IsKey(std::span<const uint8_t> bytes) const override { return CPubKey::ValidSize(bytes); }
    std::span<const uint8_t> ScriptForm(const CPubKey& pubkey) const override { return pubkey; }

    bool Sign(std::span<const uint8_t> key, Bytes& signature) override
    {
        // The witness script itself is the script code that the signature commits to.
        return m_signer.CreateSigForKey(signature, CPubKey{key}, m_script, SigVersion::WITNESS_V0);
    }
};

class InputSigner::TapSatisfier final : public MiniscriptSatisfier
{
public:
    TapSatisfier(InputSigner& signer, const CScript& script, const uint256& leaf_hash)
        : MiniscriptSatisfier{signer, script}, m_leaf_hash{leaf_hash}
    {}

    MiniscriptContext MsContext() const override { return MiniscriptContext::TAPSCRIPT; }

private:
    bool IsKey(std::span<const uint8_t> bytes) const override { return bytes.size() == XOnlyPubKey::SIZE; }

    std::span<const uint8_t> ScriptForm(const CPubKey& pubkey) const override
    {
        // Skips the parity byte, as tapscript holds keys by their X coordinate alone.
        return {pubkey.data() + 1, XOnlyPubKey::SIZE};
    }

    bool Sign(std::span<const uint8_t> key, Bytes& signature) override
    {
        return m_signer.CreateTaprootScriptSig(signature, XOnlyPubKey{key}, m_leaf_hash);
    }

    // Not owned: the caller's hash must outlive this object, which lives for a single `Satisfy`
    // call.
    const uint256& m_leaf_hash;
};

bool InputSigner::SatisfyWitnessScript(const CScript& script, ScriptStack& stack)
{
    return WshSatisfier{*this, script}.Satisfy(stack);
}

bool InputSigner::SatisfyTapscript(const CScript& script, const uint256& leaf_hash, ScriptStack& stack)
{
    return TapSatisfier{*this, script, leaf_hash}.Satisfy(stack);
}
