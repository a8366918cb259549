/*
 * Hashes a set so that elements can be added and removed in any order. Each element becomes a
 * 3072-bit number; Insert multiplies it into a numerator, Remove into a denominator. Finalize
 * performs the one division and hashes the quotient. Between multiplications a number may lie at
 * or above the modulus, 2^3072 - PRIME_DIFF, as long as it fits its limbs.
 */
#include "crypto/muhash.h"

#include "crypto/chacha20.h"
#include "crypto/endian.h"
#include "crypto/sha256.h"

#include <algorithm>
#include <cassert>

namespace {

using Wide = unsigned __int128;

/// A 192-bit sum of limb products.
struct Accumulator {
    Wide low{0};
    uint64_t high{0};

    void Add(Wide term)
    {
        low += term;
        // An unsigned sum that wrapped is smaller than either term, so this adds the carry.
        high += low < term;
    }

    void AddProduct(uint64_t a, uint64_t b) { Add(Wide{a} * b); }

    /// Adds `other` times `factor`; the result must fit.
    void AddMultiple(const Accumulator& other, uint64_t factor)
    {
        // The upper limb's product counts 2^64 times as much, so its low half goes into the top of
        // `low` and its high half into `high`.
        const Wide middle{(other.low >> 64) * factor};
        AddProduct(static_cast<uint64_t>(other.low), factor);
        Add(middle << 64);
        high += static_cast<uint64_t>(middle >> 64) + other.high * factor;
    }

    /// Shifts the lowest limb out.
    uint64_t TakeLimb()
    {
        const auto limb{static_cast<uint64_t>(low)};
        // What was in `high` moves into `low`, so after this call `low` alone holds the whole
        // remaining sum.
        low = low >> 64 | Wide{high} << 64;
        high = 0;
        return limb;
    }
};

/// Stores `limbs` plus `addend` in `sum`, and returns the carry out of the top limb.
Wide AddSmall(std::array<uint64_t, Num3072::LIMBS>& sum, const std::array<uint64_t, Num3072::LIMBS>& limbs, Wide addend)
{
    // Each limb is read before it is overwritten, so `sum` and `limbs` may be the same array.
    for (size_t i = 0; i < limbs.size(); ++i) {
        addend += limbs[i];
        sum[i] = static_cast<uint64_t>(addend);
        addend >>= 64;
    }
    return addend;
}

} // namespace

Num3072::Num3072(std::span<const unsigned char, BYTE_SIZE> bytes)
{
    for (size_t i = 0; i < LIMBS; ++i)
        limbs[i] = ReadLE64(&bytes[8 * i]);
}

void Num3072::ToBytes(std::span<unsigned char, BYTE_SIZE> out) const
{
    for (size_t i = 0; i < LIMBS; ++i)
        WriteLE64(&out[8 * i], limbs[i]);
}

bool Num3072::IsOverflow() const
{
    // The modulus has all ones in every limb but the lowest, which is 2^64 - PRIME_DIFF.
    return limbs[0] >= 0 - PRIME_DIFF &&
           std::all_of(limbs.begin() + 1, limbs.end(), [](uint64_t limb) { return ~limb == 0; });
}

void Num3072::FullReduce()
{
    // Adding PRIME_DIFF and dropping the carry out of the top limb subtracts the modulus.
    AddSmall(limbs, limbs, PRIME_DIFF);
}

// `a` may be this object, because `limbs` is not written until all columns are done.
void Num3072::Multiply(const Num3072& a)
{
    // 2^3072 is congruent to PRIME_DIFF, so column 48 + j of the product folds straight into column j.
    std::array<uint64_t, LIMBS> folded;
    Accumulator column;
    for (size_t j = 0; j < LIMBS; ++j) {
        Accumulator upper;
        // The indices add up to 48 + j: for j = 0 they run from 1 and 47 to 47 and 1, and for j =
        // 47 there are none.
        for (size_t i = j + 1; i < LIMBS; ++i)
            upper.AddProduct(limbs[i], a.limbs[LIMBS + j - i]);
        column.AddMultiple(upper, PRIME_DIFF);
        for (size_t i = 0; i <= j; ++i)
            column.AddProduct(limbs[i], a.limbs[j - i]);
        folded[j] = column.TakeLimb();
    }

    // What is left in the column has weight 2^3072, so it folds back in times PRIME_DIFF.
    const Wide carry{AddSmall(limbs, folded, column.low * PRIME_DIFF)};
    assert(carry <= 1);
    if (IsOverflow()) FullReduce();
    // The carry stands for a lost 2^3072, which adding PRIME_DIFF makes good.
    if (carry == 1) FullReduce();
}

void Num3072::Divide(const Num3072& a)
{
    Num3072 divisor{a};
    if (divisor.IsOverflow()) divisor.FullReduce();
    if (IsOverflow()) FullReduce();
    Multiply(divisor.GetInverse());
    if (IsOverflow()) FullReduce();
}

Num3072 MuHash3072::ToNum3072(std::span<const unsigned char> element)
{
    std::array<unsigned char, CSHA256::OUTPUT_SIZE> key;
    CSHA256{}.Write(element.data(), element.size()).Finalize(key.data());
    // 384 bytes are six ChaCha20 blocks, so the aligned generator can fill them.
    std::array<unsigned char, Num3072::BYTE_SIZE> image;
    ChaCha20Aligned{std::as_bytes(std::span{key})}.Keystream(std::as_writable_bytes(std::span{image}));
    return Num3072{image};
}

MuHash3072& MuHash3072::Insert(std::span<const unsigned char> element) noexcept
{
    m_numerator.Multiply(ToNum3072(element));
    return *this;
}

MuHash3072& MuHash3072::Remove(std::span<const unsigned char> element) noexcept
{
    m_denominator.Multiply(ToNum3072(element));
    return *this;
}

MuHash3072& MuHash3072::operator*=(const MuHash3072& other) noexcept
{
    m_numerator.Multiply(other.m_numerator);
    m_denominator.Multiply(other.m_denominator);
    return *this;
}

MuHash3072& MuHash3072::operator/=(const MuHash3072& other) noexcept
{
    // `other` may be this object.
    const Num3072 other_numerator{other.m_numerator};
    // Dividing by a fraction multiplies crosswise.
    m_numerator.Multiply(other.m_denominator);
    m_denominator.Multiply(other_numerator);
    return *this;
}

void MuHash3072::Finalize(uint256& out) noexcept
{
    // Divide leaves a fully reduced number, so equal sets yield equal bytes. With the denominator
    // back at one, the object still stands for the same set.
    m_numerator.Divide(m_denominator);
    m_denominator.SetToOne();
    std::array<unsigned char, Num3072::BYTE_SIZE> bytes;
    m_numerator.ToBytes(bytes);
    CSHA256{}.Write(bytes.data(), bytes.size()).Finalize(out.data());
}
