#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class uint256;

/// Thrown by division by zero.
class uint_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// An unsigned integer of `BITS` bits whose arithmetic wraps around. A 64-bit number converts to it implicitly.
template <unsigned BITS>
class base_uint
{
    static_assert(BITS >= 64 && BITS % 32 == 0);

public:
    constexpr base_uint() = default;
    constexpr base_uint(uint64_t value) : m_limbs{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)} {}

    base_uint& operator&=(const base_uint& other);
    base_uint& operator|=(const base_uint& other);
    base_uint& operator^=(const base_uint& other);
    base_uint& operator+=(const base_uint& other);
    base_uint& operator-=(const base_uint& other) { return *this += -other; }
    base_uint& operator*=(const base_uint& other);

    /// Multiplies by one 32-bit word, in a single pass.
    base_uint& MultiplyWord(uint32_t word);

    /// Discards the remainder. A zero divisor throws `uint_error` and leaves this value zero.
    base_uint& operator/=(const base_uint& divisor);

    /// Shifting by `BITS` or more gives zero.
    base_uint& operator<<=(unsigned shift);
    base_uint& operator>>=(unsigned shift);

    base_uint& operator++() { return *this += 1; }
    base_uint& operator--() { return *this -= 1; }
    base_uint operator++(int);
    base_uint operator--(int);
    base_uint operator~() const;
    base_uint operator-() const { return ~*this + 1; }

    friend base_uint operator&(base_uint a, const base_uint& b) { return a &= b; }
    friend base_uint operator|(base_uint a, const base_uint& b) { return a |= b; }
    friend base_uint operator^(base_uint a, const base_uint& b) { return a ^= b; }
    friend base_uint operator+(base_uint a, const base_uint& b) { return a += b; }
    friend base_uint operator-(base_uint a, const base_uint& b) { return a -= b; }
    friend base_uint operator*(base_uint a, const base_uint& b) { return a *= b; }
    friend base_uint operator/(base_uint a, const base_uint& b) { return a /= b; }
    friend base_uint operator<<(base_uint a, unsigned shift) { return a <<= shift; }
    friend base_uint operator>>(base_uint a, unsigned shift) { return a >>= shift; }

    /// -1, 0 or +1 by numeric order.
    constexpr int CompareTo(const base_uint& other) const
    {
        for (size_t i{LIMBS}; i-- > 0;) {
            if (m_limbs[i] != other.m_limbs[i]) return m_limbs[i] < other.m_limbs[i] ? -1 : 1;
        }
        return 0;
    }
    constexpr bool EqualTo(uint64_t value) const { return *this == base_uint{value}; }
    friend constexpr bool operator==(const base_uint&, const base_uint&) = default;
    friend constexpr std::strong_ordering operator<=>(const base_uint& a, const base_uint& b)
    {
        return a.CompareTo(b) <=> 0;
    }

    /// The position of the highest set bit plus one; 0 for zero.
    unsigned bits() const;
    constexpr uint64_t GetLow64() const { return m_limbs[0] | uint64_t{m_limbs[1]} << 32; }
    double getdouble() const;

    /// The width in bytes.
    static constexpr size_t size() { return BITS / 8; }

    /// `BITS / 4` lower-case digits, most significant first.
    std::string GetHex() const;
    std::string ToString() const { return GetHex(); }

protected:
    static constexpr size_t LIMBS{BITS / 32};

    /// Least significant first.
    std::array<uint32_t, LIMBS> m_limbs{};
};

extern template class base_uint<256>;
extern template class base_uint<6144>;

/// The number type of proof-of-work targets and chain work.
class arith_uint256 : public base_uint<256>
{
public:
    using base_uint::base_uint;
    constexpr arith_uint256() = default;
    constexpr arith_uint256(const base_uint& value) : base_uint{value} {}

    /// Decodes the compact form that block headers carry: a length in bytes in the top byte, then a sign bit and a
    /// 23-bit mantissa. The value becomes the magnitude; the flags tell whether it was negative or did not fit.
    arith_uint256& SetCompact(uint32_t compact, bool* negative = nullptr, bool* overflow = nullptr);

    /// Encodes the compact form, dropping the low bytes that the mantissa cannot hold.
    uint32_t GetCompact(bool negative = false) const;

    friend arith_uint256 UintToArith256(const uint256& blob);
    friend uint256 ArithToUint256(const arith_uint256& number);
};

/// Byte 0 of the blob is the least significant byte of the number.
arith_uint256 UintToArith256(const uint256& blob);
uint256 ArithToUint256(const arith_uint256& number);
