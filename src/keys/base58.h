#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

/// Writes the bytes as a number in base 58, with a '1' for each leading zero byte.
std::string EncodeBase58(std::span<const unsigned char> input);

/// Reads Base58 text, which whitespace may surround. Fails, leaving `out` alone, on any other character or if the
/// result would exceed `limit` bytes.
[[nodiscard]] bool DecodeBase58(std::string_view text, std::vector<unsigned char>& out, int limit);

/// Base58 of the bytes followed by a four-byte checksum.
std::string EncodeBase58Check(std::span<const unsigned char> input);

/// Reads Base58Check text whose payload has at most `limit` bytes. Failure empties `out`, unless the text holds a NUL.
[[nodiscard]] bool DecodeBase58Check(std::string_view text, std::vector<unsigned char>& out, int limit);
