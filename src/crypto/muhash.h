#pragma once

#include "util/uint256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

/// An integer modulo the prime p = 2^3072 - 1103717; 1 by default. Between operations it may be any value below 2^3072.
/// Nothing here runs in constant time.
class Num3072
{
public:
    static constexpr size_t BYTE_SIZE{384};
    static constexpr size_t LIMBS{48};
    /// 2^3072 - p.
    static constexpr uint64_t PRIME_DIFF{1103717};

    /// Least significant first.
    std::array<uint64_t, LIMBS> limbs{1};

    Num3072() = default;
    /// From little-endian bytes.
    explicit Num3072(std::span<const unsigned char, BYTE_SIZE> bytes);

    /// The little-endian bytes of the value as it is, unreduced.
    void ToBytes(std::span<unsigned char, BYTE_SIZE> out) const;

    void SetToOne() { *this = {}; }

    /// Whether the value is p or more.
    bool IsOverflow() const;

    /// Subtracts p, modulo 2^3072.
    void FullReduce();

    /// `a` may be this object.
    void Multiply(const Num3072& a);

    /// Leaves the quotient below p.
    void Divide(const Num3072& a);

    /// The inverse of a value below p; 0 for 0.
    Num3072 GetInverse() const;

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        std::array<unsigned char, BYTE_SIZE> bytes;
        ToBytes(bytes);
        stream.write(std::as_bytes(std::span{bytes}));
    }

    template <typename Stream>
    void Unserialize(Stream& stream)
    {
        std::array<unsigned char, BYTE_SIZE> bytes;
        stream.read(std::as_writable_bytes(std::span{bytes}));
        *this = Num3072{bytes};
    }
};

/// A hash of a multiset of byte strings, to which elements are added and from which they are removed in any order.
/// It keeps the products of both apart, so that only `Finalize` pays for an inversion.
class MuHash3072
{
public:
    /// The empty multiset.
    MuHash3072() noexcept = default;
    /// The multiset of one element.
    explicit MuHash3072(std::span<const unsigned char> element) noexcept : m_numerator{ToNum3072(element)} {}

    MuHash3072& Insert(std::span<const unsigned char> element) noexcept;
    MuHash3072& Remove(std::span<const unsigned char> element) noexcept;

    /// The union of the multisets.
    MuHash3072& operator*=(const MuHash3072& other) noexcept;
    /// The difference of the multisets.
    MuHash3072& operator/=(const MuHash3072& other) noexcept;

    /// Writes the digest. The object stays usable and stands for the same multiset.
    void Finalize(uint256& out) noexcept;

    template <typename Stream>
    void Serialize(Stream& stream) const
    {
        m_numerator.Serialize(stream);
        m_denominator.Serialize(stream);
    }

    template <typename Stream>
    void Unserialize(Stream& stream)
    {
        m_numerator.Unserialize(stream);
        m_denominator.Unserialize(stream);
    }

private:
    static Num3072 ToNum3072(std::span<const unsigned char> element);

    Num3072 m_numerator;
    Num3072 m_denominator;
};
