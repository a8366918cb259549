#pragma once

#include "keys/pubkey.h"

#include <secp256k1.h>

#include <optional>

// Conversions between `CPubKey` and the curve library's points, for the files of this directory.

/// The header byte of a compact signature is this base, plus the recovery id, plus the flag for a compressed key.
inline constexpr int COMPACT_HEADER_BASE{27};
inline constexpr int COMPACT_RECOVERY_ID_MASK{3};
inline constexpr int COMPACT_COMPRESSED_FLAG{4};

inline constexpr size_t SCHNORR_SIGNATURE_SIZE{64};

/// Nothing if the key is invalid or not on the curve.
std::optional<secp256k1_pubkey> ParsePoint(const CPubKey& pubkey);

CPubKey SerializePoint(const secp256k1_pubkey& point, bool compressed);
