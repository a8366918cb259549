#pragma once

#include "script/execution_data.h"
#include "script/script_error.h"
#include "script/verify_flags.h"

#include <cstdint>
#include <span>

/// Whether `sig` is a strict DER signature followed by one hash type byte.
bool IsValidSignatureEncoding(std::span<const uint8_t> sig);

/// Applies the rules of `flags` to an ECDSA signature with its hash type. The empty signature always passes.
/// `*error` is written only on failure.
bool CheckSignatureEncoding(std::span<const uint8_t> sig, ScriptVerifyFlags flags, ScriptError_t* error);

/// Applies the rules of `flags` to the public key of an ECDSA check. `*error` is written only on failure.
bool CheckPubKeyEncoding(std::span<const uint8_t> pubkey, ScriptVerifyFlags flags, SigVersion sigversion,
                         ScriptError_t* error);
