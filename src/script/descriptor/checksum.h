#pragma once

#include <string>
#include <string_view>

/// The eight-character checksum of all of `payload`; empty if it holds a character that no descriptor may.
std::string GetDescriptorChecksum(std::string_view payload);

/// `payload`, a `#`, and its checksum.
std::string AddDescriptorChecksum(std::string_view payload);

/// Verifies the checksum that ends `text`, if there is one. On success narrows `text` to its payload and stores the
/// payload's checksum in `out_checksum` unless that is null; on failure only sets `error`.
bool CheckDescriptorChecksum(std::string_view& text, bool require_checksum, std::string& error,
                             std::string* out_checksum = nullptr);

/// The checksum of a descriptor text that may already end in it; empty if the text fails `CheckDescriptorChecksum`.
std::string GetDescriptorTextChecksum(std::string_view descriptor);
