#pragma once

#include "util/uint256.h"

#include <string>

class CKey;

/// Hashed before every message, so that a message signature can never pass for a transaction's.
extern const std::string MESSAGE_MAGIC;

enum class MessageVerificationResult {
    /// The address is not valid on the selected network.
    INVALID_ADDRESS,
    /// The address is valid, but not a key-hash address.
    ADDRESS_NOT_KEY_HASH,
    /// The signature is not Base64.
    MALFORMED_SIGNATURE,
    /// No public key can be recovered from the signature.
    KEY_NOT_RECOVERED,
    /// The recovered key is not the address's: someone else signed, or signed something else.
    NOT_SIGNED,
    OK,
};

enum class SigningResult {
    OK,
    PRIVATE_KEY_NOT_AVAILABLE,
    SIGNING_FAILED,
};

/// The double SHA-256 of the magic and the message, each preceded by its length.
uint256 MessageHash(const std::string& message);

/// Stores the Base64 text of a recoverable signature in `signature`. Leaves it alone on failure.
[[nodiscard]] bool MessageSign(const CKey& key, const std::string& message, std::string& signature);

/// Checks that the key behind `address` signed `message`. Bad input is a result, never an exception.
[[nodiscard]] MessageVerificationResult MessageVerify(const std::string& address, const std::string& signature,
                                                      const std::string& message);

std::string SigningResultString(SigningResult result);
