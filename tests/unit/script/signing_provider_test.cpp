/*
 * Asks different kinds of signing provider for keys, scripts and origins, and checks what they
 * give out, hold back or pass on. The fixture derives one compressed key with its public key and
 * id, and the tests enter these in providers of their own, so no state is shared between tests.
 * Two free functions, `GetKeyForDestination` and `IsSegWitOutput`, are tested through what a
 * provider knows.
 */
#include "script/signing_provider.h"

#include "script/sign.h"
#include "unit/script/script_builders.h"

#include <gtest/gtest.h>

namespace {

class SigningProviderTest : public testing::Test
{
protected:
    const CKey key{KeyFromSeed(1)};
    const CPubKey pubkey{key.GetPubKey()};
    const CKeyID id{pubkey.GetID()};
};

TEST_F(SigningProviderTest, HidingWithholdsOnlyWhatItIsToldTo)
{
    FlatSigningProvider flat;
    flat.m_keys[id] = key;
    flat.m_origins[id] = {pubkey, {}};
    flat.m_aggregate_pubkeys[pubkey] = {pubkey};
    for (const bool hide_keys : {false, true}) {
        // The flags are opposites: the first pass hides origins, the second private keys. A lookup
        // of MuSig2 participants by aggregate key is hidden along with origins, while the full
        // list stays visible in both passes.
        const HidingSigningProvider hiding{&flat, hide_keys, !hide_keys};
        CKey found_key;
        KeyOriginInfo origin;
        EXPECT_EQ(hiding.GetKeyForXOnly(XOnlyPubKey{pubkey}, found_key), !hide_keys);
        EXPECT_EQ(hiding.GetKeyOrigin(id, origin), hide_keys);
        EXPECT_EQ(hiding.GetMuSig2ParticipantPubkeys(pubkey).empty(), !hide_keys);
        EXPECT_EQ(hiding.GetAggregateParticipantPubkeys().size(), 1U);
    }
}

TEST_F(SigningProviderTest, TheEarlierProviderWinsWhenCombined)
{
    const CScriptID shared{uint160{1}};
    const CScriptID only_second{uint160{2}};
    std::map<uint256, MuSig2SecNonce> nonces;
    FlatSigningProvider first;
    FlatSigningProvider second;
    first.m_scripts = {{shared, Asm("1")}};
    second.m_scripts = {{shared, Asm("2")}, {only_second, Asm("3")}};
    second.m_musig2_secnonces = &nonces;

    MultiSigningProvider multi;
    // The copies must be made before `Merge`, which changes `first` and may empty `second`.
    multi.AddProvider(std::make_unique<FlatSigningProvider>(first));
    multi.AddProvider(std::make_unique<FlatSigningProvider>(second));
    first.Merge(std::move(second));
    // `first` had no nonce map of its own and takes over the pointer; the map itself still belongs
    // to the test.
    EXPECT_EQ(first.m_musig2_secnonces, &nonces);
    for (const SigningProvider* provider : std::array<SigningProvider*, 2>{&first, &multi}) {
        CScript script;
        EXPECT_TRUE(provider->GetCScript(shared, script) && script == Asm("1"));
        EXPECT_TRUE(provider->GetCScript(only_second, script) && script == Asm("3"));
        EXPECT_FALSE(provider->GetCScript(CScriptID{}, script));
    }
}

TEST_F(SigningProviderTest, AFillableStoreLearnsWitnessProgramsOfCompressedKeys)
{
    FillableSigningProvider store;
    store.AddKey(KeyFromSeed(2, /*compressed=*/false));
    EXPECT_TRUE(store.GetCScripts().empty());

    const ScriptHash wrapped{GetScriptForDestination(WitnessV0KeyHash{pubkey})};
    EXPECT_FALSE(IsSegWitOutput(store, GetScriptForDestination(wrapped)));
    // Adding a compressed key also stores its witness program as a script, which resolves
    // `wrapped`. The uncompressed key above added none, as witness programs need compressed keys.
    store.AddKey(key);
    EXPECT_TRUE(IsSegWitOutput(store, GetScriptForDestination(wrapped)));
    EXPECT_EQ(GetKeyForDestination(store, wrapped), id);
    EXPECT_EQ(store.GetKeys().size(), 2U);

    EXPECT_TRUE(store.AddCScript(Asm("=61*520")));
    // A redeem script is pushed as one stack element, and 520 bytes is the limit for that.
    EXPECT_FALSE(store.AddCScript(Asm("=61*521")));
    EXPECT_TRUE(GetKeyForDestination(store, ScriptHash{Asm("=61*520")}).IsNull());
}

TEST_F(SigningProviderTest, ATaprootOutputBelongsToOneKeyOnlyWithoutScripts)
{
    FlatSigningProvider flat;
    flat.m_pubkeys[id] = pubkey;
    for (TaprootBuilder builder : {TaprootBuilder{}, TaprootBuilder{}.Add(0, Asm("1"), TAPROOT_LEAF_TAPSCRIPT)}) {
        builder.Finalize(XOnlyPubKey{pubkey});
        flat.m_taproot_trees[builder.GetOutput()] = builder;
        // With a leaf in the tree, the key is not the sole way to spend, so the null id is
        // returned.
        EXPECT_EQ(GetKeyForDestination(flat, builder.GetOutput()), builder.HasScripts() ? CKeyID{} : id);
    }
}

} // namespace
