/*
 * Puts the curve library behind `CKey`: a secret enters through `Set` or `MakeNewKey`, and
 * signing, child derivation and key agreement read it back through `data()`. A null `m_keydata` is
 * the one sign of an invalid key, so a step that fails on a secret drops the storage. Making
 * public points and signatures goes through `GetSigningContext()`, while checks, tweaks and
 * serialization use the library's static context. `Sign` and `SignCompact` answer an invalid key
 * with false, whereas derivation, public points and the ElligatorSwift methods assert that the key
 * is valid.
 */
#include "keys/key.h"

#include "crypto/endian.h"
#include "crypto/hash.h"
#include "keys/curve.h"
#include "support/bytes.h"
#include "util/check.h"
#include "util/random.h"

#include <secp256k1.h>
#include <secp256k1_ellswift.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <string_view>

namespace {

secp256k1_pubkey PublicPoint(const CKey& key)
{
    Assert(key.IsValid());
    secp256k1_pubkey point;
    Assert(secp256k1_ec_pubkey_create(GetSigningContext(), &point, key.data()));
    return point;
}

/// Whether R needs no padding byte in DER.
bool SigHasLowR(const secp256k1_ecdsa_signature& signature)
{
    std::array<unsigned char, 64> compact;
    secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, compact.data(), &signature);
    // The compact form starts with the top byte of R. DER integers are signed, so a leading 0x7f
    // fits in 32 bytes, while 0x80 needs a zero byte before it and takes 33.
    return compact[0] < 0x80;
}

/// Variant 0 is plain RFC 6979; any other number enters the nonce as extra entropy.
secp256k1_ecdsa_signature SignVariant(const CKey& key, const uint256& hash, uint32_t variant)
{
    // Variant 0 has to pass null below, not 32 zero bytes, because even zero entropy would enter
    // the nonce and change the signature.
    std::array<unsigned char, 32> extra_entropy{};
    WriteLE32(extra_entropy.data(), variant);
    secp256k1_ecdsa_signature signature;
    Assert(secp256k1_ecdsa_sign(GetSigningContext(), &signature, hash.data(), key.data(),
                                secp256k1_nonce_function_rfc6979, variant == 0 ? nullptr : extra_entropy.data()));
    return signature;
}

secp256k1_ecdsa_signature SignWithLowR(const CKey& key, const uint256& hash)
{
    // Starting at 0 keeps the plain signature whenever its R is already low. About half of all
    // signatures are, so two tries are the average.
    for (uint32_t variant = 0;; ++variant) {
        const secp256k1_ecdsa_signature signature{SignVariant(key, hash, variant)};
        if (SigHasLowR(signature)) return signature;
    }
}

} // namespace

CKey& CKey::operator=(const CKey& other)
{
    if (other.IsValid()) {
        // Storage that exists is reused, and assigning a key to itself only rewrites the same
        // bytes.
        MakeKeyData() = *other.m_keydata;
    } else {
        m_keydata.reset();
    }
    m_compressed = other.m_compressed;
    return *this;
}

bool operator==(const CKey& a, const CKey& b)
{
    // An invalid key is an empty range, so two invalid keys are equal if their flags agree.
    return a.m_compressed == b.m_compressed && std::ranges::equal(a, b);
}

CKey::Secret& CKey::MakeKeyData()
{
    if (!m_keydata) m_keydata = make_secure_unique<Secret>();
    return *m_keydata;
}

bool CKey::Check(const unsigned char* secret)
{
    return secp256k1_ec_seckey_verify(secp256k1_context_static, secret);
}

void CKey::Set(std::span<const unsigned char> secret, bool compressed)
{
    // The length is tested first because `Check` reads 32 bytes whatever the span holds. A refused
    // secret leaves `m_compressed` as it was.
    if (secret.size() != SECRET_SIZE || !Check(secret.data())) {
        m_keydata.reset();
        return;
    }
    // The span may be this key's own storage, for instance to change only the flag; there is then
    // nothing to copy.
    if (secret.data() != data()) std::ranges::copy(secret, MakeKeyData().begin());
    m_compressed = compressed;
}

void CKey::MakeNewKey(bool compressed)
{
    Secret& secret{MakeKeyData()};
    // Drawing again, instead of reducing a value that is too large, keeps the keys evenly
    // distributed.
    do {
        GetStrongRandomBytes(secret);
    } while (!Check(secret.data()));
    m_compressed = compressed;
}

CKey GenerateRandomKey(bool compressed) noexcept
{
    CKey key;
    key.MakeNewKey(compressed);
    return key;
}

CPubKey CKey::GetPubKey() const
{
    return SerializePoint(PublicPoint(*this), m_compressed);
}

bool CKey::VerifyPubKey(const CPubKey& pubkey) const
{
    // Both forms name the same point, so the signature test below could not tell them apart.
    if (pubkey.IsCompressed() != m_compressed) return false;
    std::array<unsigned char, 8> challenge;
    GetRandomBytes(challenge);
    const uint256 hash{Hash(std::string_view{"Quorvane key verification\n"}, challenge)};
    std::vector<unsigned char> signature;
    return Sign(hash, signature) && pubkey.Verify(hash, signature);
}

bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& signature, bool grind, uint32_t test_case) const
{
    if (!IsValid()) return false;
    // `test_case` has an effect only without `grind`, which counts through the variants itself.
    const secp256k1_ecdsa_signature made{grind ? SignWithLowR(*this, hash) : SignVariant(*this, hash, test_case)};

    // A signature spoiled by a hardware fault could reveal the key.
    const secp256k1_pubkey point{PublicPoint(*this)};
    Assert(secp256k1_ecdsa_verify(secp256k1_context_static, &made, hash.data(), &point));

    // DER signatures vary in length. The buffer starts at the maximum, the serializer replaces
    // `length` with the size it used, and the second resize trims the rest.
    size_t length{CPubKey::SIGNATURE_SIZE};
    signature.resize(length);
    secp256k1_ecdsa_signature_serialize_der(secp256k1_context_static, signature.data(), &length, &made);
    signature.resize(length);
    return true;
}

bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& signature) const
{
    if (!IsValid()) return false;
    secp256k1_ecdsa_recoverable_signature made;
    Assert(secp256k1_ecdsa_sign_recoverable(GetSigningContext(), &made, hash.data(), data(),
                                            secp256k1_nonce_function_rfc6979, nullptr));

    const secp256k1_pubkey point{PublicPoint(*this)};
    secp256k1_pubkey recovered;
    // Recovering the point tests the recovery id as well, which plain verification would not
    // cover.
    Assert(secp256k1_ecdsa_recover(secp256k1_context_static, &recovered, &made, hash.data()));
    Assert(secp256k1_ec_pubkey_cmp(secp256k1_context_static, &point, &recovered) == 0);

    signature.resize(CPubKey::COMPACT_SIGNATURE_SIZE);
    int rec{-1};
    Assert(
        secp256k1_ecdsa_recoverable_signature_serialize_compact(secp256k1_context_static, &signature[1], &rec, &made));
    Assert(rec != -1);
    // The header holds `rec`, from 0 to 3, and the form of the public key; R and S fill the 64
    // bytes after it.
    signature[0] = COMPACT_HEADER_BASE + rec + (m_compressed ? COMPACT_COMPRESSED_FLAG : 0);
    return true;
}

bool CKey::SignSchnorr(const uint256& hash, std::span<unsigned char> sig, const uint256* merkle_root,
                       const uint256& aux) const
{
    return ComputeKeyPair(merkle_root).SignSchnorr(hash, sig, aux);
}

KeyPair CKey::ComputeKeyPair(const uint256* merkle_root) const
{
    return KeyPair{*this, merkle_root};
}

bool CKey::Derive(CKey& child, uint256& child_chain_code, uint32_t child_number, const uint256& chain_code,
                  const CPubKey* pubkey) const
{
    Assert(IsValid());
    Assert(IsCompressed());

    // The first half is added to the secret and the second becomes the chain code. Subtracting the
    // first half from a child's secret gives the parent's, so the hash needs wiped memory too.
    const auto hash{make_secure_unique<std::array<unsigned char, 64>>()};
    // Child 0x7fffffff is normal and hashes the public key; 0x80000000 is hardened and hashes the
    // secret, with a zero byte to fill the place of the public key's first byte.
    if (const bool hardened{(child_number >> 31) != 0}; hardened) {
        ZQP32Hash(chain_code, child_number, 0x00, data(), hash->data());
    } else {
        const CPubKey parent{pubkey && pubkey->IsCompressed() ? *pubkey : GetPubKey()};
        ZQP32Hash(chain_code, child_number, parent[0], parent.data() + 1, hash->data());
    }
    std::ranges::copy(std::span{*hash}.last<32>(), child_chain_code.begin());

    // The hash is complete by now, so `child` may be this object. The addition fails if the first
    // half is not below the group order or if the sum is zero.
    child = *this;
    if (!secp256k1_ec_seckey_tweak_add(secp256k1_context_static, child.m_keydata->data(), hash->data())) {
        child.m_keydata.reset();
    }
    return child.IsValid();
}

EllSwiftPubKey CKey::EllSwiftCreate(std::span<const std::byte> ent32) const
{
    Assert(IsValid());
    Assert(ent32.size() == 32);
    std::array<std::byte, EllSwiftPubKey::SIZE> encoding;
    Assert(secp256k1_ellswift_create(GetSigningContext(), UCharPointer(encoding.data()), data(),
                                     UCharPointer(ent32.data())));
    return EllSwiftPubKey{encoding};
}

ECDHSecret CKey::ComputeEllSwiftSharedSecret(const EllSwiftPubKey& theirs, const EllSwiftPubKey& ours,
                                             bool initiating) const
{
    Assert(IsValid());
    // Both ends must pass the encodings in the same order to get the same secret. For the
    // responder, `theirs` comes first, `ours` second, and `our_party` is 1.
    const EllSwiftPubKey& initiator{initiating ? ours : theirs};
    const EllSwiftPubKey& responder{initiating ? theirs : ours};
    const int our_party{initiating ? 0 : 1};
    ECDHSecret secret;
    Assert(secp256k1_ellswift_xdh(secp256k1_context_static, UCharPointer(secret.data()), UCharPointer(initiator.data()),
                                  UCharPointer(responder.data()), data(), our_party,
                                  secp256k1_ellswift_xdh_hash_function_bip324, nullptr));
    return secret;
}
