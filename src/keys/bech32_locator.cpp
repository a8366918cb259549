#include "keys/bech32_locator.h"

#include <algorithm>
#include <array>

// The checksum is a BCH code over GF(32) whose generator has the roots e^997, e^998 and e^999, where e generates
// GF(1024). The residue evaluated at these roots gives three syndromes, which depend on the errors alone: an error of
// value v at distance p from the end adds v * e^(997p), v * e^(998p) and v * e^(999p).

namespace bech32 {
namespace {

/// The number of non-zero elements of GF(1024).
constexpr int ORDER{1023};
constexpr int FIRST_ROOT{997};
constexpr int VALUE_BITS{5};
constexpr int ELEMENT_BITS{10};
constexpr uint32_t VALUE_MASK{31};

/// The product in GF(32) = GF(2)[x] / (x^5 + x^3 + 1).
constexpr int MultiplyValues(int a, int b)
{
    constexpr int MODULUS{0b101001};
    int product{0};
    for (int bit = VALUE_BITS - 1; bit >= 0; --bit) {
        product <<= 1;
        if (product >> VALUE_BITS) product ^= MODULUS;
        if ((b >> bit) & 1) product ^= a;
    }
    return product;
}

/// The powers of e in GF(1024) = GF(32)[e] / (e^2 + 9e + 23), with a * e + b stored as a * 32 + b.
constexpr auto POWERS{[] {
    std::array<int16_t, ORDER> powers{1};
    for (int k = 1; k < ORDER; ++k) {
        const int a{powers[k - 1] >> VALUE_BITS};
        const int b{powers[k - 1] & static_cast<int>(VALUE_MASK)};
        powers[k] = (MultiplyValues(9, a) ^ b) << VALUE_BITS | MultiplyValues(23, a);
    }
    return powers;
}()};
static_assert(POWERS[1] == 32 && POWERS[2] == 311);

constexpr auto LOGARITHMS{[] {
    std::array<int16_t, ORDER + 1> logarithms{-1};
    for (int k = 0; k < ORDER; ++k)
        logarithms[POWERS[k]] = k;
    return logarithms;
}()};

/// `element` times e^`exponent`.
constexpr int TimesPower(int element, int exponent)
{
    return element == 0 ? 0 : POWERS[(LOGARITHMS[element] + exponent) % ORDER];
}

/// What each bit of the residue above its lowest value adds to the three syndromes, packed side by side.
constexpr auto SYNDROME_CONSTANTS{[] {
    std::array<uint32_t, 25> constants{};
    for (int i = 0; i < static_cast<int>(constants.size()); ++i) {
        const int degree{i / VALUE_BITS + 1};
        for (int root = 0; root < 3; ++root) {
            constants[i] |= TimesPower(1 << (i % VALUE_BITS), (FIRST_ROOT + root) * degree) << (ELEMENT_BITS * root);
        }
    }
    return constants;
}()};

struct Syndromes {
    int s0, s1, s2;
};

Syndromes ComputeSyndromes(uint32_t residue)
{
    constexpr uint32_t IN_EACH_SYNDROME{1 | 1 << ELEMENT_BITS | 1 << (2 * ELEMENT_BITS)};
    uint32_t packed{(residue & VALUE_MASK) * IN_EACH_SYNDROME};
    for (size_t i = 0; i < SYNDROME_CONSTANTS.size(); ++i) {
        if ((residue >> (i + VALUE_BITS)) & 1) packed ^= SYNDROME_CONSTANTS[i];
    }
    const auto syndrome{[packed](int root) { return static_cast<int>(packed >> (ELEMENT_BITS * root)) & ORDER; }};
    return {syndrome(0), syndrome(1), syndrome(2)};
}

/// Whether an error at `distance`, whose share of the first syndrome has the given logarithm, has its value in GF(32),
/// as a real error must. The non-zero elements of GF(32) are the powers of e^33.
bool IsPossibleError(int logarithm, int distance)
{
    return (logarithm + (ORDER - FIRST_ROOT) * distance) % 33 == 0;
}

/// A single error makes the syndromes a geometric progression.
bool SuggestsOneError(const Syndromes& s)
{
    return s.s0 != 0 && s.s1 != 0 && s.s2 != 0 &&
           (2 * LOGARITHMS[s.s1] - LOGARITHMS[s.s0] - LOGARITHMS[s.s2]) % ORDER == 0;
}

/// The logarithm of `a` / `b`, neither of which is zero.
int LogQuotient(int a, int b)
{
    return (LOGARITHMS[a] - LOGARITHMS[b] + ORDER) % ORDER;
}

std::vector<int> FindOneError(const Syndromes& s, int length)
{
    const int distance{LogQuotient(s.s1, s.s0)};
    if (distance < length && IsPossibleError(LOGARITHMS[s.s0], distance)) return {distance};
    return {};
}

/// Guesses the place of one error, cancels it from the syndromes and solves for the other.
std::vector<int> FindTwoErrors(const Syndromes& s, int length)
{
    for (int p1 = 0; p1 < length; ++p1) {
        const int a{s.s2 ^ TimesPower(s.s1, p1)};
        const int b{s.s1 ^ TimesPower(s.s0, p1)};
        if (a == 0 || b == 0) continue;
        const int p2{LogQuotient(a, b)};
        if (p2 >= length || p2 == p1) continue;
        const int c{s.s1 ^ TimesPower(s.s0, p2)};
        if (c == 0) continue;

        const int divisor{POWERS[p1] ^ POWERS[p2]};
        if (IsPossibleError(LogQuotient(b, divisor), p2) && IsPossibleError(LogQuotient(c, divisor), p1)) {
            return {std::max(p1, p2), std::min(p1, p2)};
        }
    }
    return {};
}

} // namespace

std::vector<int> FindErrorDistances(uint32_t residue, size_t length)
{
    // Distances repeat after one full cycle of e.
    const int searched{static_cast<int>(std::min<size_t>(length, ORDER))};
    const Syndromes syndromes{ComputeSyndromes(residue)};
    return SuggestsOneError(syndromes) ? FindOneError(syndromes, searched) : FindTwoErrors(syndromes, searched);
}

} // namespace bech32
