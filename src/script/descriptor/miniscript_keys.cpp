/*
 * Numbers the keys that a miniscript reader meets and lets it tell which of them are equal. Keys
 * from text come in through KeyFromString, keys from a script through KeyFromBytes or KeyFromHash;
 * both ways end in Add, and an empty result refuses the key. Comparison works on identities, taken
 * from the first alternative of each key and computed again if keys were added since.
 */
#include "script/descriptor/miniscript_keys.h"

namespace descriptor {

MiniscriptKeys::MiniscriptKeys(ParseScriptContext ctx, const SigningProvider& secrets)
    : m_key_ctx{ctx == ParseScriptContext::P2WSH ? ctx : ParseScriptContext::P2TR}, m_secrets{secrets}
{}

miniscript::MiniscriptContext MiniscriptKeys::MsContext() const
{
    using enum miniscript::MiniscriptContext;
    return m_key_ctx == ParseScriptContext::P2WSH ? P2WSH : TAPSCRIPT;
}

bool MiniscriptKeys::KeyLess(miniscript::Key a, miniscript::Key b) const
{
    // Worked out once the tree is whole: a key read early may take a hardened step with a private key read later.
    if (m_identities.size() != m_keys.size()) {
        m_identities.clear();
        for (const KeyList& alternatives : m_keys) {
            m_identities.push_back(IdentityOf(*alternatives.front()));
        }
    }
    // Variants compare by type first, so an identity held as text sorts before one held as a key
    // and is not equal to it.
    return m_identities[a] < m_identities[b];
}

MiniscriptKeys::Identity MiniscriptKeys::IdentityOf(const PubkeyProvider& key) const
{
    FlatSigningProvider ignored;
    const auto pubkey{key.GetPubKey(0, {.secrets = m_secrets}, ignored)};
    if (!pubkey) return key.ToString(KeyTextStyle::AS_WRITTEN);
    if (IsTapscript(MsContext())) return XOnlyPubKey{*pubkey};
    return *pubkey;
}

miniscript::Key MiniscriptKeys::Add(KeyList alternatives)
{
    m_keys.push_back(std::move(alternatives));
    return m_keys.size() - 1;
}

std::optional<miniscript::Key> KeyParser::KeyFromString(std::string_view text)
{
    auto alternatives{m_parser.ParsePubkey(text, m_key_ctx)};
    if (alternatives) return Add(std::move(*alternatives));
    // The miniscript reader learns just that there is no key. The reason is kept here for the
    // caller to report.
    m_key_error = alternatives.error();
    return std::nullopt;
}

std::optional<std::string> KeyParser::KeyText(miniscript::Key key, bool&) const
{
    return m_keys[key].front()->ToString(KeyTextStyle::AS_WRITTEN);
}

std::optional<miniscript::Key> KeyInferrer::KeyFromBytes(std::span<const unsigned char> bytes)
{
    if (!IsTapscript(MsContext())) return AddIfAny(InferKeyExpression(CPubKey{bytes}, m_key_ctx, m_provider));
    if (bytes.size() != XOnlyPubKey::SIZE) return std::nullopt;
    return AddIfAny(InferXOnlyKeyExpression(XOnlyPubKey{bytes}, m_provider));
}

std::optional<miniscript::Key> KeyInferrer::KeyFromHash(std::span<const unsigned char, 20> hash)
{
    // A hash cannot be turned back into a key, so a hash that the provider does not know yields no
    // key.
    CPubKey key;
    if (!m_provider.GetPubKey(CKeyID{uint160{hash}}, key)) return std::nullopt;
    return AddIfAny(InferKeyExpression(key, m_key_ctx, m_provider));
}

std::optional<miniscript::Key> KeyInferrer::AddIfAny(KeyPtr key)
{
    if (!key) return std::nullopt;
    KeyList alternatives;
    alternatives.push_back(std::move(key));
    return Add(std::move(alternatives));
}

} // namespace descriptor
