#include "rpc/methods/difficulty.h"

double DifficultyFromBits(uint32_t bits)
{
    constexpr double UNIT_MANTISSA{0xffff};
    constexpr int UNIT_EXPONENT{0x1d};

    const uint32_t mantissa{bits & 0xffffff};
    if (mantissa == 0) return 0.0;
    // The exponent counts bytes. One byte at a time, since a huge exponent takes the result below the normal
    // doubles, where each step rounds, and every report of a difficulty must give the same number.
    double difficulty{UNIT_MANTISSA / mantissa};
    for (int exponent{static_cast<int>(bits >> 24)}; exponent < UNIT_EXPONENT; ++exponent)
        difficulty *= 256.0;
    for (int exponent{static_cast<int>(bits >> 24)}; exponent > UNIT_EXPONENT; --exponent)
        difficulty *= 0.00390625;
    return difficulty;
}
