#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DataStream;

// In the encrypted transport a message begins with its type: one byte for the common ones, otherwise a zero byte and
// the name, padded with zeros to 12 bytes.

/// `type` must not be longer than 12 characters.
std::vector<std::byte> EncodeV2MessageType(std::string_view type);

/// Takes the type off the front of `contents`, leaving the payload; nothing if it is malformed.
/// An id that is reserved but not assigned gives the empty type.
std::optional<std::string> DecodeV2MessageType(DataStream& contents);
