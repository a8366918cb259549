/*
 * Implements the musig() key expression, which stands for one key aggregated from several
 * participants. To expand a position it gets the participants' keys, sorts and aggregates them,
 * and hands the aggregate to a simpler provider that applies any steps written after musig(). The
 * position can enter through the participants or through those steps, and this decides whether the
 * aggregate may be cached. Text, private keys and most properties are put together from the
 * participants' own answers.
 */
#include "keys/musig.h"
#include "script/descriptor/pubkey_provider.h"
#include "util/text.h"

#include <algorithm>
#include <stdexcept>

namespace descriptor {
namespace {

class MuSigPubkeyProvider final : public PubkeyProvider
{
public:
    MuSigPubkeyProvider(uint32_t expr_pos, KeyList participants, KeyPath steps, DeriveType derive)
        : PubkeyProvider{expr_pos},
          m_participants{std::move(participants)},
          m_steps{std::move(steps)},
          m_derive{derive},
          m_has_ranged_participants{std::ranges::any_of(m_participants, &PubkeyProvider::IsRange)}
    {
        // One position cannot drive both levels. With ranged participants the aggregate itself
        // changes from position to position, so the steps after it may not be ranged as well.
        if (m_has_ranged_participants && m_derive != DeriveType::NON_RANGED) {
            throw std::runtime_error{"musig(): Cannot have both ranged participants and ranged derivation"};
        }
        // A hardened step needs the parent's private key, and the aggregate is known just as a
        // public key.
        if (m_derive == DeriveType::HARDENED_RANGED) {
            throw std::runtime_error{"musig(): Cannot have hardened derivation"};
        }
    }

    std::optional<CPubKey> GetPubKey(int pos, const KeySources& sources, FlatSigningProvider& out) const override
    {
        // Fixed steps after ranged participants get past the constructor, but they expand to no
        // key.
        if (m_has_ranged_participants && !m_steps.empty()) return std::nullopt;
        auto participants{SortedParticipantKeys(pos, sources, out)};
        if (!participants) return std::nullopt;
        const auto aggregate{Aggregate(*participants)};
        if (!aggregate) return std::nullopt;

        const auto key{ExpressionOver(*aggregate)->GetPubKey(pos, sources, out)};
        // Recorded under the aggregate before any derivation, so that a signer can find who takes
        // part. This comes last because it moves the participants away, and a failed expansion
        // leaves no entry.
        if (key) out.m_aggregate_pubkeys.try_emplace(*aggregate, std::move(*participants));
        return key;
    }

    void DerivePrivKey(int pos, const SigningProvider& secrets, FlatSigningProvider& out,
                       const DescriptorCache* read_cache) const override
    {
        // No private key exists here for the aggregate, so what goes out is the participants'
        // keys, from which partial signatures are made.
        for (const KeyPtr& participant : m_participants)
            participant->DerivePrivKey(pos, secrets, out, read_cache);
    }

    bool HasPrivateKey(const SigningProvider& secrets) const override
    {
        return std::ranges::all_of(m_participants, [&](const KeyPtr& key) { return key->HasPrivateKey(secrets); });
    }

    std::string ToString(KeyTextStyle style) const override
    {
        return Enclose(Join(m_participants, ",", [&](const KeyPtr& key) { return key->ToString(style); }));
    }

    std::string ToPrivateString(const SigningProvider& secrets, bool& has_private_key) const override
    {
        return Enclose(Join(m_participants, ",",
                            [&](const KeyPtr& key) { return key->ToPrivateString(secrets, has_private_key); }));
    }

    std::optional<std::string> ToNormalizedString(const SigningProvider& secrets,
                                                  const DescriptorCache* cache) const override
    {
        std::vector<std::string> texts;
        // One participant without a normalized form makes the whole expression fail, since a
        // partial list would describe another key.
        for (const KeyPtr& participant : m_participants) {
            auto text{participant->ToNormalizedString(secrets, cache)};
            if (!text) return std::nullopt;
            texts.push_back(std::move(*text));
        }
        return Enclose(Join(texts, ","));
    }

    bool IsRange() const override { return m_derive != DeriveType::NON_RANGED || m_has_ranged_participants; }
    bool IsExtendedKey() const override { return std::ranges::all_of(m_participants, &PubkeyProvider::IsExtendedKey); }
    bool CanSelfExpand() const override { return std::ranges::all_of(m_participants, &PubkeyProvider::CanSelfExpand); }
    size_t GetKeySize() const override { return XOnlyPubKey::SIZE; }
    // The aggregate counts as a key of its own: three participants give 4.
    size_t GetKeyCount() const override { return m_participants.size() + 1; }
    KeyPtr Clone() const override
    {
        return MakeMuSigPubkeyProvider(m_expr_pos, CloneAll(m_participants), m_steps, m_derive);
    }

private:
    std::optional<std::vector<CPubKey>> SortedParticipantKeys(int pos, const KeySources& sources,
                                                              FlatSigningProvider& out) const
    {
        auto keys{GetPubKeysAt(m_participants, pos, sources, out)};
        // MuSig2 aggregation depends on the order of the keys. Sorting after derivation makes
        // musig(A,B) and musig(B,A) the same key.
        if (keys) std::sort(keys->begin(), keys->end());
        return keys;
    }

    std::optional<CPubKey> Aggregate(const std::vector<CPubKey>& participants) const
    {
        if (m_has_ranged_participants) return MuSig2AggregatePubkeys(participants);
        // Without ranged participants the keys do not depend on the position, so one result serves
        // all later calls. A failed aggregation leaves this empty and is tried again.
        if (!m_agg_pubkey) m_agg_pubkey = MuSig2AggregatePubkeys(participants);
        return m_agg_pubkey;
    }

    /// What this expression amounts to once the aggregate key is known.
    KeyPtr ExpressionOver(const CPubKey& aggregate) const
    {
        if (m_steps.empty() && m_derive == DeriveType::NON_RANGED) {
            return MakeConstPubkeyProvider(m_expr_pos, aggregate, /*is_xonly=*/false);
        }
        return MakeZQP32PubkeyProvider(m_expr_pos, CreateMuSig2SyntheticXpub(aggregate), m_steps, m_derive,
                                       /*use_apostrophe=*/false);
    }

    std::string Enclose(const std::string& participants) const
    {
        return "musig(" + participants + ")" + FormatDerivation(m_steps, m_derive, /*apostrophe=*/false);
    }

    // Must be declared before m_has_ranged_participants, whose initializer reads this member after
    // the constructor's argument has been moved from.
    KeyList m_participants;
    KeyPath m_steps;
    DeriveType m_derive;
    bool m_has_ranged_participants;
    /// Kept from the first expansion if it is the same at every position.
    mutable std::optional<CPubKey> m_agg_pubkey;
};

} // namespace

KeyPtr MakeMuSigPubkeyProvider(uint32_t expr_pos, KeyList participants, KeyPath steps, DeriveType derive)
{
    return std::make_unique<MuSigPubkeyProvider>(expr_pos, std::move(participants), std::move(steps), derive);
}

} // namespace descriptor
