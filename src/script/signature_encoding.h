#pragma once

#include "script/execution_data.h"
#include "script/script_error.h"
#include "script/verify_flags.h"

#include <cstdint>
#include <span>

/// An ECDSA signature is a sequence of the integers R and S, each item behind its tag and a length byte.
inline constexpr uint8_t DER_SEQUENCE{0x30};
inline constexpr uint8_t DER_INTEGER{0x02};
inline constexpr size_t DER_HEADER_SIZE{2};

/// Whether `sig` is a strict DER signature followed by one hash type byte.
bool IsValidSignatureEncoding(std::span<const uint8_t> sig);

/// Applies the rules of `flags` to an ECDSA signature with its hash type. The empty signature always passes.
/// `*error` is written only on failure.
bool CheckSignatureEncoding(std::span<const uint8_t> sig, ScriptVerifyFlags flags, ScriptError_t* error);

/// Applies the rules of `flags` to the public key of an ECDSA check. `*error` is written only on failure.
bool CheckPubKeyEncoding(std::span<const uint8_t> pubkey, ScriptVerifyFlags flags, SigVersion sigversion,
                         ScriptError_t* error);
