#pragma once

#include "script/descriptor/parsing.h"
#include "script/descriptor/pubkey_provider.h"

#include <cstdint>
#include <string_view>

namespace descriptor {

/// Reads the key expressions of one descriptor, and numbers them from 0 as it goes.
class KeyExpressionParser
{
public:
    /// `secrets` receives every private key that is read.
    explicit KeyExpressionParser(FlatSigningProvider& secrets) : m_secrets{secrets} {}

    /// The alternatives of the expression that is all of `text`. They share one number.
    Parsed<KeyList> ParsePubkey(std::string_view text, ParseScriptContext ctx);
    /// The private keys read so far.
    const FlatSigningProvider& Secrets() const { return m_secrets; }

private:
    Parsed<KeyList> ParseKeyWithoutOrigin(std::string_view text, ParseScriptContext ctx, bool& apostrophe);
    Parsed<KeyList> ParseHexKey(std::string_view text, ParseScriptContext ctx);
    Parsed<KeyList> AcceptPlainKey(const CPubKey& key, ParseScriptContext ctx, bool is_xonly);
    Parsed<KeyList> ParseMuSig(std::string_view text);
    Parsed<std::vector<KeyList>> ParseParticipants(std::string_view text);

    FlatSigningProvider& m_secrets;
    uint32_t m_next_expr_pos{0};
};

/// The expression for a key found in a script, with the origin that `provider` knows for it.
/// Null if such a key may not stand in `ctx`.
KeyPtr InferKeyExpression(const CPubKey& key, ParseScriptContext ctx, const SigningProvider& provider);
KeyPtr InferXOnlyKeyExpression(const XOnlyPubKey& key, const SigningProvider& provider);

} // namespace descriptor
