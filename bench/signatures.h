#pragma once

#include "bench/ratio.h"
#include "util/uint256.h"

#include <span>
#include <vector>

/// A valid signature with all that the curve library needs to check it, encoded as on the wire.
struct Signature {
    /// 32 bytes for a Schnorr signature, and 33 for an ECDSA one.
    std::vector<unsigned char> pubkey;
    uint256 message;
    /// Without a hash type.
    std::vector<unsigned char> bytes;
};

/// The time that libsecp256k1 alone needs to parse and verify these, on the calling thread.
Elapsed TimeSignatures(std::span<const Signature> signatures);

/// The same on all verifying threads.
Elapsed TimeSignaturesInParallel(std::span<const Signature> signatures);
