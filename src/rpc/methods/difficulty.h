#pragma once

#include <cstdint>

/// How many times harder the compact target `bits` is to meet than 0x1d00ffff; 0 for a mantissa of zero.
double DifficultyFromBits(uint32_t bits);
