/*
 * Runs three in-memory signers through MuSig2 and checks when a secret nonce is used up. The
 * fixture finishes the nonce round in its constructor, tying the nonces to SIGHASH, the aggregate
 * key and the participant order. Tests then call Sign, which passes the fixture's own secret
 * nonce, so an earlier call in a test decides what a later one can do.
 */
#include "keys/musig.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr uint256 SIGHASH{42};

/// Three participants who have finished the first round.
class MuSig2 : public testing::Test
{
protected:
    // The aggregate needs the full participant list and the nonces need the aggregate, hence two
    // loops.
    MuSig2()
    {
        for (const CKey& key : keys)
            participants.push_back(key.GetPubKey());
        aggregate = MuSig2AggregatePubkeys(participants).value();
        for (size_t i = 0; i < keys.size(); ++i) {
            pubnonces[participants[i]] = CreateMuSig2Nonce(secnonces[i], SIGHASH, keys[i], aggregate, participants);
        }
    }

    std::optional<uint256> Sign(size_t signer, const MuSig2PubNonces& nonces, const MuSig2Tweaks& tweaks = {})
    {
        return CreateMuSig2PartialSig(SIGHASH, keys[signer], aggregate, participants, nonces, secnonces[signer],
                                      tweaks);
    }

    std::array<CKey, 3> keys{GenerateRandomKey(), GenerateRandomKey(), GenerateRandomKey()};
    std::array<MuSig2SecNonce, 3> secnonces;
    std::vector<CPubKey> participants;
    CPubKey aggregate;
    MuSig2PubNonces pubnonces;
};

TEST_F(MuSig2, SignsForTheTaprootOutputOfADerivedChild)
{
    CExtPubKey child;
    uint256 child_tweak;
    ASSERT_TRUE(CreateMuSig2SyntheticXpub(aggregate).Derive(child, 7, &child_tweak));
    const XOnlyPubKey internal{child.pubkey};
    // The plain derivation tweak comes before the x-only taproot tweak, because the latter is
    // computed from the already derived child key.
    const MuSig2Tweaks tweaks{{child_tweak, false}, {internal.ComputeTapTweakHash(nullptr), true}};

    MuSig2PartialSigs partial_sigs;
    const auto combine{
        [&] { return CreateMuSig2AggregateSig(participants, aggregate, tweaks, SIGHASH, pubnonces, partial_sigs); }};
    for (size_t i = 0; i < keys.size(); ++i) {
        // Runs with 0, 1 and 2 signatures present; an incomplete set must give no result.
        EXPECT_FALSE(combine());
        partial_sigs[participants[i]] = Sign(i, pubnonces, tweaks).value();
    }
    EXPECT_TRUE(internal.CreateTapTweak(nullptr).value().first.VerifySchnorr(SIGHASH, combine().value()));

    // The set stays complete, but two signatures now stand under the wrong signer.
    std::swap(partial_sigs[participants[0]], partial_sigs[participants[1]]);
    EXPECT_FALSE(combine());
}

TEST_F(MuSig2, RefusesToUseANonceTwice)
{
    EXPECT_TRUE(Sign(0, pubnonces));
    EXPECT_FALSE(secnonces[0].IsValid());
    EXPECT_FALSE(Sign(0, pubnonces));
}

TEST_F(MuSig2, AFailedAttemptAlsoUsesTheNonceUp)
{
    MuSig2PubNonces not_ours{pubnonces};
    // Signer 0's secret nonce no longer matches the public nonce listed for it.
    not_ours[participants[0]] = pubnonces[participants[1]];
    EXPECT_FALSE(Sign(0, not_ours));
    EXPECT_FALSE(secnonces[0].IsValid());
    EXPECT_FALSE(Sign(0, pubnonces));
}

TEST_F(MuSig2, InconsistentArgumentsLeaveTheNonceUsable)
{
    MuSig2PubNonces truncated{pubnonces};
    truncated[participants[1]].pop_back();
    MuSig2PubNonces surplus{pubnonces};
    // The aggregate is no participant, so this map holds four nonces for three signers.
    surplus[aggregate] = pubnonces[participants[1]];
    EXPECT_FALSE(Sign(0, truncated));
    EXPECT_FALSE(Sign(0, surplus));
    EXPECT_FALSE(
        CreateMuSig2PartialSig(SIGHASH, GenerateRandomKey(), aggregate, participants, pubnonces, secnonces[0], {}));
    EXPECT_TRUE(Sign(0, pubnonces));
}

TEST_F(MuSig2, TheAggregateDependsOnTheOrderOfTheKeys)
{
    EXPECT_FALSE(MuSig2AggregatePubkeys({}));
    EXPECT_FALSE(MuSig2AggregatePubkeys({participants[0], CPubKey{}}));
    // keys[0] is still in the list, so the refusal comes from the stored aggregate not matching
    // the new order.
    std::swap(participants[0], participants[2]);
    MuSig2SecNonce secnonce;
    EXPECT_TRUE(CreateMuSig2Nonce(secnonce, SIGHASH, keys[0], aggregate, participants).empty());
}

} // namespace
