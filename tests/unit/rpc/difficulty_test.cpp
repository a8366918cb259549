#include "rpc/methods/difficulty.h"

#include <gtest/gtest.h>

TEST(DifficultyFromBits, ScalesByWholeBytesOfTheExponent)
{
    for (const auto& [bits, difficulty] : std::initializer_list<std::pair<uint32_t, double>>{
             {0x1d00ffff, 1.0},
             {0x1c00ffff, 256.0},
             {0x1e00ffff, 0.00390625},
             {0x1b00ffff, 65536.0},
             // The sign bit of the compact form is part of the mantissa here.
             {0x1d80ffff, 65535.0 / 0x80ffff},
             {0x00000000, 0.0},
             {0xff000000, 0.0},
             {0x01000000, 0.0},
             // Far below the normal doubles the result rounds at every byte, not once.
             {0xa004673c, 7.5298035e-317},
         }) {
        EXPECT_EQ(DifficultyFromBits(bits), difficulty) << std::hex << bits;
    }
}
