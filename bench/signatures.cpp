/*
 * Times libsecp256k1 as it parses and verifies a list of signatures, in order on one thread or
 * shared out through `ForEachInParallel`; both ways lead to `Verify`, which picks the scheme and
 * insists on a valid result.
 */
#include "bench/signatures.h"

#include "bench/threads.h"
#include "keys/pubkey.h"
#include "util/check.h"

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <algorithm>

namespace {

bool VerifySchnorr(const Signature& signature)
{
    secp256k1_xonly_pubkey point;
    return secp256k1_xonly_pubkey_parse(secp256k1_context_static, &point, signature.pubkey.data()) &&
           secp256k1_schnorrsig_verify(secp256k1_context_static, signature.bytes.data(), signature.message.data(),
                                       signature.message.size(), &point);
}

bool VerifyEcdsa(const Signature& signature)
{
    const secp256k1_context* context{secp256k1_context_static};
    secp256k1_pubkey point;
    secp256k1_ecdsa_signature parsed;
    // Verification accepts only low-S signatures and reads exactly 32 message bytes.
    return secp256k1_ec_pubkey_parse(context, &point, signature.pubkey.data(), signature.pubkey.size()) &&
           secp256k1_ecdsa_signature_parse_der(context, &parsed, signature.bytes.data(), signature.bytes.size()) &&
           secp256k1_ecdsa_verify(context, &parsed, signature.message.data(), &point);
}

void Verify(const Signature& signature)
{
    // The key's length is the only mark of the scheme: 32 bytes mean Schnorr, and 33 go to ECDSA.
    const bool valid{signature.pubkey.size() == XOnlyPubKey::SIZE ? VerifySchnorr(signature) : VerifyEcdsa(signature)};
    Assert(valid);
}

} // namespace

Elapsed TimeSignatures(std::span<const Signature> signatures)
{
    return Time([&] { std::ranges::for_each(signatures, Verify); });
}

Elapsed TimeSignaturesInParallel(std::span<const Signature> signatures)
{
    // The time includes starting and joining the helper threads.
    return Time([&] { ForEachInParallel(signatures.size(), [&](size_t index) { Verify(signatures[index]); }); });
}
