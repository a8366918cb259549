/*
 * Parses key expressions into key providers, and makes such providers for keys found in scripts.
 * An expression is cut at its brackets and slashes; origin, key and path are read in that order,
 * and a multipath step yields one provider for each of its values. A number is taken from a shared
 * counter once an expression has been accepted, so the participants of a `musig` are numbered
 * before the aggregate. Private keys go to the secrets provider, while the key providers are built
 * from public keys. One `apostrophe` flag is passed through the parts of an expression, and the
 * last hardened marker read decides it for all.
 */
#include "script/descriptor/key_expression.h"

#include "keys/key_io.h"
#include "script/expression.h"
#include "util/encodings.h"
#include "util/key_path.h"
#include "util/text.h"

#include <set>

namespace descriptor {
namespace {

/// A text cut at its slashes. The first segment is what the path starts from.
using Segments = std::vector<std::string_view>;

Segments SplitPath(std::string_view text)
{
    return SplitAtSeparators<std::string_view>(text, "/");
}

/// A key of 65 bytes whose header also gives the parity of y.
bool IsHybrid(const CPubKey& key)
{
    // Of the headers a key of this size can have, 0x04 is the one that says nothing of parity.
    return key.size() == CPubKey::SIZE && key[0] != 0x04;
}

// In these four, each hardened marker that is read sets `apostrophe` to whether it was one.

/// Removes the range marker that ends `segments`, if there is one.
DeriveType ParseRangeSuffix(Segments& segments, bool& apostrophe)
{
    // The caller must have accepted the first segment as a key, or know that a path follows, since
    // the last segment is taken for a marker whatever its place.
    const std::string_view last{segments.back()};
    const bool hardened{last == "*'" || last == "*h"};
    if (!hardened && last != "*") return DeriveType::NON_RANGED;
    // Removed so that the path parser, which takes numbers and multipath steps, does not meet the
    // marker.
    segments.pop_back();
    if (!hardened) return DeriveType::UNHARDENED_RANGED;
    apostrophe = last.ends_with('\'');
    return DeriveType::HARDENED_RANGED;
}

// `apostrophe` is left alone for a step that is not hardened, so "1'/2" still counts as written
// with an apostrophe.
Parsed<uint32_t> ParseStep(std::string_view text, bool& apostrophe)
{
    const auto element{ParseKeyPathElement(text)};
    if (!element) return Failure(element.error());
    if (element->hardened) apostrophe = text.ends_with('\'');
    return element->Step();
}

/// The values of `<a;b;...>`.
Parsed<std::vector<uint32_t>> ParseMultipathStep(std::string_view text, bool& apostrophe)
{
    // Cuts off the angle brackets; the caller has checked that both are there.
    const auto items{SplitAtSeparators<std::string_view>(text.substr(1, text.size() - 2), ";")};
    if (items.size() < 2) return Failure("Multipath key path specifiers must have at least two items");
    std::vector<uint32_t> values;
    std::set<uint32_t> seen;
    for (const std::string_view item : items) {
        const auto value{ParseStep(item, apostrophe)};
        if (!value) return Failure(value.error());
        // Values are compared after the hardened marker has been applied, so "1h" and "1'" are
        // duplicates but "1" and "1h" are not. Two equal values would give the same keys twice.
        if (!seen.insert(*value).second) {
            return Failure(strprintf("Duplicated key path value %u in multipath specifier", *value));
        }
        values.push_back(*value);
    }
    return values;
}

/// One path for each value of the multipath step, or a single path.
Parsed<std::vector<KeyPath>> ParseDescriptorKeyPath(const Segments& segments, bool allow_multipath, bool& apostrophe)
{
    KeyPath path;
    std::vector<uint32_t> multipath_values;
    size_t multipath_index{0};
    // Segment 0 is the key or the fingerprint, not a step.
    for (const std::string_view segment : std::span{segments}.subspan(1)) {
        if (!segment.starts_with('<') || !segment.ends_with('>')) {
            const auto step{ParseStep(segment, apostrophe)};
            if (!step) return Failure(step.error());
            path.push_back(*step);
            continue;
        }
        if (!allow_multipath) {
            return Failure(strprintf(
                "Key path value '%s' specifies multipath in a section where multipath is not allowed", segment));
        }
        // A multipath step that was accepted has at least two values, so a list that is not empty
        // shows that one was already seen.
        if (!multipath_values.empty()) return Failure("Multiple multipath key path specifiers found");
        auto values{ParseMultipathStep(segment, apostrophe)};
        if (!values) return Failure(values.error());
        multipath_values = std::move(*values);
        multipath_index = path.size();
        // Holds the place of the step that differs. In "/0/<1;2>/3" its index is 1, and the copies
        // made below become 0/1/3 and 0/2/3.
        path.emplace_back();
    }

    // Without a multipath step there is still one path, perhaps an empty one, so callers can rely
    // on `front()`.
    std::vector<KeyPath> paths(std::max<size_t>(multipath_values.size(), 1), path);
    for (size_t i{0}; i < multipath_values.size(); ++i)
        paths[i][multipath_index] = multipath_values[i];
    return paths;
}

/// `text` is all that precedes the closing bracket.
Parsed<KeyOriginInfo> ParseOrigin(std::string_view text, bool& apostrophe)
{
    if (!script::Literal("[", text)) {
        // An empty text means that the closing bracket was the first character, so that is what is
        // reported.
        return Failure(strprintf("Key origin start '[ character expected but not found, got '%c' instead",
                                 text.empty() ? ']' : text.front()));
    }
    const Segments segments{SplitPath(text)};
    const std::string_view fingerprint{segments.front()};
    if (fingerprint.size() != 2 * sizeof(KeyFingerprint)) {
        return Failure(
            strprintf("Fingerprint is not 4 bytes (%u characters instead of 8 characters)", fingerprint.size()));
    }
    if (!IsHex(fingerprint)) return Failure(strprintf("Fingerprint '%s' is not hex", fingerprint));
    auto paths{ParseDescriptorKeyPath(segments, /*allow_multipath=*/false, apostrophe)};
    if (!paths) return Failure(paths.error());

    // Multipath is refused above, so there is exactly one path to take.
    KeyOriginInfo origin{.path = std::move(paths->front())};
    std::ranges::copy(ParseHex(fingerprint), origin.fingerprint.begin());
    return origin;
}

// The defaults stand for a `musig` with nothing after it: one empty path and no range.
struct MuSigDerivation {
    std::vector<KeyPath> paths{KeyPath{}};
    DeriveType derive{DeriveType::NON_RANGED};
};

/// `text` is all that follows the participants.
Parsed<MuSigDerivation> ParseMuSigDerivation(std::string_view text, const std::vector<KeyList>& participants)
{
    if (text.empty()) return MuSigDerivation{};
    if (!text.starts_with('/')) return Failure("Invalid musig() expression");
    // Looking at the first alternative is enough here and below, because the alternatives of an
    // expression come from one key and differ only in their path.
    if (!std::ranges::all_of(participants, [](const KeyList& key) { return key.front()->IsExtendedKey(); })) {
        return Failure("musig(): derivation requires all participants to be xpubs or xprvs");
    }
    if (std::ranges::any_of(participants, [](const KeyList& key) { return key.front()->IsRange(); })) {
        return Failure("musig(): Cannot have ranged participant keys if musig() also has derivation");
    }

    // The text starts with a slash, so there are at least two segments and the first, empty one is
    // skipped like a key.
    Segments segments{SplitPath(text)};
    bool apostrophe{false};
    const DeriveType derive{ParseRangeSuffix(segments, apostrophe)};
    // The aggregate is a public key with no private key of its own, and hardened derivation needs
    // a private key. The steps of the path are tested below for the same reason. It also means
    // that `apostrophe` need not be returned.
    if (derive == DeriveType::HARDENED_RANGED) return Failure("musig(): Cannot have hardened child derivation");
    auto paths{ParseDescriptorKeyPath(segments, /*allow_multipath=*/true, apostrophe)};
    if (!paths) return Failure("musig(): " + paths.error());
    if (std::ranges::any_of(*paths, KeyPathHasHardenedStep)) {
        return Failure("musig(): cannot have hardened derivation steps");
    }
    return MuSigDerivation{std::move(*paths), derive};
}

} // namespace

// Reads origin and key separately and then joins them. "[d34db33f/44h]xpub/0" is cut into
// "[d34db33f/44h" and "xpub/0".
Parsed<KeyList> KeyExpressionParser::ParsePubkey(std::string_view text, ParseScriptContext ctx)
{
    if (text.starts_with("musig(")) {
        // Participants are parsed with the context `MUSIG`, so this also refuses one `musig`
        // within another.
        if (ctx != ParseScriptContext::P2TR) return Failure("musig() is only allowed in tr() and rawtr()");
        return ParseMuSig(text);
    }

    bool apostrophe{false};
    const auto parts{SplitAtSeparators<std::string_view>(text, "]")};
    if (parts.size() > 2) return Failure("Multiple ']' characters found for a single pubkey");
    if (parts.size() == 1) return ParseKeyWithoutOrigin(text, ctx, apostrophe);

    const auto origin{ParseOrigin(parts[0], apostrophe)};
    if (!origin) return Failure(origin.error());
    // Must follow the origin: markers in the key's own path then override those of the origin, and
    // the final flag is used for both.
    auto keys{ParseKeyWithoutOrigin(parts[1], ctx, apostrophe)};
    if (!keys) return keys;
    // Each alternative gets its own copy of the origin.
    for (KeyPtr& key : *keys)
        key = MakeOriginPubkeyProvider(*origin, std::move(key), apostrophe);
    return keys;
}

// A text without a slash may be a hex key, a single private key or an extended key; with a path it
// must be an extended key. Hex that fails as a key is not tried as anything else.
Parsed<KeyList> KeyExpressionParser::ParseKeyWithoutOrigin(std::string_view text, ParseScriptContext ctx,
                                                           bool& apostrophe)
{
    Segments segments{SplitPath(text)};
    const std::string_view key_text{segments.front()};
    if (key_text.empty()) return Failure("No key provided");
    if (IsSpace(key_text.front()) || IsSpace(key_text.back())) {
        return Failure(strprintf("Key '%s' is invalid due to whitespace", key_text));
    }

    if (segments.size() == 1) {
        if (IsHex(key_text)) return ParseHexKey(key_text, ctx);
        if (const CKey secret{DecodeSecret(key_text)}; secret.IsValid()) {
            const CPubKey pubkey{secret.GetPubKey()};
            auto keys{AcceptPlainKey(pubkey, ctx, /*is_xonly=*/ctx == ParseScriptContext::P2TR)};
            // Stored only once the key has been accepted, so that a refused one leaves no secret
            // behind.
            if (keys) m_secrets.m_keys.try_emplace(pubkey.GetID(), secret);
            return keys;
        }
    }

    const CExtKey xprv{DecodeExtKey(key_text)};
    // The private form is tried first. If it decodes, its public half becomes the root, and from
    // here on both forms are handled alike.
    const CExtPubKey root{xprv.key.IsValid() ? xprv.Neuter() : DecodeExtPubKey(key_text)};
    if (!root.pubkey.IsValid()) return Failure(strprintf("key '%s' is not valid", key_text));
    // Must come before the path is parsed, as it takes the range marker off `segments`.
    const DeriveType derive{ParseRangeSuffix(segments, apostrophe)};
    auto paths{ParseDescriptorKeyPath(segments, /*allow_multipath=*/true, apostrophe)};
    if (!paths) return Failure(paths.error());

    // The root key is stored, not the derived one, and under the id of the root's public key.
    if (xprv.key.IsValid()) m_secrets.m_keys.try_emplace(root.pubkey.GetID(), xprv.key);
    const uint32_t expr_pos{m_next_expr_pos++};
    KeyList keys;
    for (KeyPath& path : *paths)
        keys.push_back(MakeZQP32PubkeyProvider(expr_pos, root, std::move(path), derive, apostrophe));
    return keys;
}

Parsed<KeyList> KeyExpressionParser::ParseHexKey(std::string_view text, ParseScriptContext ctx)
{
    const std::vector<unsigned char> bytes{ParseHex(text)};
    // 32 bytes are a key only in a `P2TR` context. They are widened to the compressed key with
    // even y, and the provider is told of the x-only form. A 33-byte key is accepted there too and
    // keeps its full form.
    const bool is_xonly{ctx == ParseScriptContext::P2TR && bytes.size() == XOnlyPubKey::SIZE};
    const CPubKey key{is_xonly ? XOnlyPubKey{bytes}.GetEvenCorrespondingCPubKey() : CPubKey{bytes}};
    // Tested before validity, since a hybrid key can be a valid point and would otherwise pass.
    if (IsHybrid(key)) return Failure("Hybrid public keys are not allowed");
    if (!key.IsFullyValid()) return Failure(strprintf("Pubkey '%s' is invalid", text));
    return AcceptPlainKey(key, ctx, is_xonly);
}

// The last step for hex keys and single private keys. It takes the next number only if the key may
// stand in `ctx`.
Parsed<KeyList> KeyExpressionParser::AcceptPlainKey(const CPubKey& key, ParseScriptContext ctx, bool is_xonly)
{
    if (!key.IsCompressed() && !IsOutsideWitness(ctx)) return Failure("Uncompressed keys are not allowed");
    KeyList keys;
    keys.push_back(MakeConstPubkeyProvider(m_next_expr_pos++, key, is_xonly));
    return keys;
}

// Consumes `text` from the front, one expression and one comma at a time. A trailing comma leads
// to one more, empty expression, which fails as a missing key.
Parsed<std::vector<KeyList>> KeyExpressionParser::ParseParticipants(std::string_view text)
{
    if (text.empty()) return Failure("musig(): Must contain key expressions");
    std::vector<KeyList> participants;
    do {
        auto participant{ParsePubkey(script::Expr(text), ParseScriptContext::MUSIG)};
        if (!participant) return Failure(strprintf("musig(): %s", participant.error()));
        participants.push_back(std::move(*participant));
    } while (script::Literal(",", text));
    // What is left is neither a comma nor part of an expression, so the list is malformed.
    if (!text.empty()) return Failure(strprintf("musig(): expected ',', got '%c'", text.front()));
    return participants;
}

// Combines the alternatives of the participants with those of the derivation that follows; only
// one of the two sides may be multipath.
Parsed<KeyList> KeyExpressionParser::ParseMuSig(std::string_view text)
{
    auto parts{SplitAtSeparators<std::string_view>(text, ")", /*include_separator=*/true)};
    if (parts.size() > 2) return Failure("Too many ')' in musig() expression");
    if (!script::Func("musig", parts[0])) return Failure("Invalid musig() expression");
    auto participants{ParseParticipants(parts[0])};
    if (!participants) return Failure(participants.error());
    auto derivation{ParseMuSigDerivation(parts.at(1), *participants)};
    if (!derivation) return Failure(derivation.error());

    std::vector<KeyPath>& paths{derivation->paths};
    // With multipath participants the one derivation path is repeated. For "musig(A/<0;1>,B)/2"
    // the count is 2, so the path 2 is used twice.
    if (const size_t count{MostAlternatives(*participants)}; count > 1) {
        if (paths.size() > 1) {
            return Failure("musig(): Cannot have multipath participant keys if musig() is also multipath");
        }
        paths.resize(count, KeyPath{paths.front()});
    }
    // Afterwards each participant has as many alternatives as there are paths, which the loop
    // below needs to take the i-th of each.
    if (!EqualiseAll(*participants, paths.size())) {
        return Failure("musig(): Multipath derivation paths have mismatched lengths");
    }

    // Follows the participants' numbers: in "musig(A,B)" read first, A has 0, B has 1 and the
    // aggregate has 2.
    const uint32_t expr_pos{m_next_expr_pos++};
    KeyList keys;
    for (size_t i{0}; i < paths.size(); ++i) {
        keys.push_back(MakeMuSigPubkeyProvider(expr_pos, TakeAlternative(*participants, i), std::move(paths[i]),
                                               derivation->derive));
    }
    return keys;
}

// Applies the same limits as the parser: no hybrid key, and no uncompressed key within a witness.
// Inferred expressions are not numbered in sequence; each constant key gets 0.
KeyPtr InferKeyExpression(const CPubKey& key, ParseScriptContext ctx, const SigningProvider& provider)
{
    if (!key.IsValid() || IsHybrid(key) || (!key.IsCompressed() && !IsOutsideWitness(ctx))) return nullptr;
    KeyPtr expression{MakeConstPubkeyProvider(0, key, /*is_xonly=*/false)};
    KeyOriginInfo origin;
    if (!provider.GetKeyOrigin(key.GetID(), origin)) return expression;
    // No text was read that could set the style of hardened markers, so the "h" form is chosen.
    return MakeOriginPubkeyProvider(std::move(origin), std::move(expression), /*use_apostrophe=*/false);
}

// A script holds only x here, so the key with even y stands in for it. The origin is looked up by
// the x-only key because the real parity is not known.
KeyPtr InferXOnlyKeyExpression(const XOnlyPubKey& key, const SigningProvider& provider)
{
    KeyPtr expression{MakeConstPubkeyProvider(0, key.GetEvenCorrespondingCPubKey(), /*is_xonly=*/true)};
    KeyOriginInfo origin;
    if (!provider.GetKeyOriginForXOnly(key, origin)) return expression;
    return MakeOriginPubkeyProvider(std::move(origin), std::move(expression), /*use_apostrophe=*/false);
}

} // namespace descriptor
