#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bech32 {

/// Finds the one or two wrong values, among the last `length`, that would explain a non-zero checksum residue.
/// Returns their distances from the last value, greatest first; none if no such errors explain it.
std::vector<int> FindErrorDistances(uint32_t residue, size_t length);

} // namespace bech32
