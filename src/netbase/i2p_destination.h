#pragma once

#include "netbase/net_address.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// I2P destinations and private keys as the SAM bridge spells them. Malformed ones throw `std::runtime_error`.
namespace i2p {

using Binary = std::vector<uint8_t>;

/// Converts, in either direction, between standard Base64 and I2P's, which has "-" for "+" and "~" for "/".
std::string SwapBase64(std::string text);

/// The error quotes `text`, so it must not be a secret.
Binary DecodeI2PBase64(const std::string& text);

/// Like `DecodeI2PBase64`, but the error does not quote the text.
Binary DecodePrivateKey(const std::string& text);

/// The destination, that is the public part, with which a private key begins.
std::span<const uint8_t> DestinationOfPrivateKey(std::span<const uint8_t> private_key);

/// The ".b32.i2p" address of a destination.
CNetAddr DestBinToAddr(std::span<const uint8_t> destination);

} // namespace i2p
