#pragma once

#include <secp256k1.h>

#include <cstddef>

/// Parses an ECDSA signature, tolerating the departures from DER that old signatures show: wrong or padded lengths,
/// padded or negative numbers and trailing bytes. What it accepts is a consensus rule.
///
/// Fails only if the structure is damaged. Then, and when R or S is out of range, `signature` becomes one that never
/// verifies.
[[nodiscard]] bool ecdsa_signature_parse_der_lax(secp256k1_ecdsa_signature& signature, const unsigned char* input,
                                                 size_t length);
