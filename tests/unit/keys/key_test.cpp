/*
 * Checks private, public and extended keys against fixed secp256k1 values and against each other.
 * Secret 1 recurs because its public key is the generator point, which makes the expected bytes
 * constants. Signatures are made with a private key and verified with its public half, while
 * stored keys, loose DER and serialized public keys are also read in damaged forms. The extended
 * key tests start from Master() and compare private derivation with public derivation.
 */
#include "keys/der_signature.h"
#include "keys/ext_key.h"
#include "keys/key.h"
#include "serialize/streams.h"
#include "util/encodings.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Valid secrets run from 1 to this order less one, so the order itself is the smallest value too
// large.
const std::string GROUP_ORDER{"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"};
const std::string GENERATOR_X{"79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
const std::string GENERATOR_Y{"483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"};
const std::string ONE{std::string(63, '0') + "1"};
constexpr uint256 MESSAGE{42};

// A refused secret is not reported here; it shows as an invalid key, which the range test relies
// on.
CKey KeyFromHex(const std::string& hex, bool compressed = true)
{
    CKey key;
    key.Set(ParseHex(hex), compressed);
    return key;
}

TEST(Key, AcceptsOnlySecretsWithinTheGroup)
{
    EXPECT_TRUE(ECC_InitSanityCheck());
    EXPECT_EQ(HexStr(KeyFromHex(ONE).GetPubKey()), "02" + GENERATOR_X);
    EXPECT_EQ(HexStr(KeyFromHex(ONE, false).GetPubKey()), "04" + GENERATOR_X + GENERATOR_Y);
    // Zero, the order itself, and 33 bytes where 32 are required.
    for (const std::string& secret : {std::string(64, '0'), GROUP_ORDER, ONE + "00"}) {
        const CKey key{KeyFromHex(secret)};
        Bytes signature(64);
        EXPECT_FALSE(key.IsValid());
        EXPECT_FALSE(key.Sign(MESSAGE, signature));
        EXPECT_FALSE(key.SignCompact(MESSAGE, signature));
        EXPECT_FALSE(key.SignSchnorr(MESSAGE, signature, nullptr, {}));
    }
}

TEST(Key, SignaturesHaveLowRAndLowS)
{
    // The coordinate serves as an arbitrary secret; it lies below the group order.
    const CKey key{KeyFromHex(GENERATOR_Y)};
    int high_without_grinding{0};
    for (uint8_t i = 0; i < 64; ++i) {
        Bytes signature;
        ASSERT_TRUE(key.Sign(uint256{i}, signature));
        // Byte 3 of a DER signature is the length of R. An R with its top bit set needs a leading
        // zero and takes 33 bytes, so at most 32 means a low R.
        EXPECT_LE(signature[3], 32) << "R is padded";
        EXPECT_TRUE(CPubKey::CheckLowS(signature));
        EXPECT_TRUE(key.GetPubKey().Verify(uint256{i}, signature));
        // 0xff lies outside the loop's 0 to 63, so it is never the message just signed.
        EXPECT_FALSE(key.GetPubKey().Verify(uint256{0xff}, signature));

        // With grinding off, the test case number varies the nonce for one message. About half of
        // the 64 values of R should be high; none or all would mean that the nonce did not vary or
        // that grinding still ran.
        ASSERT_TRUE(key.Sign(MESSAGE, signature, /*grind=*/false, /*test_case=*/i));
        high_without_grinding += signature[3] == 33;
    }
    EXPECT_GT(high_without_grinding, 0);
    EXPECT_LT(high_without_grinding, 64);
}

TEST(Key, CompactSignaturesRecoverTheKeyInItsForm)
{
    for (const bool compressed : {false, true}) {
        const CKey key{GenerateRandomKey(compressed)};
        Bytes signature;
        ASSERT_TRUE(key.SignCompact(MESSAGE, signature));
        // The header byte is 27 plus a recovery number from 0 to 3, plus 4 for a compressed key:
        // 27 to 30 uncompressed, 31 to 34 compressed.
        EXPECT_EQ(signature[0] >= 31, compressed);
        CPubKey recovered;
        // One byte short of the 65 that a compact signature takes.
        EXPECT_FALSE(recovered.RecoverCompact(MESSAGE, std::span{signature}.first(64)));
        ASSERT_TRUE(recovered.RecoverCompact(MESSAGE, signature));
        EXPECT_EQ(recovered, key.GetPubKey());
    }
}

TEST(Key, SchnorrSignaturesAreForTheKeyThatTheRootSelects)
{
    const CKey key{KeyFromHex(ONE)};
    const XOnlyPubKey internal{key.GetPubKey()};
    const uint256 root{9};
    const XOnlyPubKey without_scripts{internal.CreateTapTweak(nullptr).value().first};
    const auto [with_scripts, parity] = internal.CreateTapTweak(&root).value();
    EXPECT_EQ(HexStr(with_scripts), "285f3a0ae95b2c433970ce9ad5859d96c00b1954263b9e42c807e2bbf4645eaf");
    EXPECT_TRUE(with_scripts.CheckTapTweak(internal, root, parity));
    EXPECT_FALSE(with_scripts.CheckTapTweak(internal, root, !parity));

    // A null root signs with the key as it is, a zero root with the key tweaked for no scripts,
    // and another root with the key tweaked for that root.
    const std::pair<const uint256*, XOnlyPubKey> cases[]{
        {nullptr, internal}, {&uint256::ZERO, without_scripts}, {&root, with_scripts}};
    for (const auto& [merkle_root, signer] : cases) {
        Bytes signature(64);
        ASSERT_TRUE(key.SignSchnorr(MESSAGE, signature, merkle_root, uint256::ONE));
        // The signature must fail under the two other keys, so mixing up null and the zero root
        // would show.
        for (const auto& other : cases)
            EXPECT_EQ(other.second.VerifySchnorr(MESSAGE, signature), other.second == signer);
    }
}

TEST(Key, BothEndsAgreeOnTheSharedSecret)
{
    const CKey alice{GenerateRandomKey()};
    const CKey bob{GenerateRandomKey()};
    const EllSwiftPubKey from_alice{alice.EllSwiftCreate(AsBytes(uint256::ONE))};
    const EllSwiftPubKey from_bob{bob.EllSwiftCreate(AsBytes(uint256::ZERO))};
    EXPECT_EQ(from_alice.Decode(), alice.GetPubKey());
    // The other end's encoding goes first and one's own second. The flag says which end opened the
    // connection, so two ends that both claim that role get different secrets.
    const ECDHSecret secret{alice.ComputeEllSwiftSharedSecret(from_bob, from_alice, /*initiating=*/true)};
    EXPECT_EQ(bob.ComputeEllSwiftSharedSecret(from_alice, from_bob, /*initiating=*/false), secret);
    EXPECT_NE(bob.ComputeEllSwiftSharedSecret(from_alice, from_bob, /*initiating=*/true), secret);
}

TEST(StoredKey, HasTheSec1LayoutAndLoadsBack)
{
    // These strings are the parts of the DER structure that both forms share; the point and the
    // outer lengths differ between compressed and uncompressed.
    const std::string field_and_curve{"020101302c06072a8648ce3d0101022100"
                                      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f"
                                      "3006040100040107"};
    // The order's top bit is set, so DER puts a zero byte before it to keep the integer positive,
    // giving 33 bytes (hex 21).
    const std::string order{"022100" + GROUP_ORDER + "020101"};
    const std::string point{GENERATOR_X + GENERATOR_Y};
    EXPECT_EQ(HexStr(KeyFromHex(ONE).GetPrivKey()), "3081d30201010420" + ONE + "a08185308182" + field_and_curve +
                                                        "042102" + GENERATOR_X + order + "a12403220002" + GENERATOR_X);
    EXPECT_EQ(HexStr(KeyFromHex(ONE, false).GetPrivKey()), "308201130201010420" + ONE + "a081a53081a2" +
                                                               field_and_curve + "044104" + point + order +
                                                               "a14403420004" + point);

    for (const bool compressed : {false, true}) {
        const CKey key{GenerateRandomKey(compressed)};
        CKey loaded;
        ASSERT_TRUE(loaded.Load(key.GetPrivKey(), key.GetPubKey(), /*skip_check=*/false));
        EXPECT_TRUE(loaded == key);
        // With the check on, a public key that does not belong to the secret is refused, and the
        // key that was valid a moment ago must become invalid.
        EXPECT_FALSE(loaded.Load(key.GetPrivKey(), KeyFromHex(ONE, compressed).GetPubKey(), /*skip_check=*/false));
        EXPECT_FALSE(loaded.IsValid());
    }
}

TEST(StoredKey, LoadsShortSecretsAndRefusesDamage)
{
    // The public key check is skipped so that the result depends on the bytes alone. An empty
    // string stands for refusal.
    const auto load{[](const std::string& hex) {
        const Bytes bytes{ParseHex(hex)};
        CKey key;
        return key.Load({bytes.begin(), bytes.end()}, KeyFromHex(ONE).GetPubKey(), /*skip_check=*/true) ? HexStr(key)
                                                                                                        : "";
    }};
    // The outer length 06 covers the version integer and a one-byte secret 01, which is padded on
    // the left to 32 bytes. The two bytes ffff after that length are ignored.
    EXPECT_EQ(load("308106020101040101ffff"), ONE);
    // In turn: nothing, a lone tag, three unsupported length forms, a length past the end, a wrong
    // version, a secret longer than what remains, and a secret of zero.
    for (const char* damaged :
         {"", "30", "3006020101040101", "3080020101040101", "3083000006020101040101", "308107020101040101",
          "308106020102040101", "308106020101040201", "308106020101040100"}) {
        EXPECT_EQ(load(damaged), "") << damaged;
    }
    // A 33-byte secret is refused even though its extra leading byte is zero.
    EXPECT_EQ(load("308126020101042100" + ONE), "");
}

TEST(PubKey, SkipsSerializedBytesThatAreNoKey)
{
    const CPubKey key{ParseHex("02" + GENERATOR_X)};
    DataStream stream;
    // The first two entries have a known leading byte but the wrong size for it. Each must still
    // be consumed whole, or the next read would start in the middle of an entry.
    stream << Bytes(66, 4) << Bytes(34, 2) << Bytes{} << key;
    // Starts valid, so the first bad entry has to clear it.
    CPubKey read{key};
    for (int i = 0; i < 3; ++i) {
        stream >> read;
        EXPECT_FALSE(read.IsValid());
        EXPECT_LT(key, read);
    }
    stream >> read;
    EXPECT_EQ(read, key);
    // The size and prefix are right, but the x coordinate exceeds the field prime, so only the
    // full check finds that there is no such point.
    EXPECT_FALSE(CPubKey{ParseHex("02" + std::string(64, 'f'))}.IsFullyValid());
}

TEST(PubKey, VerifiesAHighS)
{
    // With key 1, nonce 1 and message 0, both R and S are the x of the generator.
    const CPubKey key{ParseHex("02" + GENERATOR_X)};
    const Bytes low{ParseHex("30440220" + GENERATOR_X + "0220" + GENERATOR_X)};
    // This S is the group order less the low S, so both solve the same equation. Its top bit is
    // set, hence the zero byte and the length 21.
    const Bytes high{ParseHex("30450220" + GENERATOR_X + "022100" +
                              "8641998106234453aa5f9d6a3178f4f7b812e00b817a776265dfdd31b93e29a9")};
    EXPECT_TRUE(key.Verify({}, low) && CPubKey::CheckLowS(low));
    // Verification accepts either S; only CheckLowS tells them apart.
    EXPECT_TRUE(key.Verify({}, high));
    EXPECT_FALSE(CPubKey::CheckLowS(high));
}

TEST(LooseDer, FailsOnlyOnStructuralDamage)
{
    const std::string one_one{ONE + ONE};
    const std::string never_verifies(128, '0');
    // The expected text is R and S as 32 bytes each. All zeros means that the parse succeeded with
    // a signature that cannot verify, as when R is too large, and an empty text means that the
    // parse failed. The outer length's value is not enforced, so 7f and ffff pass. In the last row
    // nine length bytes spell 2^64 + 1, which a 64-bit count would wrap to a plausible 1.
    const std::pair<std::string, std::string> cases[]{
        {"3006020101020101", one_one},
        {"307f020101020101ffff", one_one},
        {"3082ffff02030000010285000000000101", one_one},
        {"3080028002020001", std::string(64, '0') + ONE},
        {"300002000200", never_verifies},
        {"3000022101" + ONE + "020101", never_verifies},
        {"30000201010220" + GROUP_ORDER, never_verifies},
        {"", ""},
        {"30", ""},
        {"3106020101020101", ""},
        {"3087020101020101", ""},
        {"30020205", ""},
        {"3000020101", ""},
        {"3000020101030101", ""},
        {"3000020101020201", ""},
        {"3000028901000000000000000101020101", ""},
    };
    for (const auto& [hex, expected] : cases) {
        const Bytes der{ParseHex(hex)};
        // Left unset on purpose: the parser must fill it even when it fails, since the comparison
        // below expects zeros then.
        secp256k1_ecdsa_signature signature;
        EXPECT_EQ(ecdsa_signature_parse_der_lax(signature, der.data(), der.size()), !expected.empty()) << hex;
        Bytes compact(64);
        secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, compact.data(), &signature);
        EXPECT_EQ(HexStr(compact), expected.empty() ? never_verifies : expected) << hex;
    }
}

CExtKey Master()
{
    CExtKey master;
    master.SetSeed(ParseHex("000102030405060708090a0b0c0d0e0f"));
    return master;
}

TEST(ExtKey, SeedGivesTheKnownMasterKeyAndDescendant)
{
    EXPECT_EQ(HexStr(Master().key), "4b6496f5db1d8f6ff55e92bc5536c08098c0bd26fce9684d2cdd849a568067af");
    EXPECT_EQ(HexStr(Master().chain_code), "5a7585ebf5c5f55cf986e21a78ebf02ac59e3c0ffac895fe2c7c662def2a8216");

    // The first step is hardened child 0 and the second the last unhardened child, the two sides
    // of the top bit.
    const std::vector<uint32_t> path{0x80000000, 0x7fffffff};
    const auto [key, origin] = DeriveExtKeyAndOrigin(Master(), path).value();
    // Encode() gets a bare pointer and no length, so the buffer must have the full size
    // beforehand.
    Bytes code(ZQP32_EXTKEY_SIZE);
    key.Encode(code.data());
    EXPECT_EQ(HexStr(code), "02986df0277fffffff3e6119b25772468b6375a8dc37731883fa18c74d3e27e4d315adba39a02612"
                            "52009ab6fe76a3ae821bc64c8633dcf92023a912d0618fa7cdbbd206e64f2a14cadf");
    // The origin carries the master's fingerprint, while the encoded key above carries its
    // parent's, 986df027, after the depth byte.
    EXPECT_EQ(HexStr(origin.fingerprint), "59cae5fc");
    EXPECT_EQ(origin.path, path);

    // The bytes keep their order in the number's memory.
    const uint32_t fingerprint{Master().GetFingerprint()};
    EXPECT_EQ(HexStr(std::as_bytes(std::span{&fingerprint, 1})), "59cae5fc");
}

TEST(ExtKey, PublicDerivationFollowsPrivateDerivationToDepth255)
{
    CExtKey key{Master()};
    // Set by hand so that a single derivation reaches 255, the most that the one-byte depth can
    // hold.
    key.depth = 254;
    CExtPubKey xpub{key.Neuter()};
    // Source and result are the same object, so derivation must not overwrite what it still needs.
    // Child 5 is unhardened, as a public key cannot derive hardened children.
    ASSERT_TRUE(key.Derive(key, 5));
    ASSERT_TRUE(xpub.Derive(xpub, 5));
    EXPECT_TRUE(xpub == key.Neuter());
    EXPECT_FALSE(key.Derive(key, 5));
    EXPECT_FALSE(xpub.Derive(xpub, 5));
}

TEST(ExtKey, DecodingRefusesImpossibleBodies)
{
    Bytes secret(ZQP32_EXTKEY_SIZE);
    Bytes open(ZQP32_EXTKEY_SIZE);
    Master().Encode(secret.data());
    Master().Neuter().Encode(open.data());
    // A master key with a parent's fingerprint or a child number, and a wrong first byte of the key.
    for (const size_t offset : {1, 8, 41}) {
        CExtKey key;
        CExtPubKey xpub;
        for (const bool damaged : {true, false}) {
            // Flipping the same bit twice restores it, so the second pass decodes the original
            // bytes and shows that the flip alone caused the refusal.
            secret[offset] ^= 4;
            open[offset] ^= 4;
            key.Decode(secret.data());
            xpub.Decode(open.data());
            EXPECT_EQ(key.key.IsValid(), !damaged);
            EXPECT_EQ(xpub.pubkey.IsValid(), !damaged);
        }
    }
}

} // namespace
