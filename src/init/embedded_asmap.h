#pragma once

#include <array>
#include <cstdint>

namespace init {

/// The AS map of a bare -asmap. It knows only the documentation prefix 2001:db8::/32, as AS 64496, so every real
/// address is still grouped by its prefix. Grouping by autonomous system needs a map file.
inline constexpr auto EMBEDDED_ASMAP{
    std::to_array<uint8_t>({0xfb, 0x13, 0xec, 0x0f, 0xb8, 0x3f, 0xec, 0xfe, 0x1d, 0xf2, 0xbe, 0x07})};

} // namespace init
