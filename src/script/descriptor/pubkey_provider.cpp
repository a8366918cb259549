#include "script/descriptor/pubkey_provider.h"

#include "keys/key_io.h"
#include "support/cleanse.h"
#include "util/encodings.h"
#include "util/key_path.h"

#include <algorithm>
#include <limits>
#include <span>

namespace descriptor {
namespace {

bool UsesApostrophe(KeyTextStyle style, bool as_written)
{
    return style == KeyTextStyle::AS_WRITTEN ? as_written : style == KeyTextStyle::APOSTROPHE_MARKER;
}

std::string FormatOrigin(const KeyOriginInfo& origin, bool apostrophe)
{
    return "[" + HexStr(origin.fingerprint) + FormatKeyPath(origin.path, apostrophe) + "]";
}

void RecordPubKey(const CPubKey& key, const CKeyID& id, KeyOriginInfo origin, FlatSigningProvider& out)
{
    out.m_origins.try_emplace(id, key, std::move(origin));
    out.m_pubkeys.try_emplace(id, key);
}

void RecordPrivKey(const CKey& key, FlatSigningProvider& out)
{
    out.m_keys.try_emplace(key.GetPubKey().GetID(), key);
}

class ConstPubkeyProvider final : public PubkeyProvider
{
public:
    ConstPubkeyProvider(uint32_t expr_pos, const CPubKey& key, bool is_xonly)
        : PubkeyProvider{expr_pos}, m_key{key}, m_is_xonly{is_xonly}
    {}

    std::optional<CPubKey> GetPubKey(int, const KeySources&, FlatSigningProvider& out) const override
    {
        const CKeyID id{m_key.GetID()};
        RecordPubKey(m_key, id, {.fingerprint = id.GetFingerprint(), .path = {}}, out);
        return m_key;
    }

    void DerivePrivKey(int, const SigningProvider& secrets, FlatSigningProvider& out,
                       const DescriptorCache*) const override
    {
        if (const auto key{FindPrivKey(secrets)}) RecordPrivKey(*key, out);
    }

    std::string ToString(KeyTextStyle) const override
    {
        return HexStr(std::span{m_key.begin(), m_key.end()}.subspan(m_is_xonly ? 1 : 0));
    }

    std::string ToPrivateString(const SigningProvider& secrets, bool& has_private_key) const override
    {
        const auto key{FindPrivKey(secrets)};
        if (!key) return ToString(KeyTextStyle::AS_WRITTEN);
        has_private_key = true;
        return EncodeSecret(*key);
    }

    std::optional<std::string> ToNormalizedString(const SigningProvider&, const DescriptorCache*) const override
    {
        return ToString(KeyTextStyle::AS_WRITTEN);
    }

    bool IsRange() const override { return false; }
    bool IsExtendedKey() const override { return false; }
    bool CanSelfExpand() const override { return true; }
    size_t GetKeySize() const override { return m_key.size(); }
    std::optional<CPubKey> GetFixedPubKey() const override { return m_key; }
    KeyPtr Clone() const override { return std::make_unique<ConstPubkeyProvider>(*this); }

private:
    std::optional<CKey> FindPrivKey(const SigningProvider& secrets) const
    {
        CKey key;
        const bool found{m_is_xonly ? secrets.GetKeyForXOnly(XOnlyPubKey{m_key}, key)
                                    : secrets.GetKey(m_key.GetID(), key)};
        if (!found) return std::nullopt;
        return key;
    }

    CPubKey m_key;
    bool m_is_xonly;
};

class ZQP32PubkeyProvider final : public PubkeyProvider
{
public:
    ZQP32PubkeyProvider(uint32_t expr_pos, const CExtPubKey& root, KeyPath steps, DeriveType derive,
                        bool use_apostrophe)
        : PubkeyProvider{expr_pos},
          m_root_xpub{root},
          m_root_id{root.pubkey.GetID()},
          m_steps{std::move(steps)},
          m_derive{derive},
          m_use_apostrophe{use_apostrophe}
    {}

    std::optional<CPubKey> GetPubKey(int pos, const KeySources& sources, FlatSigningProvider& out) const override
    {
        const std::optional<Derivation> derived{sources.read_cache ? DeriveFromCache(pos, *sources.read_cache)
                                                : CanSelfExpand()  ? DerivePublicly(pos)
                                                                   : DerivePrivately(pos, sources.secrets)};
        if (!derived) return std::nullopt;

        KeyOriginInfo origin{.fingerprint = m_root_id.GetFingerprint(), .path = m_steps};
        if (IsRange()) origin.path.push_back(RangeStep(pos));
        const CPubKey& key{derived->result.pubkey};
        RecordPubKey(key, key.GetID(), std::move(origin), out);
        if (sources.write_cache) Remember(pos, *derived, *sources.write_cache);
        return key;
    }

    void DerivePrivKey(int pos, const SigningProvider& secrets, FlatSigningProvider& out,
                       const DescriptorCache* read_cache) const override
    {
        if (const auto key{DeriveChildKey(pos, secrets, read_cache)}) RecordPrivKey(*key, out);
    }

    std::string ToString(KeyTextStyle style) const override
    {
        return EncodeExtPubKey(m_root_xpub) +
               FormatDerivation(m_steps, m_derive, UsesApostrophe(style, m_use_apostrophe));
    }

    std::string ToPrivateString(const SigningProvider& secrets, bool& has_private_key) const override
    {
        const auto root{FindRootXprv(secrets)};
        if (!root) return ToString(KeyTextStyle::AS_WRITTEN);
        has_private_key = true;
        return EncodeExtKey(*root) + FormatDerivation(m_steps, m_derive, m_use_apostrophe);
    }

    std::optional<std::string> ToNormalizedString(const SigningProvider& secrets,
                                                  const DescriptorCache* cache) const override
    {
        // No public key can stand in for a hardened range.
        const auto unhardened{EndOfHardenedSteps()};
        if (m_derive == DeriveType::HARDENED_RANGED || unhardened == m_steps.begin()) {
            return ToString(KeyTextStyle::H_MARKER);
        }

        CExtPubKey xpub;
        if (cache) cache->GetCachedLastHardenedExtPubKey(m_expr_pos, xpub);
        if (!xpub.pubkey.IsValid() && !GetDerivedExtKey(secrets, &xpub)) return std::nullopt;
        const KeyOriginInfo origin{.fingerprint = m_root_id.GetFingerprint(), .path = {m_steps.begin(), unhardened}};
        return FormatOrigin(origin, /*apostrophe=*/false) + EncodeExtPubKey(xpub) +
               FormatDerivation({unhardened, m_steps.end()}, m_derive, /*apostrophe=*/false);
    }

    bool IsRange() const override { return m_derive != DeriveType::NON_RANGED; }
    bool IsExtendedKey() const override { return true; }
    bool CanSelfExpand() const override
    {
        return m_derive != DeriveType::HARDENED_RANGED && !KeyPathHasHardenedStep(m_steps);
    }
    size_t GetKeySize() const override { return CPubKey::COMPRESSED_SIZE; }
    std::optional<CExtPubKey> GetRootXpub() const override { return m_root_xpub; }
    KeyPtr Clone() const override { return std::make_unique<ZQP32PubkeyProvider>(*this); }

private:
    /// The key at a position, and those on the way to it that are worth caching.
    struct Derivation {
        CExtPubKey result;
        CExtPubKey parent;
        /// Invalid if no hardened step was taken.
        CExtPubKey last_hardened;
    };

    uint32_t RangeStep(int pos) const
    {
        return static_cast<uint32_t>(pos) | (m_derive == DeriveType::HARDENED_RANGED ? KEY_PATH_HARDENED : 0);
    }

    /// Turns the key at the end of the fixed steps into the key at `pos`.
    template <typename ExtendedKey>
    bool StepIntoRange(ExtendedKey& key, int pos) const
    {
        return !IsRange() || key.Derive(key, RangeStep(pos));
    }

    KeyPath::const_iterator EndOfHardenedSteps() const
    {
        return std::find_if(m_steps.rbegin(), m_steps.rend(), [](uint32_t step) { return step & KEY_PATH_HARDENED; })
            .base();
    }

    std::optional<CExtKey> FindRootXprv(const SigningProvider& secrets) const
    {
        CKey key;
        if (!secrets.GetKey(m_root_id, key)) return std::nullopt;
        return CExtKey{m_root_xpub, key};
    }

    /// The private key at the end of the fixed steps. `last_hardened`, if given, is set if one of them is hardened.
    std::optional<CExtKey> GetDerivedExtKey(const SigningProvider& secrets, CExtPubKey* last_hardened = nullptr) const
    {
        auto xprv{FindRootXprv(secrets)};
        if (!xprv) return std::nullopt;
        const auto unhardened{EndOfHardenedSteps()};
        for (auto step{m_steps.begin()}; step != m_steps.end(); ++step) {
            if (!xprv->Derive(*xprv, *step)) return std::nullopt;
            if (last_hardened && step + 1 == unhardened) *last_hardened = xprv->Neuter();
        }
        return xprv;
    }

    /// The private key at `pos`: the key that `GetDerivedExtKey` and the range step give, reached along the same
    /// steps. The extended form carries its parent's fingerprint, which costs a public key at every step, where the
    /// bare key needs one at unhardened steps only; signing derives a key this way for every input it signs.
    std::optional<CKey> DeriveChildKey(int pos, const SigningProvider& secrets,
                                       const DescriptorCache* read_cache = nullptr) const
    {
        CKey key;
        if (!secrets.GetKey(m_root_id, key)) return std::nullopt;
        KeyPath path{m_steps};
        if (IsRange()) path.push_back(RangeStep(pos));
        // An extended key goes no deeper than depth 255.
        if (m_root_xpub.depth + path.size() > std::numeric_limits<unsigned char>::max()) return std::nullopt;

        const KnownKeys known{KnownKeysIn(read_cache)};
        uint256 chain_code{m_root_xpub.chain_code};
        bool used_cache{false};
        bool used_last_hardened{false};
        const auto descend{[&](size_t depth) {
            const CPubKey* pubkey{nullptr};
            if (depth == 0) {
                pubkey = &m_root_xpub.pubkey;
            } else if (depth == m_steps.size() && known.parent && known.parent->chain_code == chain_code) {
                pubkey = &known.parent->pubkey;
                used_cache = true;
            } else if (depth == known.hardened_end && known.last_hardened &&
                       known.last_hardened->chain_code == chain_code) {
                pubkey = &known.last_hardened->pubkey;
                used_cache = used_last_hardened = true;
            }
            return key.Derive(key, chain_code, path[depth], chain_code, pubkey);
        }};
        bool derived{true};
        size_t depth{0};
        for (; derived && depth < m_steps.size(); ++depth)
            derived = descend(depth);
        // The chain code at the end of the fixed steps follows from every public key used above it: an entry for
        // the end of the hardened steps counts only where the cached chain code there confirms it.
        const bool contradicted{derived && used_last_hardened && known.parent->chain_code != chain_code};
        if (derived && !contradicted && IsRange()) derived = descend(depth);
        // A chain code below a private key is as secret as the key; it is wiped as an extended key wipes its own.
        memory_cleanse(chain_code.data(), chain_code.size());
        // Whatever a cached key may have led to, the key is derived again without the cache.
        if (contradicted || (!derived && used_cache)) return DeriveChildKey(pos, secrets);
        if (!derived) return std::nullopt;
        return key;
    }

    /// The public keys that a cache holds on the way to this expression's keys, with the depths below the root at
    /// which they stand. Each counts only with the chain code that the derivation reaches there, so that an entry
    /// of other keys is never used. The key at the end of the fixed steps is the one that every public expansion
    /// from the cache starts from; the one at the end of the hardened steps is kept only where that key can
    /// confirm it, and the key finally derived is still named by its own public key.
    struct KnownKeys {
        std::optional<CExtPubKey> parent;
        std::optional<CExtPubKey> last_hardened;
        size_t hardened_end{0};
    };

    KnownKeys KnownKeysIn(const DescriptorCache* cache) const
    {
        KnownKeys known;
        CExtPubKey xpub;
        if (!cache || !cache->GetCachedParentExtPubKey(m_expr_pos, xpub)) return known;
        known.parent = xpub;
        known.hardened_end = static_cast<size_t>(EndOfHardenedSteps() - m_steps.begin());
        if (known.hardened_end > 0 && known.hardened_end < m_steps.size() &&
            cache->GetCachedLastHardenedExtPubKey(m_expr_pos, xpub)) {
            known.last_hardened = xpub;
        }
        return known;
    }

    std::optional<Derivation> DeriveFromCache(int pos, const DescriptorCache& cache) const
    {
        Derivation derived;
        if (cache.GetCachedDerivedExtPubKey(m_expr_pos, pos, derived.result)) return derived;
        if (m_derive == DeriveType::HARDENED_RANGED) return std::nullopt;
        if (!cache.GetCachedParentExtPubKey(m_expr_pos, derived.result)) return std::nullopt;
        if (!StepIntoRange(derived.result, pos)) return std::nullopt;
        return derived;
    }

    std::optional<Derivation> DerivePublicly(int pos) const
    {
        Derivation derived;
        derived.parent = m_root_xpub;
        for (const uint32_t step : m_steps) {
            if (!derived.parent.Derive(derived.parent, step)) return std::nullopt;
        }
        derived.result = derived.parent;
        if (!StepIntoRange(derived.result, pos)) return std::nullopt;
        return derived;
    }

    std::optional<Derivation> DerivePrivately(int pos, const SigningProvider& secrets) const
    {
        Derivation derived;
        auto xprv{GetDerivedExtKey(secrets, &derived.last_hardened)};
        if (!xprv) return std::nullopt;
        derived.parent = xprv->Neuter();
        if (!StepIntoRange(*xprv, pos)) return std::nullopt;
        derived.result = xprv->Neuter();
        return derived;
    }

    void Remember(int pos, const Derivation& derived, DescriptorCache& cache) const
    {
        if (m_derive == DeriveType::HARDENED_RANGED) {
            cache.CacheDerivedExtPubKey(m_expr_pos, pos, derived.result);
            return;
        }
        cache.CacheParentExtPubKey(m_expr_pos, derived.parent);
        if (derived.last_hardened.pubkey.IsValid()) cache.CacheLastHardenedExtPubKey(m_expr_pos, derived.last_hardened);
    }

    CExtPubKey m_root_xpub;
    CKeyID m_root_id;
    KeyPath m_steps;
    DeriveType m_derive;
    bool m_use_apostrophe;
};

class OriginPubkeyProvider final : public PubkeyProvider
{
public:
    OriginPubkeyProvider(KeyOriginInfo origin, KeyPtr inner, bool use_apostrophe)
        : PubkeyProvider{inner->m_expr_pos},
          m_origin_info{std::move(origin)},
          m_inner{std::move(inner)},
          m_use_apostrophe{use_apostrophe}
    {}

    std::optional<CPubKey> GetPubKey(int pos, const KeySources& sources, FlatSigningProvider& out) const override
    {
        FlatSigningProvider found;
        const auto key{m_inner->GetPubKey(pos, sources, found)};
        if (!key) return std::nullopt;

        const CKeyID id{key->GetID()};
        const KeyPath& inner_path{found.m_origins.at(id).second.path};
        KeyOriginInfo origin{m_origin_info};
        origin.path.insert(origin.path.end(), inner_path.begin(), inner_path.end());
        out.Merge(std::move(found));
        // A stated origin is better than whatever another mention of the same key implied.
        out.m_origins[id] = {*key, std::move(origin)};
        return key;
    }

    void DerivePrivKey(int pos, const SigningProvider& secrets, FlatSigningProvider& out,
                       const DescriptorCache* read_cache) const override
    {
        m_inner->DerivePrivKey(pos, secrets, out, read_cache);
    }

    std::string ToString(KeyTextStyle style) const override
    {
        return FormatOrigin(m_origin_info, UsesApostrophe(style, m_use_apostrophe)) + m_inner->ToString(style);
    }

    std::string ToPrivateString(const SigningProvider& secrets, bool& has_private_key) const override
    {
        return FormatOrigin(m_origin_info, m_use_apostrophe) + m_inner->ToPrivateString(secrets, has_private_key);
    }

    std::optional<std::string> ToNormalizedString(const SigningProvider& secrets,
                                                  const DescriptorCache* cache) const override
    {
        const auto inner{m_inner->ToNormalizedString(secrets, cache)};
        if (!inner) return std::nullopt;
        std::string origin{FormatOrigin(m_origin_info, /*apostrophe=*/false)};
        if (!inner->starts_with('[')) return origin + *inner;

        // The inner key has gained an origin of its own, whose steps continue ours.
        constexpr size_t BRACKET_AND_FINGERPRINT{1 + 2 * sizeof(KeyFingerprint)};
        origin.pop_back();
        return origin + inner->substr(BRACKET_AND_FINGERPRINT);
    }

    bool IsRange() const override { return m_inner->IsRange(); }
    bool IsExtendedKey() const override { return m_inner->IsExtendedKey(); }
    bool CanSelfExpand() const override { return m_inner->CanSelfExpand(); }
    size_t GetKeySize() const override { return m_inner->GetKeySize(); }
    std::optional<CPubKey> GetFixedPubKey() const override { return m_inner->GetFixedPubKey(); }
    std::optional<CExtPubKey> GetRootXpub() const override { return m_inner->GetRootXpub(); }
    KeyPtr Clone() const override
    {
        return MakeOriginPubkeyProvider(m_origin_info, m_inner->Clone(), m_use_apostrophe);
    }

private:
    KeyOriginInfo m_origin_info;
    KeyPtr m_inner;
    bool m_use_apostrophe;
};

} // namespace

bool PubkeyProvider::HasPrivateKey(const SigningProvider& secrets) const
{
    FlatSigningProvider found;
    DerivePrivKey(0, secrets, found);
    return !found.m_keys.empty();
}

KeyPtr MakeConstPubkeyProvider(uint32_t expr_pos, const CPubKey& key, bool is_xonly)
{
    return std::make_unique<ConstPubkeyProvider>(expr_pos, key, is_xonly);
}

KeyPtr MakeZQP32PubkeyProvider(uint32_t expr_pos, const CExtPubKey& root, KeyPath steps, DeriveType derive,
                               bool use_apostrophe)
{
    return std::make_unique<ZQP32PubkeyProvider>(expr_pos, root, std::move(steps), derive, use_apostrophe);
}

KeyPtr MakeOriginPubkeyProvider(KeyOriginInfo origin, KeyPtr inner, bool use_apostrophe)
{
    return std::make_unique<OriginPubkeyProvider>(std::move(origin), std::move(inner), use_apostrophe);
}

std::optional<std::vector<CPubKey>> GetPubKeysAt(const KeyList& expressions, int pos, const KeySources& sources,
                                                 FlatSigningProvider& out)
{
    std::vector<CPubKey> keys;
    keys.reserve(expressions.size());
    for (const KeyPtr& expression : expressions) {
        const auto key{expression->GetPubKey(pos, sources, out)};
        if (!key) return std::nullopt;
        keys.push_back(*key);
    }
    return keys;
}

std::string FormatDerivation(const KeyPath& steps, DeriveType derive, bool apostrophe)
{
    std::string text{FormatKeyPath(steps, apostrophe)};
    if (derive != DeriveType::NON_RANGED) text += "/*";
    if (derive == DeriveType::HARDENED_RANGED) text += apostrophe ? '\'' : 'h';
    return text;
}

} // namespace descriptor
