/*
 * Parses output descriptors and checks the scripts, keys, texts, identifiers and error messages
 * that come out of them. Texts hold placeholders such as $A, which WithKeys fills in for input and
 * expectation alike, so the cases stay readable. The usual path is to parse, expand at a position
 * into scripts and a key provider, and then print, infer or expand again from a cache; many tests
 * compare two such routes with each other. Private keys reach a descriptor through a separate
 * provider, so several tests repeat a step with an empty one to show what needs them.
 */
#include "script/descriptor/descriptor.h"

#include "keys/musig.h"
#include "unit/support/descriptors.h"
#include "unit/support/hex_script.h"
#include "util/key_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

/// The Hash160 of the compressed generator point, which is $A.
const std::string HASH_OF_A{"751e76e8199196d454941c45d1b3a323f1433bd6"};

// The placeholders are filled first, because the checksum covers the characters of the final text.
std::string Checksummed(const std::string& text)
{
    return AddDescriptorChecksum(WithKeys(text));
}

// Parse gives an empty list when it refuses. Returning "accepted" otherwise keeps a success apart
// from a refusal whose message is empty.
std::string ParseError(const std::string& text)
{
    FlatSigningProvider secrets;
    std::string error;
    return Parse(WithKeys(text), secrets, error).empty() ? error : "accepted";
}

TEST(Descriptor, ChecksumsMatchKnownValues)
{
    EXPECT_EQ(GetDescriptorChecksum("raw(76a91411b366edfc0a8b66feebae5c2e25a7b6a5d1cf3188ac)"), "fm24fxxy");
    EXPECT_EQ(GetDescriptorTextChecksum("abc#a9q0wgyq"), "a9q0wgyq");
    // One changed character makes the checksum wrong, and the function answers with an empty
    // string instead of the right checksum.
    EXPECT_EQ(GetDescriptorTextChecksum("abc#a9q0wgyp"), "");
    FlatSigningProvider secrets;
    std::string error;
    EXPECT_TRUE(Parse("raw(00)", secrets, error, /*require_checksum=*/true).empty());
    EXPECT_EQ(error, "Missing checksum");
}

TEST(Descriptor, ExpandsToScriptsWrittenByHand)
{
    // The hex spells out each push: 41 is the 65 bytes of an uncompressed key, 21 the 33 of a
    // compressed one, 20 the 32 of an x-only key or a script hash, and 14 the 20 of a key hash. $W
    // is the private key of $A, so its hash is HASH_OF_A. sortedmulti puts $A before $B although
    // the text names $B first.
    const std::pair<std::string, std::string> cases[]{
        {"pk($U)", "41$Uac"},
        {"pkh($W)", "76a914" + HASH_OF_A + "88ac"},
        {"wpkh($A)", "0014" + HASH_OF_A},
        {"multi(1,$B,$A)", "5121$B21$A52ae"},
        {"sortedmulti(1,$B,$A)", "5121$A21$B52ae"},
        {"wsh(pk($A))", "00201863143c14c5166804bd19203356da136c985678cd4d27a1b8c6329604903262"},
        {"rawtr($A)", "5120$a"},
        {"raw(6a00)", "6a00"},
    };
    for (const auto& [text, hex] : cases)
        EXPECT_EQ(HexStr(ExpandedDescriptor{text}.scripts.at(0)), WithKeys(hex)) << text;
    // A compressed key gives P2PK, P2PKH, P2WPKH and the last wrapped in P2SH. Witness programs do
    // not take an uncompressed key, which leaves the first two.
    EXPECT_EQ(ExpandedDescriptor{"combo($A)"}.scripts.size(), 4U);
    EXPECT_EQ(ExpandedDescriptor{"combo($U)"}.scripts.size(), 2U);
    EXPECT_TRUE(ExpandedDescriptor{"unused($A)"}.scripts.empty());
}

TEST(Descriptor, EveryKindPrintsAndIsInferredBack)
{
    // The network must be chosen before an address is encoded.
    WithKeys("");
    const std::string address{EncodeDestination(PKHash{SmallKey(1).GetPubKey()})};
    // With origins given, inference has nothing to add to the text.
    const std::string texts[]{
        "pk([00000001/1h]$U)",
        "pkh([00000001]$A)",
        "sh(wpkh([00000001/2]$A))",
        "multi(1,[00000001]$B,[00000002]$A)",
        "sh(wsh(multi(2,[00000001]$A,[00000002]$B)))",
        "wsh(and_v(v:pkh([00000001]$A),or_d(pk([00000002]$B),older(9))))",
        "tr([00000001]$a)",
        "tr([00000001]$a,multi_a(1,[00000002]$b,[00000003]$c))",
        "tr([00000001]$a,and_v(v:pk([00000002]$b),after(7)))",
        "rawtr([00000001]$a)",
        "addr(" + address + ")",
        "raw(6a00)",
    };
    for (const std::string& text : texts) {
        const ExpandedDescriptor parsed{text};
        EXPECT_EQ(parsed.descriptor->ToString(), Checksummed(text));
        // The provider filled by the expansion supplies the keys behind the hashes in the script;
        // the script alone would not reveal them.
        EXPECT_EQ(InferDescriptor(parsed.scripts.at(0), parsed.provider)->ToString(), Checksummed(text));
    }
    // These come back in another form, which must describe the same script.
    for (const std::string text : {"tr($X/1/*,{pk($a),{sortedmulti_a(1,$c,$b),pkh($B)}})", "tr(musig($A,$B),pk($c))",
                                   "wsh(sortedmulti(1,$Y/*,$X))"}) {
        const ExpandedDescriptor parsed{text};
        EXPECT_EQ(parsed.descriptor->ToString(), Checksummed(text));
        const auto inferred{InferDescriptor(parsed.scripts.at(0), parsed.provider)};
        EXPECT_THAT(inferred->ToString(), testing::StartsWith(text.substr(0, 3)));
        // Only the outer function of the inferred text is compared above, so expanding it again
        // proves that nothing in the script was lost.
        EXPECT_EQ(ExpandedDescriptor{inferred->ToString()}.scripts, parsed.scripts);
    }
}

TEST(Descriptor, PrintsPrivateKeysOnlyWhenAsked)
{
    const ExpandedDescriptor parsed{"wsh(multi(1,$W,$x/1'/*,$Y))"};
    // The public text shows $W as $A and $x as $X, while a hardened step keeps the marker it was
    // written with unless the h form is asked for.
    EXPECT_EQ(parsed.descriptor->ToString(), Checksummed("wsh(multi(1,$A,$X/1'/*,$Y))"));
    EXPECT_EQ(parsed.descriptor->ToStringWithHMarkers(), Checksummed("wsh(multi(1,$A,$X/1h/*,$Y))"));
    std::string text;
    // One private key is enough for a private text: $Y has none and is printed as public. That
    // same key is why HasAllPrivateKeys is false below.
    EXPECT_TRUE(parsed.descriptor->ToPrivateString(parsed.provider, text));
    EXPECT_EQ(text, Checksummed("wsh(multi(1,$W,$x/1'/*,$Y))"));
    EXPECT_FALSE(parsed.descriptor->ToPrivateString(EMPTY_SIGNING_PROVIDER, text));
    EXPECT_FALSE(parsed.descriptor->HasAllPrivateKeys(parsed.provider));
}

TEST(Descriptor, IdIgnoresHardenedMarkersExceptInMiniscript)
{
    const auto id = [](const std::string& text) { return DescriptorID(*ExpandedDescriptor{text}.descriptor); };
    EXPECT_EQ(id("pk($x/1h)"), id("pk($x/1')"));
    // Spelling pk() out as c:pk_k() makes the contents of wsh() miniscript, where the marker is
    // part of the text that the id is taken from.
    EXPECT_NE(id("wsh(c:pk_k($x/1h))"), id("wsh(c:pk_k($x/1'))"));
}

/// A descriptor of `count` keys within miniscript, each with a hardened step, key i marked h where `marked_h(i)` is;
/// `threshold` tells two such descriptors apart. Tapscript takes any number of keys.
std::unique_ptr<Descriptor> MarkedMultisig(size_t count, const std::function<bool(size_t)>& marked_h, int threshold = 1)
{
    std::string text{"tr($A,thresh(" + std::to_string(threshold)};
    for (size_t key{0}; key < count; ++key) {
        const std::string marker{marked_h(key) ? "h" : "'"};
        text += std::string{key == 0 ? ",pk(" : ",s:pk("} + "[00000001/48" + marker + "]$x/" + std::to_string(key) +
                marker + "/*)";
    }
    text += "))";
    FlatSigningProvider secrets;
    std::string error;
    auto parsed{Parse(WithKeys(text), secrets, error)};
    EXPECT_EQ(parsed.size(), 1U) << error;
    // If the text was refused, at(0) throws, which ends the test after the message above has been
    // recorded.
    return std::move(parsed.at(0));
}

// Bit i of the marking decides key i: 0x5aa5 ends in the bits 0101, so key 0 is marked h and key 1
// is not. Keys must be numbered below 32, the width of the shifted value.
std::function<bool(size_t)> Bits(uint32_t marking)
{
    return [marking](size_t key) { return (marking >> key & 1) != 0; };
}

// The key number is ignored; the tests bind the first argument to get a marking that is the same
// for every key.
bool Alike(bool h, size_t)
{
    return h;
}

// Marks the keys 1, 4, 7 and so on, so that a descriptor of several keys holds both markers and is
// neither of the uniform ones.
bool Mixed(size_t key)
{
    return key % 3 == 1;
}

TEST(Descriptor, AnIdIsMatchedUnderEveryMarkingOfUpToSixteenKeysWithinMiniscript)
{
    // 65536 markings: the stored one and the one of the id share no key's marker.
    const uint32_t stored_marking{0x5aa5};
    const auto stored{MarkedMultisig(16, Bits(stored_marking))};
    // The complement also sets the upper sixteen bits, but only bits 0 to 15 are read for sixteen
    // keys.
    const uint256 replaced_id{DescriptorID(*MarkedMultisig(16, Bits(~stored_marking)))};
    ASSERT_NE(DescriptorID(*stored), replaced_id);
    EXPECT_TRUE(MatchesDescriptorID(*stored, replaced_id));
    EXPECT_TRUE(MatchesDescriptorID(*stored, DescriptorID(*stored)));
    EXPECT_TRUE(MatchesDescriptorID(*stored, DescriptorID(*MarkedMultisig(16, Bits(0)))));
    // A threshold of 2 makes a different descriptor, so no choice of markers may lead to its id.
    EXPECT_FALSE(MatchesDescriptorID(*stored, DescriptorID(*MarkedMultisig(16, Bits(~stored_marking), 2))));
    // Outside miniscript the markers never count, so only the one text is tried.
    const ExpandedDescriptor outside{"pkh($x/1h/2'/*)"};
    EXPECT_TRUE(
        MatchesDescriptorID(*outside.descriptor, DescriptorID(*ExpandedDescriptor{"pkh($x/1'/2h/*)"}.descriptor)));
    EXPECT_FALSE(
        MatchesDescriptorID(*outside.descriptor, DescriptorID(*ExpandedDescriptor{"pkh($x/1h/3'/*)"}.descriptor)));
}

TEST(Descriptor, AnIdOfManyKeysWithinMiniscriptIsMatchedOrRefusedAtOnce)
{
    using namespace std::placeholders;
    for (const size_t count : {30U, 100U}) {
        const auto stored{MarkedMultisig(count, Mixed)};
        // Three markings are recognised whatever the number of keys: the stored one, all h and all
        // apostrophes.
        const uint256 matched[]{DescriptorID(*stored), DescriptorID(*MarkedMultisig(count, std::bind(Alike, true, _1))),
                                DescriptorID(*MarkedMultisig(count, std::bind(Alike, false, _1)))};
        // Past sixteen such keys no writer stores a text under the id of some third marking, so none is sought.
        const uint256 refused[]{DescriptorID(*MarkedMultisig(count, Mixed, 2)),
                                DescriptorID(*MarkedMultisig(count, std::not_fn(Mixed)))};
        // A search of every marking would hash some 2^count texts for an id that it refuses; the work may grow with
        // the keys, and no faster.
        const auto matches{[&](const uint256& id) {
            // The call reports through this argument how many texts it tried, and the bound is
            // checked for matches and refusals alike.
            uint64_t tried{0};
            const bool matched{MatchesDescriptorID(*stored, id, tried)};
            EXPECT_LE(tried, count);
            return matched;
        }};
        for (const uint256& id : matched)
            EXPECT_TRUE(matches(id)) << count;
        for (const uint256& id : refused)
            EXPECT_FALSE(matches(id)) << count;
    }
}

TEST(Descriptor, MultipathGivesOneDescriptorForEachValue)
{
    FlatSigningProvider secrets;
    std::string error;
    // Both specifiers have two values, and they are taken in step, not combined: the first
    // descriptor gets /0 with /2, the second /1 with /3h. That makes two descriptors, not four.
    const auto parsed{
        Parse(WithKeys("tr(musig($X,$Y)/<0;1>/*,{pk($X/<2;3h>),and_v(v:pk($a),older(65536))})"), secrets, error)};
    ASSERT_EQ(parsed.size(), 2U) << error;
    EXPECT_EQ(parsed[0]->ToString(), Checksummed("tr(musig($X,$Y)/0/*,{pk($X/2),and_v(v:pk($a),older(65536))})"));
    EXPECT_EQ(parsed[1]->ToString(), Checksummed("tr(musig($X,$Y)/1/*,{pk($X/3h),and_v(v:pk($a),older(65536))})"));
    // A relative lock by height has 16 bits, so 65536 is one more than it can express. It is
    // accepted with a warning instead of being refused.
    EXPECT_THAT(parsed[1]->GetWarnings(),
                testing::ElementsAre("height-based relative locktime: older(65536) > 65535 blocks is unsafe"));
    // The count takes in the aggregate besides its two participants and the two leaf keys. The
    // highest index is 4 because numbering starts at 0.
    EXPECT_EQ(parsed[1]->GetKeyCount(), 5U);
    EXPECT_EQ(parsed[1]->GetMaxKeyExpr(), 4U);
}

TEST(Descriptor, MuSigDerivesFromTheAggregateOfSortedKeys)
{
    std::vector keys{MasterKey(1).Neuter().pubkey, MasterKey(2).Neuter().pubkey};
    // The aggregate depends on the order of the keys, so they are sorted here as the descriptor is
    // expected to do.
    std::sort(keys.begin(), keys.end());
    const CPubKey aggregate{MuSig2AggregatePubkeys(keys).value()};
    CExtPubKey child{CreateMuSig2SyntheticXpub(aggregate)};
    // The steps after musig() are derived from the synthetic extended key of the aggregate: 7 as
    // written, then 0 for the wildcard, as the scripts compared below are those of position 0.
    // Each call writes its result over the key it starts from.
    ASSERT_TRUE(child.Derive(child, 7) && child.Derive(child, 0));
    for (const char* text : {"rawtr(musig($X,$Y)/7/*)", "rawtr(musig($Y,$X)/7/*)"}) {
        const ExpandedDescriptor parsed{text};
        EXPECT_EQ(HexStr(parsed.scripts.at(0)), "5120" + HexStr(XOnlyPubKey{child.pubkey}));
        // The expansion must also file the participants under the aggregate key, in sorted order.
        EXPECT_EQ(parsed.provider.GetMuSig2ParticipantPubkeys(aggregate), keys);
    }
    // A wildcard inside the participants is replaced before they are aggregated, so position 0
    // equals the text with /0 in both.
    EXPECT_EQ(ExpandedDescriptor{"tr(musig($X/*,$Y/*))"}.scripts, ExpandedDescriptor{"tr(musig($X/0,$Y/0))"}.scripts);
}

TEST(Descriptor, CacheLeadsPastHardenedSteps)
{
    const ExpandedDescriptor parsed{"wpkh([deadbeef/44']$x/0'/1/*)"};
    const Descriptor& descriptor{*parsed.descriptor};
    std::vector<CScript> scripts;
    FlatSigningProvider out;
    DescriptorCache cache;
    std::string text;
    // The step 0' cannot be derived from a public key, so without the private key, and with
    // nothing cached yet, all three routes must fail.
    EXPECT_FALSE(descriptor.Expand(0, EMPTY_SIGNING_PROVIDER, scripts, out));
    EXPECT_FALSE(descriptor.ExpandFromCache(5, cache, scripts, out));
    EXPECT_FALSE(descriptor.ToNormalizedString(EMPTY_SIGNING_PROVIDER, text, &cache));

    ASSERT_TRUE(descriptor.Expand(0, parsed.provider, scripts, out, &cache));
    // Filling the cache at position 0 is enough for position 5, because the steps after the last
    // hardened one need only the cached extended public key.
    ASSERT_TRUE(descriptor.ExpandFromCache(5, cache, scripts, out));
    // KEY_PATH_HARDENED by itself is the hardened step 0, so this is the path 0h/1/5, which the
    // inferred origin shows after deadbeef/44h.
    const CPubKey key{DeriveExtKeyAndOrigin(MasterKey(1), {KEY_PATH_HARDENED, 1, 5})->first.Neuter().pubkey};
    EXPECT_EQ(InferDescriptor(scripts.at(0), out)->ToString(),
              Checksummed("wpkh([deadbeef/44h/0h/1/5]" + HexStr(key) + ")"));
    const CExtPubKey account{DeriveExtKeyAndOrigin(MasterKey(1), {KEY_PATH_HARDENED})->first.Neuter()};
    ASSERT_TRUE(descriptor.ToNormalizedString(EMPTY_SIGNING_PROVIDER, text, &cache));
    // The normalized text moves the hardened step into the origin and starts from the public key
    // behind it, so that it can be expanded without private keys.
    EXPECT_EQ(text, Checksummed("wpkh([deadbeef/44h/0h]" + EncodeExtPubKey(account) + "/1/*)"));

    // Here the wildcard itself is hardened, so no parent key can stand in for the positions: the
    // cache serves position 3, where it was filled, and not 4.
    const ExpandedDescriptor hardened_range{"pk($x/*h)"};
    DescriptorCache positions;
    ASSERT_TRUE(hardened_range.descriptor->Expand(3, hardened_range.provider, scripts, out, &positions));
    EXPECT_TRUE(hardened_range.descriptor->ExpandFromCache(3, positions, scripts, out));
    EXPECT_FALSE(hardened_range.descriptor->ExpandFromCache(4, positions, scripts, out));

    // The merge returns the entries that were new to the cache, so the one derived key shows up
    // the first time and nothing the second.
    EXPECT_EQ(cache.MergeAndDiff(positions).GetCachedDerivedExtPubKeys().size(), 1U);
    EXPECT_TRUE(cache.MergeAndDiff(positions).GetCachedDerivedExtPubKeys().empty());
    positions.CacheParentExtPubKey(0, account);
    // The cache already holds the key at 0h/1 for expression 0, and "account" is the one at 0h. A
    // merge may add entries but not contradict them.
    EXPECT_THROW(cache.MergeAndDiff(positions), std::runtime_error);
}

TEST(Descriptor, ExpandsThePrivateKeyThatTheExtendedKeyDerives)
{
    struct Case {
        std::string text;
        std::vector<uint32_t> path; ///< From the master key to position 7.
    };
    // The paths say which steps count. An origin such as [deadbeef/1] only records where the key
    // came from and adds none, and a text without a wildcard ignores position 7.
    const std::vector<Case> cases{
        {"wpkh($x/84h/1h/0h/1/*)", {84 | KEY_PATH_HARDENED, 1 | KEY_PATH_HARDENED, KEY_PATH_HARDENED, 1, 7}},
        {"pkh($x/0/2h/*h)", {0, 2 | KEY_PATH_HARDENED, 7 | KEY_PATH_HARDENED}},
        {"wpkh([deadbeef/1]$x/*)", {7}},
        {"pk($x/5h/6)", {5 | KEY_PATH_HARDENED, 6}},
        {"pk($x)", {}},
    };
    for (const auto& [text, path] : cases) {
        const ExpandedDescriptor parsed{text};
        const CKey expected{DeriveExtKeyAndOrigin(MasterKey(1), path)->first.key};
        std::vector<CScript> scripts;
        FlatSigningProvider keys;
        ASSERT_TRUE(parsed.descriptor->Expand(7, parsed.provider, scripts, keys)) << text;
        FlatSigningProvider secrets;
        // ExpandPrivate returns nothing, so success is read from the provider: exactly one key,
        // filed under the id of its public key.
        parsed.descriptor->ExpandPrivate(7, parsed.provider, secrets);
        ASSERT_EQ(secrets.m_keys.size(), 1U) << text;
        EXPECT_EQ(secrets.m_keys.begin()->second, expected) << text;
        EXPECT_EQ(secrets.m_keys.begin()->first, expected.GetPubKey().GetID()) << text;
        EXPECT_TRUE(keys.m_pubkeys.contains(expected.GetPubKey().GetID())) << text;

        // The public keys that an expansion caches shorten the private one without changing its key.
        DescriptorCache cache;
        ASSERT_TRUE(parsed.descriptor->Expand(7, parsed.provider, scripts, keys, &cache)) << text;
        FlatSigningProvider from_cache;
        parsed.descriptor->ExpandPrivate(7, parsed.provider, from_cache, &cache);
        EXPECT_EQ(from_cache.m_keys, secrets.m_keys) << text;
    }

    // A cache entry of another key is never used for the derivation when its chain code tells it apart, and when
    // only its public key is wrong, the key derived from it is filed under its own name, not the expected one.
    const ExpandedDescriptor account{"wpkh($x/84h/1h/0h/1/*)"};
    std::vector<CScript> scripts;
    FlatSigningProvider keys;
    DescriptorCache cache;
    ASSERT_TRUE(account.descriptor->Expand(7, account.provider, scripts, keys, &cache));
    const CKey expected{
        DeriveExtKeyAndOrigin(MasterKey(1), {84 | KEY_PATH_HARDENED, 1 | KEY_PATH_HARDENED, KEY_PATH_HARDENED, 1, 7})
            ->first.key};
    CExtPubKey parent;
    ASSERT_TRUE(cache.GetCachedParentExtPubKey(0, parent));
    const CExtPubKey stranger{MasterKey(3).Neuter()};
    // Each entry has one field of another key. The foreign chain code makes the entry recognisable
    // as wrong, so the expected key still results; the foreign public key does not, and a
    // different key comes out.
    CExtPubKey other_chain{parent};
    other_chain.chain_code = stranger.chain_code;
    CExtPubKey other_key{parent};
    other_key.pubkey = stranger.pubkey;
    for (const auto& [entry, derives_expected] : {std::pair{other_chain, true}, std::pair{other_key, false}}) {
        DescriptorCache tampered;
        tampered.CacheParentExtPubKey(0, entry);
        FlatSigningProvider secrets;
        account.descriptor->ExpandPrivate(7, account.provider, secrets, &tampered);
        ASSERT_EQ(secrets.m_keys.size(), 1U);
        EXPECT_EQ(secrets.m_keys.begin()->second == expected, derives_expected);
        EXPECT_EQ(secrets.m_keys.begin()->first, secrets.m_keys.begin()->second.GetPubKey().GetID());
    }

    // A wrong public key at the end of the hardened steps leads to a chain code that the cached one below it
    // contradicts, so the key is derived as if nothing were cached: the one that the public keys stand for.
    for (const Case& fixed_below_hardened : {cases[0], cases[3]}) {
        const ExpandedDescriptor parsed{fixed_below_hardened.text};
        DescriptorCache written;
        ASSERT_TRUE(parsed.descriptor->Expand(7, parsed.provider, scripts, keys, &written));
        CExtPubKey fixed_end;
        CExtPubKey hardened_end;
        ASSERT_TRUE(written.GetCachedParentExtPubKey(0, fixed_end));
        ASSERT_TRUE(written.GetCachedLastHardenedExtPubKey(0, hardened_end));
        // Only the upper of the two cached keys is falsified; the lower one stays true and
        // provides the contradiction.
        hardened_end.pubkey = stranger.pubkey;
        DescriptorCache tampered;
        tampered.CacheParentExtPubKey(0, fixed_end);
        tampered.CacheLastHardenedExtPubKey(0, hardened_end);
        FlatSigningProvider secrets;
        parsed.descriptor->ExpandPrivate(7, parsed.provider, secrets, &tampered);
        ASSERT_EQ(secrets.m_keys.size(), 1U) << fixed_below_hardened.text;
        EXPECT_EQ(secrets.m_keys.begin()->second,
                  DeriveExtKeyAndOrigin(MasterKey(1), fixed_below_hardened.path)->first.key)
            << fixed_below_hardened.text;
    }

    // Without the master key nothing is derived.
    const ExpandedDescriptor watching{"wpkh($X/0/*)"};
    FlatSigningProvider none;
    watching.descriptor->ExpandPrivate(0, watching.provider, none);
    EXPECT_TRUE(none.m_keys.empty());

    // A key given deep in its tree starts from its own chain code, and no key lies below depth 255: the private
    // expansion stops exactly where the public one does.
    CExtKey deep{MasterKey(2)};
    // Each round derives the key from itself, and after 253 rounds only two more levels are left
    // before depth 255.
    for (uint32_t step{0}; step < 253; ++step) {
        ASSERT_TRUE(deep.Derive(deep, step | KEY_PATH_HARDENED));
    }
    const std::pair<std::string, std::vector<uint32_t>> deep_cases[]{
        {"/1/*", {1, 7}}, {"/*h", {7 | KEY_PATH_HARDENED}}, {"/1/2/*", {}}, {"/1h/2/3", {}}};
    for (const auto& [steps, path] : deep_cases) {
        FlatSigningProvider provider;
        std::string error;
        auto parsed{Parse("pk(" + EncodeExtKey(deep) + steps + ")", provider, error)};
        ASSERT_EQ(parsed.size(), 1U) << steps << ": " << error;
        std::vector<CScript> scripts;
        FlatSigningProvider keys;
        EXPECT_EQ(parsed.front()->Expand(7, provider, scripts, keys), !path.empty()) << steps;
        FlatSigningProvider secrets;
        parsed.front()->ExpandPrivate(7, provider, secrets);
        if (path.empty()) {
            EXPECT_TRUE(secrets.m_keys.empty()) << steps;
            continue;
        }
        ASSERT_EQ(secrets.m_keys.size(), 1U) << steps;
        EXPECT_EQ(secrets.m_keys.begin()->second, DeriveExtKeyAndOrigin(deep, path)->first.key) << steps;
    }
}

TEST(Descriptor, BoundsTheWeightOfASpend)
{
    // Bytes outside the witness weigh 4 each, witness bytes 1. A signature takes up to 73 with its
    // length and a compressed key 34. For sh(wpkh()) the 23 bytes push the witness program. The
    // multi() script has 3 + 3 * 34 = 105 bytes; its length byte, the empty element that multi()
    // consumes and two signatures bring the sum to 253. The tr() figure is the key path alone: 65
    // bytes for a signature with its hash type, and a length byte.
    const std::tuple<const char*, int64_t, int64_t> cases[]{
        {"pkh($A)", 4 * (73 + 34), 2},
        {"sh(wpkh($A))", 4 * 23 + 73 + 34, 3},
        {"wsh(multi(2,$A,$B,$C))", 1 + 105 + 1 + 2 * 73, 4},
        {"tr($a,pk($b))", 66, 1},
    };
    for (const auto& [text, weight, elements] : cases) {
        const ExpandedDescriptor parsed{text};
        EXPECT_EQ(parsed.descriptor->MaxSatisfactionWeight(/*use_max_sig=*/true), weight) << text;
        EXPECT_EQ(parsed.descriptor->MaxSatisfactionElems(), elements) << text;
        EXPECT_EQ(parsed.descriptor->ScriptSize(), parsed.scripts.at(0).size()) << text;
    }
}

TEST(Descriptor, ExplainsWhatItRefuses)
{
    // Nests the first leaf "depth" levels deep with one more leaf beside it at each level: depth 2
    // gives tr($a,{{pk($b),pk($c)},pk($c)}).
    const auto tree = [](size_t depth) {
        return "tr($a," + Repeat("{", depth) + "pk($b)" + Repeat(",pk($c)}", depth) + ")";
    };
    // Expected messages contain placeholders too, since an error quotes the keys; one that quotes
    // $W shows $A, the public form. Limits are tested from both sides where that is cheap: 15 and
    // 16 keys in P2SH, 128 and 129 nesting levels.
    const std::pair<std::string, std::string> cases[]{
        {"abc#a9q0wgyp", "Provided checksum 'a9q0wgyp' does not match computed checksum 'a9q0wgyq'"},
        {"raw(00)#abc", "Expected 8 character checksum, not 3 characters"},
        {"raw(\t)", "Invalid characters in payload"},
        {"pk($A))", ""},
        {"foo(bar)", "'foo(bar)' is not a valid descriptor function"},
        {"wsh(wpkh($A))", "Can only have wpkh() at top level or inside sh()"},
        {"wpkh($U)", "wpkh(): Uncompressed keys are not allowed"},
        {"pk($a)", "pk(): Pubkey '$a' is invalid"},
        {"pk(]$A)", "pk(): Key origin start '[ character expected but not found, got ']' instead"},
        {"pk($X/2147483648)", "pk(): Key path value 2147483648 is out of range"},
        {"pk($X/<0;1;0>)", "pk(): Duplicated key path value 0 in multipath specifier"},
        {"multi(1,$X/<0;1>,$Y/<0;1;2>)", "multi(): Multipath derivation paths have mismatched lengths"},
        {"multi(+1,$A)", "Multi threshold '+1' is not valid"},
        {"sh(multi(1" + Repeat(",$A", 15) + "))", "accepted"},
        {"sh(multi(1" + Repeat(",$A", 16) + "))", "P2SH script is too large, 547 bytes is larger than 520 bytes"},
        {tree(128), "accepted"},
        {tree(129), "tr() supports at most 128 nesting levels"},
        {"tr($a,{pk($b)})", "tr(): expected ',' after script expression"},
        {"tr(musig($A,))", "tr(): musig(): No key provided"},
        {"tr(musig($A,$B)x)", "tr(): Invalid musig() expression"},
        {"tr(musig($X,$Y)/1h)", "tr(): musig(): cannot have hardened derivation steps"},
        {"unused($X/*)", "unused(): key cannot be ranged"},
        {"wsh(and_v(v:pk($A),pk($W)))", "and_v(v:pk($A),pk($A)) is not sane: contains duplicate public keys"},
        {"wsh(or_i(pk($X/1h),pk($X/1h)))", "or_i(pk($X/1h),pk($X/1h)) is not sane: contains duplicate public keys"},
        {"wsh(or_i(pk($X/1h),pk($X/2h)))", "accepted"},
        {"wsh(older(1))", "older(1) is not sane: witnesses without signature exist"},
        {"wsh(and_v(pk($A),pk($B)))", "and_v(pk($A),pk($B)) is invalid"},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(ParseError(text), WithKeys(error)) << text;
}

/// The first of `SmallKey` 1, 2, ... whose public key has an odd Y.
CKey OddKey()
{
    for (uint8_t number{1};; ++number) {
        const CKey key{SmallKey(number)};
        // A compressed public key starts with 02 for an even Y and 03 for an odd one.
        if (key.GetPubKey()[0] == 0x03) return key;
    }
}

/// The first master key whose public key has an odd Y.
CExtKey OddMasterKey()
{
    for (uint8_t seed{1};; ++seed) {
        const CExtKey key{MasterKey(seed)};
        if (key.key.GetPubKey()[0] == 0x03) return key;
    }
}

/// A tapscript signs with x-only keys, so a point written once as x-only hex and once as a private key whose Y is odd
/// is one key twice; and whatever is accepted prints a text that reads back as itself.
TEST(Descriptor, TapscriptComparesKeysWithoutTheirParity)
{
    // Called for its side effect: the network has to be chosen before the keys below are encoded.
    WithKeys("");
    const CKey odd{OddKey()};
    const CExtKey odd_master{OddMasterKey()};
    CExtKey hardened;
    ASSERT_TRUE(odd_master.Derive(hardened, 0 | KEY_PATH_HARDENED));
    // Adds further placeholders to the shared ones. $O and $P are the same odd key as x-only hex
    // and as a private key, and $M and $N do the same for the master key. $H and $h are the
    // hardened child 0 of that master, compressed and x-only. Input and expected message both pass
    // through here.
    const auto spell = [&](std::string text) {
        text = WithKeys(text);
        ReplaceAllOccurrences(text, "$O", HexStr(XOnlyPubKey{odd.GetPubKey()}));
        ReplaceAllOccurrences(text, "$P", EncodeSecret(odd));
        ReplaceAllOccurrences(text, "$M", HexStr(XOnlyPubKey{odd_master.key.GetPubKey()}));
        ReplaceAllOccurrences(text, "$N", EncodeExtKey(odd_master));
        ReplaceAllOccurrences(text, "$X", EncodeExtPubKey(odd_master.Neuter()));
        ReplaceAllOccurrences(text, "$H", HexStr(hardened.key.GetPubKey()));
        ReplaceAllOccurrences(text, "$h", HexStr(XOnlyPubKey{hardened.key.GetPubKey()}));
        return text;
    };
    const std::string duplicate{" is not sane: contains duplicate public keys"};
    // An error prints a private key in its public form, so $P is reported as $O. Duplicates are
    // looked for within one miniscript, which is why tr($P,pk($O)) is accepted although the key
    // path and the leaf share a key.
    const std::pair<std::string, std::string> cases[]{
        {"tr($a,and_v(v:pk($O),pk($P)))", "and_v(v:pk($O),pk($O))" + duplicate},
        {"tr($a,and_v(v:pk($P),pk($O)))", "and_v(v:pk($O),pk($O))" + duplicate},
        {"tr($a,and_v(v:pk($O),pk($O)))", "and_v(v:pk($O),pk($O))" + duplicate},
        // Like multi(), multi_a() may name a key more than once.
        {"tr($a,multi_a(1,$O,$P))", "accepted"},
        {"tr($a,and_v(v:pk($M),pk($N)))",
         "and_v(v:pk($M),pk(" + EncodeExtPubKey(odd_master.Neuter()) + "))" + duplicate},
        {"tr($a,and_v(v:pk($M),pk($N/0)))", "accepted"},
        // A hardened step is derived with the private key that the text gives, however the step is marked.
        {"tr($a,and_v(v:pk($N/0h),pk($N/0')))", "and_v(v:pk($X/0h),pk($X/0'))" + duplicate},
        {"tr($a,and_v(v:pk($h),pk($N/0h)))", "and_v(v:pk($h),pk($X/0h))" + duplicate},
        {"wsh(and_v(v:pk($N/0h),pk($H)))", "and_v(v:pk($X/0h),pk($H))" + duplicate},
        // The private key may come after the key that needs it.
        {"wsh(and_v(v:pk($X/0h),pk($N/0h)))", "and_v(v:pk($X/0h),pk($X/0h))" + duplicate},
        {"wsh(and_v(v:pk($H),or_d(pk($X/1),pk($N/0h))))", "and_v(v:pk($H),or_d(pk($X/1),pk($X/0h)))" + duplicate},
        {"wsh(and_v(v:pk($N/0h),pk($N/1h)))", "accepted"},
        {"tr($a,and_v(v:pk($O),pk($a)))", "accepted"},
        {"tr($P,pk($O))", "accepted"},
        {"wsh(and_v(v:pk(" + HexStr(odd.GetPubKey()) + "),pk($P)))",
         "and_v(v:pk(" + HexStr(odd.GetPubKey()) + "),pk(" + HexStr(odd.GetPubKey()) + "))" + duplicate},
    };
    for (const auto& [text, expected] : cases) {
        FlatSigningProvider secrets;
        std::string error;
        const auto parsed{Parse(spell(text), secrets, error)};
        EXPECT_EQ(parsed.empty() ? error : "accepted", spell(expected)) << text;
        // The list is empty after a refusal, so the round trip below covers accepted texts only.
        for (const auto& descriptor : parsed) {
            const std::string printed{descriptor->ToString()};
            const auto again{Parse(printed, secrets, error, /*require_checksum=*/true)};
            EXPECT_EQ(again.size(), 1U) << printed << ": " << error;
            if (again.size() == 1) {
                EXPECT_EQ(again[0]->ToString(), printed);
            }
            std::string private_text;
            // Without a private key behind the descriptor there is no private text to read back,
            // which is no failure.
            if (!descriptor->ToPrivateString(secrets, private_text)) continue;
            EXPECT_EQ(Parse(private_text, secrets, error, /*require_checksum=*/true).size(), 1U) << private_text;
        }
    }
}

} // namespace
