/*
 * Builds a secp256k1 key pair, optionally tweaked for taproot, and makes Schnorr signatures with
 * it. The constructor works on local secure storage and hands it to `m_keypair` only once the
 * steps it needs have succeeded, so a failure leaves the object invalid rather than half built.
 * `SignSchnorr` checks its own output before reporting success.
 */
#include "keys/curve.h"
#include "keys/key.h"
#include "support/cleanse.h"
#include "util/check.h"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

namespace {

secp256k1_keypair* AsKeyPair(std::array<unsigned char, sizeof(secp256k1_keypair)>& storage)
{
    return reinterpret_cast<secp256k1_keypair*>(storage.data());
}

bool ApplyTapTweak(secp256k1_keypair* keypair, const uint256& merkle_root)
{
    secp256k1_xonly_pubkey pubkey;
    XOnlyPubKey internal;
    Assert(secp256k1_keypair_xonly_pub(secp256k1_context_static, &pubkey, nullptr, keypair));
    Assert(secp256k1_xonly_pubkey_serialize(secp256k1_context_static, internal.data(), &pubkey));
    // A root of zero stands for a key without a script tree, so the tweak then covers the internal
    // key alone. A null pointer given to the constructor differs: it leaves the key untweaked.
    const uint256 tweak{internal.ComputeTapTweakHash(merkle_root.IsNull() ? nullptr : &merkle_root)};
    return secp256k1_keypair_xonly_tweak_add(secp256k1_context_static, keypair, tweak.data());
}

} // namespace

KeyPair::KeyPair(const CKey& key, const uint256* merkle_root)
{
    if (!key.IsValid()) return;
    auto storage{make_secure_unique<Storage>()};
    if (!secp256k1_keypair_create(GetSigningContext(), AsKeyPair(*storage), key.data())) return;
    if (merkle_root && !ApplyTapTweak(AsKeyPair(*storage), *merkle_root)) return;
    m_keypair = std::move(storage);
}

bool KeyPair::SignSchnorr(const uint256& hash, std::span<unsigned char> sig, const uint256& aux) const
{
    Assert(sig.size() == SCHNORR_SIGNATURE_SIZE);
    if (!IsValid()) return false;

    const secp256k1_keypair* const keypair{AsKeyPair(*m_keypair)};
    secp256k1_xonly_pubkey pubkey;
    // The public key comes from the same pair that signed, so a tweaked pair is checked against
    // its tweaked key.
    const bool verified{
        secp256k1_schnorrsig_sign32(GetSigningContext(), sig.data(), hash.data(), keypair, aux.data()) &&
        secp256k1_keypair_xonly_pub(secp256k1_context_static, &pubkey, nullptr, keypair) &&
        secp256k1_schnorrsig_verify(secp256k1_context_static, sig.data(), hash.data(), hash.size(), &pubkey)};
    // A signature spoiled by a hardware fault could reveal the key.
    if (!verified) memory_cleanse(sig.data(), sig.size());
    return verified;
}
