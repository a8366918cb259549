/*
 * Checks the hash functions, the MACs and key derivation built on them, and the streams that hash
 * what passes through. Most tests go through Digest, which feeds a message in pieces and returns
 * hexadecimal, so they check buffering as well as the final value. Digest does not reset the
 * hasher: a caller that reuses one must call Reset first. Expected values are fixed constants, so
 * a change in byte order, padding or length encoding shows up as a mismatch.
 */
#include "crypto/hash.h"
#include "crypto/hash_writer.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto/sha1.h"
#include "crypto/sha3.h"
#include "crypto/siphash.h"
#include "serialize/streams.h"
#include "unit/crypto/byte_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using namespace std::string_view_literals;
using Bytes = std::span<const unsigned char>;

/// The digest in hexadecimal, with the message written in pieces of `step` bytes.
template <typename Hasher>
std::string Digest(Hasher& hasher, Bytes message, size_t step)
{
    std::array<unsigned char, Hasher::OUTPUT_SIZE> digest;
    // An empty message causes no Write at all. The step must not be zero, or the loop would never
    // end.
    for (size_t offset = 0; offset < message.size(); offset += step) {
        const Bytes piece{message.subspan(offset, std::min(step, message.size() - offset))};
        // SHA3_256 takes spans while the others take a pointer and a size. The branch that does
        // not fit the type is discarded at compile time, so it need not compile for it.
        if constexpr (std::same_as<Hasher, SHA3_256>) {
            hasher.Write(piece);
        } else {
            hasher.Write(piece.data(), piece.size());
        }
    }
    if constexpr (std::same_as<Hasher, SHA3_256>) {
        hasher.Finalize(digest);
    } else {
        hasher.Finalize(digest.data());
    }
    return HexStr(digest);
}

/// `abc` and `million_a` are the standard's examples. `all_lengths` covers every padding boundary: it is the digest of
/// the hexadecimal digests of `Counting(0)` to `Counting(300)`, as another implementation computes it.
template <typename Hasher>
void ExpectDigests(std::string_view abc, std::string_view million_a, std::string_view all_lengths)
{
    // The first digest uses the hasher as constructed; the later ones rely on Reset clearing
    // everything the previous message left.
    Hasher hasher;
    EXPECT_EQ(Digest(hasher, AsUChars("abc"sv), 3), abc);
    // Ten pieces of 99,999 bytes and a last one of 10 make the million, and the odd size keeps
    // moving the point where a piece ends within a block.
    EXPECT_EQ(Digest(hasher.Reset(), AsUChars(std::string(1'000'000, 'a')), 99'999), million_a);
    // Single bytes and sevens fill the buffer slowly, 65 is one more than a 64-byte block, and 300
    // passes any of the counted messages in one write. All four must reach the same digest.
    for (const size_t step : {1, 7, 65, 300}) {
        std::string digests;
        for (size_t size = 0; size <= 300; ++size)
            digests += Digest(hasher.Reset(), Counting(size), step);
        EXPECT_EQ(Digest(hasher.Reset(), AsUChars(digests), step), all_lengths) << "pieces of " << step;
    }
}

// SHA-1 pads with one marker byte and an 8-byte length: 55 bytes still fit one 64-byte block,
// while 56 need a second. Both lengths are among the 301 tried.
TEST(Digest, Sha1MatchesTheStandard)
{
    ExpectDigests<CSHA1>("a9993e364706816aba3e25717850c26c9cd0d89d", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
                         "58d80fb8dca95109cad8d60f20a5639357ad88a9");
}

TEST(Digest, Sha256MatchesTheStandard)
{
    ExpectDigests<CSHA256>("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                           "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
                           "d64e80cd14d5651b82fc752683de544bebae3046132ed7278785fdd2e9f3c310");
}

TEST(Digest, Sha256GivesOneDigestForEverySplitOfAMessage)
{
    // The first piece ends at every offset of the first two blocks, and the second, from nothing to more than a block,
    // stops short of the block's end, fills it exactly or runs past it.
    const std::vector<unsigned char> message{Counting(200)};
    // One write of the whole message is the reference for the 129 * 66 splits that follow.
    CSHA256 hasher;
    const std::string whole{Digest(hasher, message, message.size())};
    for (size_t first{0}; first <= 2 * CSHA256::BLOCK_SIZE; ++first) {
        // The two pieces reach 128 + 65 = 193 at most, so the third always has at least 7 of the
        // 200 bytes and its size cannot go below zero.
        for (size_t second{0}; second <= CSHA256::BLOCK_SIZE + 1; ++second) {
            std::array<unsigned char, CSHA256::OUTPUT_SIZE> digest;
            hasher.Reset()
                .Write(message.data(), first)
                .Write(message.data() + first, second)
                .Write(message.data() + first + second, message.size() - first - second)
                .Finalize(digest.data());
            ASSERT_EQ(HexStr(digest), whole) << first << " then " << second;
        }
    }
}

// Blocks are 128 bytes with a 16-byte length field, so the padding spills into another block from
// 112 bytes on rather than 56.
TEST(Digest, Sha512MatchesTheStandard)
{
    ExpectDigests<CSHA512>("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                           "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
                           "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                           "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b",
                           "dbc70089d74c37f2d9a58b00b89d6a43c2363fe932f032e7bd261715051e9f3d"
                           "82b382a641bf51979ea4246ecec4915966ec497f354bffb6ef22a95b9a338338");
}

// SHA3-256 absorbs 136 bytes at a time, so lengths up to 300 pass two block ends, at 136 and 272.
TEST(Digest, Sha3MatchesTheStandard)
{
    ExpectDigests<SHA3_256>("3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532",
                            "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1",
                            "86d1f9774faf0df9c7039a7502547591d6808704fb411da263034462e1ebec4b");
}

TEST(Digest, Ripemd160MatchesTheStandard)
{
    ExpectDigests<CRIPEMD160>("8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", "52783243c1697bdbe16d37f97f68f08325dc1528",
                              "b43c4a2e032e6c6ed9fbb4a9b968d6d886986951");
}

template <typename Mac>
std::string Authenticate(Bytes key, std::string_view message)
{
    // Pieces of 5 bytes never line up with the blocks of the inner hash, so the message is
    // buffered after the key block.
    Mac mac{key.data(), key.size()};
    return Digest(mac, AsUChars(message), 5);
}

TEST(Hmac, MatchesRfc4231)
{
    const std::vector<unsigned char> short_key(20, 0x0b);
    EXPECT_EQ(Authenticate<CHMAC_SHA256>(short_key, "Hi There"),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(Authenticate<CHMAC_SHA512>(short_key, "Hi There"),
              "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
              "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854");

    // 131 bytes exceed the block size of both hashes, 64 and 128, so both have to replace the key
    // by its digest first.
    const std::vector<unsigned char> long_key(131, 0xaa);
    const std::string_view message{"Test Using Larger Than Block-Size Key - Hash Key First"};
    EXPECT_EQ(Authenticate<CHMAC_SHA256>(long_key, message),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(Authenticate<CHMAC_SHA512>(long_key, message),
              "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
              "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598");
}

TEST(Hmac, FillsKeysOfUpToOneBlockWithZeros)
{
    // A key of exactly one block is used as it is, so 64 zero bytes fill the block just as an
    // empty key does. With 65 the key is hashed first, and the result has to differ.
    EXPECT_EQ(Authenticate<CHMAC_SHA256>(std::vector<unsigned char>(64), "m"), Authenticate<CHMAC_SHA256>({}, "m"));
    EXPECT_NE(Authenticate<CHMAC_SHA256>(std::vector<unsigned char>(65), "m"), Authenticate<CHMAC_SHA256>({}, "m"));
    EXPECT_EQ(Authenticate<CHMAC_SHA512>(std::vector<unsigned char>(128), "m"), Authenticate<CHMAC_SHA512>({}, "m"));
}

TEST(Hkdf, MatchesRfc5869)
{
    const std::vector<unsigned char> material(22, 0x0b);
    const auto salt{Counting<char>(13)};
    const auto info{Counting<char>(10, 0xf0)};
    std::array<unsigned char, 32> key;
    // The salt starts with a zero byte, so its length must be passed along; read as a C string it
    // would be empty.
    const CHKDF_HKDF_SHA256_L32 hkdf{material.data(), material.size(), {salt.data(), salt.size()}};
    hkdf.Expand32({info.data(), info.size()}, key.data());
    // These are the first 32 bytes of the standard's longer output, as Expand32 yields one SHA-256
    // block.
    EXPECT_EQ(HexStr(key), "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(Hash, IdentifiersAndTaggedHashesComposeTheStandardHashes)
{
    // Several arguments hash as their concatenation, here double SHA-256 of "abc". Hash160 is
    // RIPEMD-160 of SHA-256, and a tagged hash starts with the digest of the tag written twice.
    EXPECT_EQ(HexStr(Hash("a"sv, "bc"sv)), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
    EXPECT_EQ(HexStr(Hash160("abc"sv)), "bb1be98c142444d7a56aa3981c3942a978e4dc33");
    EXPECT_EQ(HexStr((TaggedHash("TapLeaf") << uint8_t{7}).GetSHA256()),
              "59847269804791f9035eb9985ecd93d11081067822ab756294f55dcafbe2c390");
}

TEST(Hash, StreamsHashEveryByteThatPassesThemEvenIfSkipped)
{
    const auto bytes{Counting<std::byte>(3000)};
    DataStream stream;
    HashedSourceWriter writer{stream};
    // The writer hashes the bytes and also passes them on, so the verifier below can read them
    // back from the same stream.
    writer.write(bytes);
    EXPECT_EQ(writer.GetHash(), Hash(bytes));

    HashVerifier verifier{stream};
    uint32_t first;
    verifier >> first;
    // Skipped bytes still count towards the hash; without them it would cover only the four bytes
    // read.
    verifier.ignore(bytes.size() - sizeof(first));
    EXPECT_EQ(first, 0x03020100U);
    EXPECT_EQ(verifier.GetHash(), Hash(bytes));
    // The stream is now empty, so skipping one more byte must fail instead of passing unnoticed.
    EXPECT_THROW(verifier.ignore(1), std::ios_base::failure);
}

TEST(MurmurHash3, MatchesPublishedValuesForEveryTailLength)
{
    // The hash works on 4-byte blocks. The inputs leave tails of 0, 1, 2 and 3 bytes, then fill
    // one block exactly, and the last has 13 bytes, three blocks and a tail of 1.
    EXPECT_EQ(MurmurHash3(1, {}), 0x514e28b7U);
    EXPECT_EQ(MurmurHash3(0, ParseHex("21")), 0x72661cf4U);
    EXPECT_EQ(MurmurHash3(0, ParseHex("2143")), 0xa0f7b07aU);
    EXPECT_EQ(MurmurHash3(0, ParseHex("214365")), 0x7e4a8634U);
    EXPECT_EQ(MurmurHash3(0, ParseHex("21436587")), 0xf55b516bU);
    EXPECT_EQ(MurmurHash3(0x9747b28c, AsUChars("Hello, world!"sv)), 0x24884cbaU);
}

// Read little-endian, the two words are the bytes 00 to 0f.
constexpr uint64_t K0{0x0706050403020100};
constexpr uint64_t K1{0x0f0e0d0c0b0a0908};

TEST(SipHash, MatchesTheReferenceVectors)
{
    CSipHasher hasher{K0, K1};
    EXPECT_EQ(hasher.Finalize(), 0x726fdb47dd0e0e31U);
    // K0 stands here for the message bytes 00 to 07, and the next write adds 08 to 0e, making 15
    // bytes. Finalize does not end the hasher: 242 more bytes bring the message to 257, where the
    // length byte in the last block wraps round to 1.
    EXPECT_EQ(hasher.Write(K0).Write(Counting(7, 8)).Finalize(), 0xa129ca6149be45e5U);
    EXPECT_EQ(hasher.Write(Counting(242, 15)).Finalize(), 0x8a817b8d55b29748U);

    const PresaltedSipHasher presalted{K0, K1};
    const uint256 value{Counting(32)};
    EXPECT_EQ(presalted(value), 0x7127512f72f27cceU);
    // The extra word is the bytes 20 to 23, which continue the counting pattern to 36 bytes.
    EXPECT_EQ(presalted.HashWithExtra(value, 0x23222120), 0x314dffbe0815a3b4U);
}

TEST(SipHash, UnpaddedValuesStayAsStoredIndexesExpectThem)
{
    UnpaddedSipHasher hasher{SipState{K0, K1}};
    // Both constants pin how a 256-bit and a 64-bit value enter the hash, so a changed layout
    // fails here.
    EXPECT_EQ(hasher.Write(uint256{Counting(32, 100)}).Finalize(), 0xc00667e0841539ecU);
    EXPECT_EQ(hasher.Write(uint64_t{0xffffffff}).Finalize(), 0x7400f2fc12e3e061U);
}

TEST(DigestDeathTest, StopsOnMisuseInsteadOfWritingPastTheOutput)
{
    std::array<unsigned char, 33> digest{};
    // One byte too few and one too many are both refused, so the size must match exactly.
    EXPECT_DEATH(SHA3_256{}.Finalize(std::span{digest}.first(31)), "output.size\\(\\) == OUTPUT_SIZE");
    EXPECT_DEATH(SHA3_256{}.Finalize(digest), "output.size\\(\\) == OUTPUT_SIZE");

    const CHKDF_HKDF_SHA256_L32 hkdf{digest.data(), digest.size(), "salt"};
    // The limit itself is allowed and only one character more stops the program.
    const std::string info(CHKDF_HKDF_SHA256_L32::MAX_INFO_SIZE, 'i');
    hkdf.Expand32(info, digest.data());
    EXPECT_DEATH(hkdf.Expand32(info + 'i', digest.data()), "info.size\\(\\) <= ");

    CSipHasher hasher{K0, K1};
    // After three bytes the count is no multiple of 8, and a whole word may be written only on an
    // 8-byte boundary.
    hasher.Write(Counting(3));
    EXPECT_DEATH(hasher.Write(K0), "m_count % 8 == 0");
}

} // namespace
