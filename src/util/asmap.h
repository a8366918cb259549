#pragma once

#include "util/fs.h"
#include "util/uint256.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// An AS map tells which autonomous system announces an IP address. It is a small program, packed into bits from the
// least significant one of each byte, that walks the bits of the address like a decision tree:
//
//   RETURN  as       ends with that AS number
//   JUMP    offset   takes one address bit, and skips `offset` bits of the map if it is 1
//   MATCH   pattern  takes the 1 to 8 address bits that follow the pattern's leading 1; ends with the default AS
//                    number unless they are equal
//   DEFAULT as       sets the default AS number, which starts as 0

/// What `DecodeAsmapInteger` gives when the map ends inside a number.
inline constexpr uint32_t ASMAP_INVALID{0xffffffff};

/// Reads one number at bit `position` and advances past it. A run of 1 bits picks one of the classes, each of which
/// covers the next 2^width values from `minimum`; then come that class's `width` bits, most significant first.
uint32_t DecodeAsmapInteger(uint64_t& position, std::span<const std::byte> map, uint8_t minimum,
                            std::span<const uint8_t> class_widths);

/// The AS number of `address`, or 0 if it has none. The map must have passed `SanityCheckAsmap` for no more bits than
/// the address has; otherwise the process may stop.
uint32_t InterpretAsmap(std::span<const std::byte> map, std::span<const std::byte> address);

/// Whether every path through `map` is well formed and ends in a result within `bits` address bits.
[[nodiscard]] bool SanityCheckAsmap(std::span<const std::byte> map, int bits);

/// `SanityCheckAsmap` for 16-byte addresses, with a warning in the log when it fails.
[[nodiscard]] bool CheckStandardAsmap(std::span<const std::byte> map);

/// Loads and checks a map file. Empty, with a warning in the log, when it is missing or malformed.
std::vector<std::byte> DecodeAsmap(const fs::path& path);

/// Identifies a map: the SHA-256 of its bytes, and zero for no map.
uint256 AsmapVersionHash(std::span<const std::byte> map);
