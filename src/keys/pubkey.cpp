/*
 * Implements the public key operations by parsing the stored bytes into a libsecp256k1 point,
 * working on that, and encoding the result again. The keys hold bytes that may not be a point at
 * all, so nearly every operation begins with `ParsePoint` or `ParseXOnly` and reports failure if
 * that finds none. The taproot methods share `ComputeTapTweakHash`, so that creating and checking
 * an output key use the same tweak.
 */
#include "keys/pubkey.h"

#include "crypto/hash.h"
#include "crypto/hash_writer.h"
#include "keys/curve.h"
#include "keys/der_signature.h"
#include "support/bytes.h"

#include <secp256k1.h>
#include <secp256k1_ellswift.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_recovery.h>
#include <secp256k1_schnorrsig.h>

#include <cassert>

namespace {

std::optional<secp256k1_xonly_pubkey> ParseXOnly(const XOnlyPubKey& key)
{
    secp256k1_xonly_pubkey point;
    if (!secp256k1_xonly_pubkey_parse(secp256k1_context_static, &point, key.data())) return std::nullopt;
    return point;
}

// The header byte and the 32 bytes of x make up the 33 bytes of a compressed key. The curve is not
// checked, so an x without a point gives a key that is valid but not fully valid.
CPubKey WithParity(const XOnlyPubKey& key, unsigned char header)
{
    std::array<unsigned char, CPubKey::COMPRESSED_SIZE> bytes{header};
    std::ranges::copy(key, bytes.begin() + 1);
    return CPubKey{bytes};
}

} // namespace

CKeyID CPubKey::GetID() const
{
    // The hash covers the encoding, so the compressed and uncompressed forms of one point have
    // different ids.
    return CKeyID{Hash160(*this)};
}

bool CPubKey::IsFullyValid() const
{
    return ParsePoint(*this).has_value();
}

bool CPubKey::Verify(const uint256& hash, std::span<const unsigned char> signature) const
{
    const auto point{ParsePoint(*this)};
    secp256k1_ecdsa_signature parsed;
    if (!point || !ecdsa_signature_parse_der_lax(parsed, signature.data(), signature.size())) return false;
    // The library refuses a high S, which consensus allows.
    secp256k1_ecdsa_signature_normalize(secp256k1_context_static, &parsed, &parsed);
    return secp256k1_ecdsa_verify(secp256k1_context_static, &parsed, hash.data(), &*point);
}

bool CPubKey::CheckLowS(std::span<const unsigned char> signature)
{
    secp256k1_ecdsa_signature parsed;
    // Normalizing returns 1 if S was high, hence the negation. With a null output it only tests
    // and changes nothing.
    return ecdsa_signature_parse_der_lax(parsed, signature.data(), signature.size()) &&
           !secp256k1_ecdsa_signature_normalize(secp256k1_context_static, nullptr, &parsed);
}

bool CPubKey::RecoverCompact(const uint256& hash, std::span<const unsigned char> signature)
{
    if (signature.size() != COMPACT_SIGNATURE_SIZE) return false;
    const int header{signature[0] - COMPACT_HEADER_BASE};

    secp256k1_ecdsa_recoverable_signature parsed;
    secp256k1_pubkey point;
    // The first byte carries the recovery id and the compression flag; the other 64 are the
    // signature proper. The id selects which of the possible points is the signer's.
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(secp256k1_context_static, &parsed, &signature[1],
                                                             header & COMPACT_RECOVERY_ID_MASK) ||
        !secp256k1_ecdsa_recover(secp256k1_context_static, &point, &parsed, hash.data())) {
        return false;
    }
    *this = SerializePoint(point, header & COMPACT_COMPRESSED_FLAG);
    return true;
}

bool CPubKey::Decompress()
{
    const auto point{ParsePoint(*this)};
    if (!point) return false;
    *this = SerializePoint(*point, /*compressed=*/false);
    return true;
}

bool CPubKey::Derive(CPubKey& child, uint256& child_chain_code, uint32_t child_number, const uint256& chain_code,
                     uint256* tweak) const
{
    assert(IsValid());
    // Hardened children need the private key. Their numbers start at 0x80000000, which shifted by
    // 31 gives 1 and stops here.
    assert((child_number >> 31) == 0);
    assert(size() == COMPRESSED_SIZE);

    std::array<unsigned char, 64> hash;
    // The first byte and the 32 after it are passed separately, together making the compressed
    // key. Of the 64 bytes of output, the left half is the tweak to add to the point and the right
    // half is the child's chain code.
    ZQP32Hash(chain_code, child_number, m_bytes[0], data() + 1, hash.data());
    child_chain_code = uint256{std::span{hash}.last<32>()};
    if (tweak) *tweak = uint256{std::span{hash}.first<32>()};

    // `child` is written last, from a separate point, so it may be the same object as this key.
    auto point{ParsePoint(*this)};
    if (!point || !secp256k1_ec_pubkey_tweak_add(secp256k1_context_static, &*point, hash.data())) return false;
    child = SerializePoint(*point, /*compressed=*/true);
    return true;
}

bool XOnlyPubKey::IsFullyValid() const
{
    return ParseXOnly(*this).has_value();
}

bool XOnlyPubKey::VerifySchnorr(const uint256& message, std::span<const unsigned char> sigbytes) const
{
    assert(sigbytes.size() == SCHNORR_SIGNATURE_SIZE);
    const auto point{ParseXOnly(*this)};
    return point && secp256k1_schnorrsig_verify(secp256k1_context_static, sigbytes.data(), message.data(),
                                                message.size(), &*point);
}

uint256 XOnlyPubKey::ComputeTapTweakHash(const uint256* merkle_root) const
{
    static const HashWriter TAP_TWEAK{TaggedHash("TapTweak")};
    // Copying a writer that has already absorbed the tag saves hashing the tag on each call and
    // leaves the shared one untouched.
    HashWriter writer{TAP_TWEAK};
    writer << m_keydata;
    // A pointer to a zero root is still hashed, and so gives another tweak than a null pointer.
    if (merkle_root) writer << *merkle_root;
    return writer.GetSHA256();
}

bool XOnlyPubKey::CheckTapTweak(const XOnlyPubKey& internal, const uint256& merkle_root, bool parity) const
{
    const auto point{ParseXOnly(internal)};
    // The library adds the tweak to `internal` and compares both x and parity, so the right x with
    // the wrong parity fails.
    return point && secp256k1_xonly_pubkey_tweak_add_check(secp256k1_context_static, data(), parity, &*point,
                                                           internal.ComputeTapTweakHash(&merkle_root).data());
}

std::optional<std::pair<XOnlyPubKey, bool>> XOnlyPubKey::CreateTapTweak(const uint256* merkle_root) const
{
    const auto point{ParseXOnly(*this)};
    secp256k1_pubkey tweaked;
    secp256k1_xonly_pubkey output_point;
    // A value that is no parity, so that the assertion below can tell whether the library has set
    // it.
    int parity{-1};
    if (!point ||
        !secp256k1_xonly_pubkey_tweak_add(secp256k1_context_static, &tweaked, &*point,
                                          ComputeTapTweakHash(merkle_root).data()) ||
        !secp256k1_xonly_pubkey_from_pubkey(secp256k1_context_static, &output_point, &parity, &tweaked)) {
        return std::nullopt;
    }
    XOnlyPubKey output;
    secp256k1_xonly_pubkey_serialize(secp256k1_context_static, output.data(), &output_point);
    assert(parity == 0 || parity == 1);
    return std::pair{output, parity == 1};
}

CPubKey XOnlyPubKey::GetEvenCorrespondingCPubKey() const
{
    return WithParity(*this, SECP256K1_TAG_PUBKEY_EVEN);
}

std::vector<CPubKey> XOnlyPubKey::GetCPubKeys() const
{
    // `GetKeyIDs` relies on there being exactly two entries, and keeps their order.
    return {WithParity(*this, SECP256K1_TAG_PUBKEY_EVEN), WithParity(*this, SECP256K1_TAG_PUBKEY_ODD)};
}

std::vector<CKeyID> XOnlyPubKey::GetKeyIDs() const
{
    const std::vector<CPubKey> keys{GetCPubKeys()};
    return {keys[0].GetID(), keys[1].GetID()};
}

EllSwiftPubKey::EllSwiftPubKey(std::span<const std::byte> ellswift) noexcept
{
    assert(ellswift.size() == SIZE);
    std::ranges::copy(ellswift, m_bytes.begin());
}

CPubKey EllSwiftPubKey::Decode() const
{
    secp256k1_pubkey point;
    // The result is not checked because decoding succeeds for any 64 bytes.
    secp256k1_ellswift_decode(secp256k1_context_static, &point, UCharPointer(data()));
    return SerializePoint(point, /*compressed=*/true);
}
