#pragma once

#include "script/descriptor/key_expression.h"
#include "script/miniscript/contexts.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace descriptor {

/// Collects the key expressions of a miniscript tree while it is built. A key's number is its index in `Keys`.
class MiniscriptKeys : public virtual miniscript::KeyContext
{
public:
    /// Any context but P2WSH is read as tapscript. `secrets` are the private keys that the keys' text gives.
    MiniscriptKeys(ParseScriptContext ctx, const SigningProvider& secrets);

    miniscript::MiniscriptContext MsContext() const final;
    bool KeyLess(miniscript::Key a, miniscript::Key b) const final;
    std::vector<KeyList>& Keys() { return m_keys; }

protected:
    miniscript::Key Add(KeyList alternatives);

    const ParseScriptContext m_key_ctx;
    std::vector<KeyList> m_keys;

private:
    /// What tells keys apart: the first key that an expression yields, with the private keys of the text, or its text
    /// if it needs a private key that the text does not give. A tapscript signs with x-only keys, so there the key is
    /// taken without its parity: a point written once as x-only hex and once as a key whose Y is odd is one key twice.
    using Identity = std::variant<std::string, XOnlyPubKey, CPubKey>;
    Identity IdentityOf(const PubkeyProvider& key) const;

    const SigningProvider& m_secrets;
    /// One for each key, made when keys are first compared.
    mutable std::vector<Identity> m_identities;
};

/// Reads the keys of miniscript text, and prints them again for messages.
class KeyParser final : public MiniscriptKeys, public miniscript::TextKeyReader, public miniscript::TextKeyWriter
{
public:
    KeyParser(KeyExpressionParser& parser, ParseScriptContext ctx)
        : MiniscriptKeys{ctx, parser.Secrets()}, m_parser{parser}
    {}

    std::optional<miniscript::Key> KeyFromString(std::string_view text) override;
    std::optional<std::string> KeyText(miniscript::Key key, bool& has_private_key) const override;
    /// Why a key was refused; empty if none was.
    const std::string& KeyError() const { return m_key_error; }

private:
    KeyExpressionParser& m_parser;
    std::string m_key_error;
};

/// Reads the keys of a script, with the help of what a provider knows.
class KeyInferrer final : public MiniscriptKeys, public miniscript::ScriptKeyReader
{
public:
    KeyInferrer(const SigningProvider& provider, ParseScriptContext ctx)
        : MiniscriptKeys{ctx, EMPTY_SIGNING_PROVIDER}, m_provider{provider}
    {}

    std::optional<miniscript::Key> KeyFromBytes(std::span<const unsigned char> bytes) override;
    std::optional<miniscript::Key> KeyFromHash(std::span<const unsigned char, 20> hash) override;

private:
    std::optional<miniscript::Key> AddIfAny(KeyPtr key);

    const SigningProvider& m_provider;
};

} // namespace descriptor
