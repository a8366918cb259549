#include "rpc/methods/difficulty.h"

#include <cmath>

double DifficultyFromBits(uint32_t bits)
{
    constexpr double UNIT_MANTISSA{0xffff};
    constexpr int UNIT_EXPONENT{0x1d};

    const uint32_t mantissa{bits & 0xffffff};
    const auto exponent{static_cast<int>(bits >> 24)};
    if (mantissa == 0) return 0.0;
    // The exponent counts bytes.
    return std::ldexp(UNIT_MANTISSA / mantissa, 8 * (UNIT_EXPONENT - exponent));
}
