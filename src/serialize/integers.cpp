#include "serialize/integers.h"

#include <cmath>
#include <ios>

namespace {
constexpr int MANTISSA_BITS{52};
constexpr uint64_t SIGN_BIT{uint64_t{1} << 63};
constexpr uint64_t HIDDEN_BIT{uint64_t{1} << MANTISSA_BITS};
constexpr uint64_t MANTISSA_MASK{HIDDEN_BIT - 1};
constexpr uint64_t INFINITY_BITS{0x7ff0000000000000};
constexpr uint64_t QUIET_NAN_BITS{0x7ff8000000000000};

// Exponents as frexp gives them, for a fraction in [0.5, 1).
constexpr int MAX_EXPONENT{1024};
constexpr int MIN_NORMAL_EXPONENT{-1021};
constexpr int MIN_SHIFTABLE_EXPONENT{MIN_NORMAL_EXPONENT - 63};
constexpr int EXPONENT_BIAS{1022};
constexpr int SMALLEST_SUBNORMAL_POWER{-1074};

uint64_t EncodeMagnitude(double magnitude)
{
    if (std::isinf(magnitude)) return INFINITY_BITS;
    if (magnitude == 0) return 0;
    int exponent;
    const auto mantissa{static_cast<uint64_t>(std::ldexp(std::frexp(magnitude, &exponent), MANTISSA_BITS + 1))};
    if (exponent > MAX_EXPONENT) return INFINITY_BITS;
    if (exponent < MIN_SHIFTABLE_EXPONENT) return 0;
    if (exponent < MIN_NORMAL_EXPONENT) return mantissa >> (MIN_NORMAL_EXPONENT - exponent);
    return (static_cast<uint64_t>(exponent + EXPONENT_BIAS) << MANTISSA_BITS) | (mantissa & MANTISSA_MASK);
}

double DecodeMagnitude(uint64_t bits)
{
    if (bits == INFINITY_BITS) return std::numeric_limits<double>::infinity();
    const auto exponent_field{static_cast<int>(bits >> MANTISSA_BITS)};
    const uint64_t mantissa{bits & MANTISSA_MASK};
    if (exponent_field == 0) return std::ldexp(static_cast<double>(mantissa), SMALLEST_SUBNORMAL_POWER);
    return std::ldexp(static_cast<double>(mantissa | HIDDEN_BIT), exponent_field - 1 + SMALLEST_SUBNORMAL_POWER);
}
} // namespace

void ThrowStreamFailure(const char* text)
{
    throw std::ios_base::failure{text};
}

uint64_t EncodeDoubleBits(double value) noexcept
{
    if (std::isnan(value)) return QUIET_NAN_BITS;
    return (std::signbit(value) ? SIGN_BIT : 0) | EncodeMagnitude(std::fabs(value));
}

double DecodeDoubleBits(uint64_t bits) noexcept
{
    const uint64_t magnitude_bits{bits & ~SIGN_BIT};
    if (magnitude_bits > INFINITY_BITS) return std::numeric_limits<double>::quiet_NaN();
    const double magnitude{DecodeMagnitude(magnitude_bits)};
    return (bits & SIGN_BIT) ? -magnitude : magnitude;
}
