#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Bech32 and Bech32m text: a human-readable part, the separator '1', 5-bit values and a checksum.
namespace bech32 {

inline constexpr size_t CHECKSUM_SIZE{6};
inline constexpr char SEPARATOR{'1'};

/// The longest text for which the checksum is sure to detect four errors, and thus the longest address.
inline constexpr size_t ADDRESS_LIMIT{90};

enum class Encoding {
    INVALID,
    BECH32,
    BECH32M,
};

struct Decoded {
    Encoding encoding{Encoding::INVALID};
    std::string hrp;           ///< In lower case.
    std::vector<uint8_t> data; ///< The 5-bit values, without the checksum.
};

/// `hrp` must hold no upper-case letter, and every value must be below 32.
std::string Encode(Encoding encoding, std::string_view hrp, std::span<const uint8_t> values);

/// The result's encoding is `INVALID` if the text is malformed or longer than `limit`.
Decoded Decode(std::string_view text, size_t limit = ADDRESS_LIMIT);

/// Says why `Decode` refuses the text, and at which positions; both are empty if it does not.
/// Finds up to two mistyped characters after the separator, but never suggests a correction, which might be wrong.
std::pair<std::string, std::vector<int>> LocateErrors(std::string_view text, size_t limit = ADDRESS_LIMIT);

} // namespace bech32
