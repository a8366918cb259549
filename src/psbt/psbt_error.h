#pragma once

namespace common {

/// Why a partially signed transaction could not be filled or signed. Success is the absence of an error.
enum class PSBTError {
    MISSING_INPUTS,
    SIGHASH_MISMATCH,
    EXTERNAL_SIGNER_NOT_FOUND,
    EXTERNAL_SIGNER_FAILED,
    UNSUPPORTED,
    INCOMPLETE,
    INVALID_TX,
};

} // namespace common
