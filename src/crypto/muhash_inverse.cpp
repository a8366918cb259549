#include "crypto/muhash.h"

#include <algorithm>
#include <bit>
#include <utility>

// Inversion by the division steps of Bernstein and Yang ("safegcd"), in variable time.
//
// Starting from f = p and g = x, the steps drive g to 0 and f to the gcd, which is 1 or -1. Throughout, d * x is
// congruent to f and e * x to g, so d ends as the inverse or its negative. The next 62 steps depend only on the lowest
// limbs of f and g, so they are gathered in a small matrix before the long numbers are touched.

namespace {

using SignedWide = __int128;

constexpr int LIMB_BITS{62};
constexpr int64_t LIMB_MASK{(int64_t{1} << LIMB_BITS) - 1};
constexpr size_t SIGNED_LIMBS{50};

/// The sum of limb i times 2^(62i). Limbs may be negative; once carried, only the top one is.
using SignedNumber = std::array<int64_t, SIGNED_LIMBS>;

constexpr SignedNumber PRIME{[] {
    SignedNumber prime{-static_cast<int64_t>(Num3072::PRIME_DIFF)};
    prime.back() = int64_t{1} << (3072 - LIMB_BITS * (SIGNED_LIMBS - 1));
    return prime;
}()};

/// The inverse of p modulo 2^62.
constexpr uint64_t PRIME_INVERSE{0x70a1421da087d93};
static_assert((PRIME_INVERSE * static_cast<uint64_t>(PRIME[0]) & LIMB_MASK) == 1);

/// Entry k is minus the inverse of 2k + 1, modulo 256.
constexpr auto NEGATED_INVERSES{[] {
    std::array<uint8_t, 128> table{};
    for (unsigned k = 0; k < table.size(); ++k) {
        while ((table[k] * (2 * k + 1) + 1) % 256 != 0)
            ++table[k];
    }
    return table;
}()};

/// Maps (f, g) to 2^62 times their values after 62 steps: (u * f + v * g, q * f + r * g).
struct Transition {
    int64_t u, v, q, r;
};

SignedNumber ToSigned(const Num3072& number)
{
    SignedNumber result;
    for (size_t i = 0; i < SIGNED_LIMBS; ++i) {
        const size_t limb{i * LIMB_BITS / 64};
        const unsigned __int128 above{limb + 1 < Num3072::LIMBS ? number.limbs[limb + 1] : 0};
        result[i] = static_cast<int64_t>((above << 64 | number.limbs[limb]) >> (i * LIMB_BITS % 64)) & LIMB_MASK;
    }
    return result;
}

/// The number must be carried and lie in [0, 2^3072).
Num3072 FromSigned(const SignedNumber& number)
{
    Num3072 result;
    unsigned __int128 pending{0};
    int pending_bits{0};
    auto next{number.begin()};
    for (uint64_t& limb : result.limbs) {
        for (; pending_bits < 64; pending_bits += LIMB_BITS) {
            pending |= static_cast<unsigned __int128>(*next++) << pending_bits;
        }
        limb = static_cast<uint64_t>(pending);
        pending >>= 64;
        pending_bits -= 64;
    }
    return result;
}

/// Runs 62 steps on the low bits of f and g. `eta` is the balance that decides when they swap.
Transition ComputeTransition(int64_t& eta, uint64_t f, uint64_t g)
{
    uint64_t u{1}, v{0}, q{0}, r{1};
    for (int steps_left = LIMB_BITS;;) {
        const int halvings{std::min(std::countr_zero(g), steps_left)};
        g >>= halvings;
        u <<= halvings;
        v <<= halvings;
        eta -= halvings;
        steps_left -= halvings;
        if (steps_left == 0) break;

        if (eta < 0) {
            eta = -eta;
            f = std::exchange(g, -f);
            u = std::exchange(q, -u);
            v = std::exchange(r, -v);
        }
        // Add the multiple of f that clears as many low bits of g as can go before the next swap.
        const int64_t bits{std::min<int64_t>({eta + 1, steps_left, 8})};
        const uint64_t multiple{(g * NEGATED_INVERSES[(f >> 1) % 128]) & ((uint64_t{1} << bits) - 1)};
        g += multiple * f;
        q += multiple * u;
        r += multiple * v;
    }
    return {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q), static_cast<int64_t>(r)};
}

/// Replaces the first `length` limbs of (x, y) by (t * (x, y) + (x_primes, y_primes) * p) / 2^62, which must be exact.
void Apply(const Transition& t, SignedNumber& x, SignedNumber& y, size_t length, int64_t x_primes, int64_t y_primes)
{
    SignedWide x_carry{0};
    SignedWide y_carry{0};
    for (size_t i = 0; i < length; ++i) {
        x_carry += SignedWide{t.u} * x[i] + SignedWide{t.v} * y[i];
        y_carry += SignedWide{t.q} * x[i] + SignedWide{t.r} * y[i];
        if (PRIME[i] != 0) {
            x_carry += SignedWide{x_primes} * PRIME[i];
            y_carry += SignedWide{y_primes} * PRIME[i];
        }
        if (i > 0) {
            x[i - 1] = static_cast<int64_t>(x_carry) & LIMB_MASK;
            y[i - 1] = static_cast<int64_t>(y_carry) & LIMB_MASK;
        }
        x_carry >>= LIMB_BITS;
        y_carry >>= LIMB_BITS;
    }
    x[length - 1] = static_cast<int64_t>(x_carry);
    y[length - 1] = static_cast<int64_t>(y_carry);
}

/// The multiple of p that makes a * d + b * e divisible by 2^62 and keeps the quotient within (-2p, p).
int64_t PrimesToAdd(int64_t a, const SignedNumber& d, int64_t b, const SignedNumber& e)
{
    const int64_t range_correction{(d.back() < 0 ? a : 0) + (e.back() < 0 ? b : 0)};
    const auto low_bits{static_cast<uint64_t>(SignedWide{a} * d[0] + SignedWide{b} * e[0])};
    return range_correction - static_cast<int64_t>((PRIME_INVERSE * low_bits + range_correction) & LIMB_MASK);
}

/// The number of limbs that f and g still need, after dropping top limbs that hold nothing but a sign.
size_t Shorten(SignedNumber& f, SignedNumber& g, size_t length)
{
    const auto is_sign{[](int64_t limb) { return limb == 0 || limb == -1; }};
    if (length < 2 || !is_sign(f[length - 1]) || !is_sign(g[length - 1])) return length;
    f[length - 2] |= f[length - 1] << LIMB_BITS;
    g[length - 2] |= g[length - 1] << LIMB_BITS;
    return length - 1;
}

void Carry(SignedNumber& number)
{
    for (size_t i = 0; i + 1 < SIGNED_LIMBS; ++i) {
        number[i + 1] += number[i] >> LIMB_BITS;
        number[i] &= LIMB_MASK;
    }
}

void AddPrimeIfNegative(SignedNumber& number)
{
    if (number.back() >= 0) return;
    number.front() += PRIME.front();
    number.back() += PRIME.back();
    Carry(number);
}

/// Brings `d`, or its negative, from (-2p, p) into [0, p).
void Normalize(SignedNumber& d, bool negate)
{
    AddPrimeIfNegative(d);
    if (negate) {
        for (int64_t& limb : d)
            limb = -limb;
        Carry(d);
    }
    AddPrimeIfNegative(d);
}

} // namespace

Num3072 Num3072::GetInverse() const
{
    SignedNumber f{PRIME};
    SignedNumber g{ToSigned(*this)};
    SignedNumber d{0};
    SignedNumber e{1};
    int64_t eta{-1};
    size_t length{SIGNED_LIMBS};

    while (std::any_of(g.begin(), g.begin() + length, [](int64_t limb) { return limb != 0; })) {
        const Transition t{ComputeTransition(eta, f[0], g[0])};
        Apply(t, f, g, length, 0, 0);
        Apply(t, d, e, SIGNED_LIMBS, PrimesToAdd(t.u, d, t.v, e), PrimesToAdd(t.q, d, t.r, e));
        length = Shorten(f, g, length);
    }
    Normalize(d, /*negate=*/f[length - 1] < 0);
    return FromSigned(d);
}
