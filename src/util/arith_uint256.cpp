/*
 * Does wrapping arithmetic on numbers held as 32-bit limbs, least significant first. Most
 * operations pass once over the limbs with a 64-bit accumulator whose upper half carries into the
 * next limb, and the carry out of the last limb is dropped. Multiplication, division and shifts
 * build their result apart from the operands they still have to read. The rest converts numbers to
 * and from the compact form and byte blobs.
 */
#include "util/arith_uint256.h"

#include "crypto/endian.h"
#include "util/encodings.h"
#include "util/overflow.h"
#include "util/uint256.h"

#include <bit>
#include <utility>

namespace {

constexpr unsigned LIMB_BITS{32};
constexpr size_t LIMB_BYTES{4};

constexpr uint32_t COMPACT_MANTISSA{0x007fffff};
constexpr uint32_t COMPACT_SIGN{0x00800000};
constexpr unsigned COMPACT_MANTISSA_BYTES{3};
constexpr unsigned COMPACT_LENGTH_SHIFT{24};

} // namespace

template <unsigned BITS>
base_uint<BITS>& base_uint<BITS>::operator&=(const base_uint& other)
{
    for (size_t i{0}; i < LIMBS; ++i) {
        m_limbs[i] &= other.m_limbs[i];
    }
    return *this;
}

template <unsigned BITS>
base_uint<BITS>& base_uint<BITS>::operator|=(const base_uint& other)
{
    for (size_t i{0}; i < LIMBS; ++i) {
        m_limbs[i] |= other.m_limbs[i];
    }
    return *this;
}

template <unsigned BITS>
base_uint<BITS>& base_uint<BITS>::operator^=(const base_uint& other)
{
    for (size_t i{0}; i < LIMBS; ++i) {
        m_limbs[i] ^= other.m_limbs[i];
    }
    return *this;
}

template <unsigned BITS>
base_uint<BITS>& base_uint<BITS>::operator+=(const base_uint& other)
{
    uint64_t sum{0};
    for (size_t i{0}; i < LIMBS; ++i) {
        // At most 1 + 2 * (2^32 - 1), so the carry is 0 or 1. Both limbs are read before the
        // write, which makes `a += a` work.
        sum = (sum >> LIMB_BITS) + m_limbs[i] + other.m_limbs[i];
        m_limbs[i] = static_cast<uint32_t>(sum);
    }
    return *this;
}

// Long multiplication, one row for each limb of this number. Columns at or beyond `LIMBS` are
// skipped, as they would wrap away.
template <unsigned BITS>
base_uint<BITS>& base_uint<BITS>::operator*=(const base_uint& other)
{
    base_uint product;
    for (size_t row{0}; row < LIMBS; ++row) {
        uint64_t sum{0};
        for (size_t i{0}; row + i < LIMBS; ++i) {
            // Cannot overflow: (2^32 - 1)^2 plus a carry and a limb of at most 2^32 - 1 each is
            // exactly 2^64 - 1.
            sum = (sum >> LIMB_BITS) + product.m_limbs[row + i] + uint64_t{m_limbs[row]} * other.m_limbs[i];
            product.m_limbs[row + i] = static_cast<uint32_t>(sum);
        }
    }
    return *this = product;
}

template <unsigned BITS>
base_uint<BITS>& base_uint<BITS>::MultiplyWord(uint32_t word)
{
    uint64_t sum{0};
    for (uint32_t& limb : m_limbs) {
        sum = (sum >> LIMB_BITS) + uint64_t{limb} * word;
        limb = static_cast<uint32_t>(sum);
    }
    return *this;
}

// Binary long division. For 100 / 7 the step starts at 7 << 4 = 112, which does not fit; 56, 28
// and 14 do, leaving 2, and 7 does not, so bits 3, 2 and 1 give 14.
template <unsigned BITS>
base_uint<BITS>& base_uint<BITS>::operator/=(const base_uint& divisor)
{
    // Copied first, because the divisor may be this very object.
    base_uint step{divisor};
    // Zeroes this value before the checks, so a zero divisor and a divisor larger than the
    // dividend both leave zero.
    base_uint remainder{std::exchange(*this, 0)};
    if (step == 0) throw uint_error{"Division by zero"};
    if (step > remainder) return *this;

    // The step is not larger than the remainder, so this cannot go below zero, and aligning the
    // top bits pushes none out.
    const unsigned shift{remainder.bits() - step.bits()};
    step <<= shift;
    for (unsigned bit{shift + 1}; bit-- > 0; step >>= 1) {
        if (remainder < step) continue;
        remainder -= step;
        m_limbs[bit / LIMB_BITS] |= uint32_t{1} << bit % LIMB_BITS;
    }
    return *this;
}

template <unsigned BITS>
base_uint<BITS>& base_uint<BITS>::operator<<=(unsigned shift)
{
    const size_t whole_limbs{shift / LIMB_BITS};
    base_uint shifted;
    uint64_t window{0};
    for (size_t i{whole_limbs}; i < LIMBS; ++i) {
        // The lower half takes the bits that the limb below pushed out. A shift by 36 moves limb 0
        // into limb 1, four bits up, and its top four bits into limb 2.
        window = window >> LIMB_BITS | uint64_t{m_limbs[i - whole_limbs]} << shift % LIMB_BITS;
        shifted.m_limbs[i] = static_cast<uint32_t>(window);
    }
    return *this = shifted;
}

template <unsigned BITS>
base_uint<BITS>& base_uint<BITS>::operator>>=(unsigned shift)
{
    const size_t whole_limbs{shift / LIMB_BITS};
    base_uint shifted;
    uint64_t window{0};
    // Runs from the top, so that the upper half of the window holds the limb above, whose low bits
    // move down. With `shift` at `BITS` or more the loop does not run and zero remains.
    for (size_t i{LIMBS}; i-- > whole_limbs;) {
        window = window << LIMB_BITS | m_limbs[i];
        shifted.m_limbs[i - whole_limbs] = static_cast<uint32_t>(window >> shift % LIMB_BITS);
    }
    return *this = shifted;
}

template <unsigned BITS>
base_uint<BITS> base_uint<BITS>::operator++(int)
{
    return std::exchange(*this, *this + 1);
}

template <unsigned BITS>
base_uint<BITS> base_uint<BITS>::operator--(int)
{
    return std::exchange(*this, *this - 1);
}

template <unsigned BITS>
base_uint<BITS> base_uint<BITS>::operator~() const
{
    base_uint inverted{*this};
    for (uint32_t& limb : inverted.m_limbs) {
        limb = ~limb;
    }
    return inverted;
}

template <unsigned BITS>
unsigned base_uint<BITS>::bits() const
{
    for (unsigned i{LIMBS}; i-- > 0;) {
        if (m_limbs[i] != 0) return i * LIMB_BITS + std::bit_width(m_limbs[i]);
    }
    return 0;
}

template <unsigned BITS>
double base_uint<BITS>::getdouble() const
{
    double sum{0};
    double factor{1};
    for (const uint32_t limb : m_limbs) {
        sum += factor * limb;
        // Each limb weighs 2^32 times the one before.
        factor *= 4294967296.0;
    }
    return sum;
}

template <unsigned BITS>
std::string base_uint<BITS>::GetHex() const
{
    std::array<unsigned char, size()> bytes;
    for (size_t i{0}; i < LIMBS; ++i) {
        WriteBE32(bytes.data() + i * LIMB_BYTES, m_limbs[LIMBS - 1 - i]);
    }
    return HexStr(bytes);
}

// The member definitions are in this file alone, so a further width needs a line here and an
// `extern template` in the header.
template class base_uint<256>;
template class base_uint<6144>;

arith_uint256& arith_uint256::SetCompact(uint32_t compact, bool* negative, bool* overflow)
{
    const unsigned length{compact >> COMPACT_LENGTH_SHIFT};
    uint32_t mantissa{compact & COMPACT_MANTISSA};
    unsigned shift{0};
    if (length <= COMPACT_MANTISSA_BYTES) {
        // With a length under 3 only the leading mantissa bytes count: 0x01123456 decodes to 0x12.
        mantissa >>= 8 * (COMPACT_MANTISSA_BYTES - length);
    } else {
        shift = 8 * (length - COMPACT_MANTISSA_BYTES);
    }
    // Tested after the shift, so a mantissa that became zero is not negative.
    if (negative) *negative = mantissa != 0 && (compact & COMPACT_SIGN) != 0;
    // Counts the bits actually used, so length 33 still fits when the mantissa is at most 0xffff:
    // 240 + 16 = 256.
    if (overflow) *overflow = mantissa != 0 && shift + std::bit_width(mantissa) > 8 * size();
    return *this = arith_uint256{mantissa} << shift;
}

uint32_t arith_uint256::GetCompact(bool negative) const
{
    unsigned length{CeilDiv(bits(), 8U)};
    // Places the top three bytes of the number in the mantissa: 0x12345678 has length 4 and gives
    // 0x123456.
    auto mantissa{static_cast<uint32_t>(length <= COMPACT_MANTISSA_BYTES
                                            ? GetLow64() << 8 * (COMPACT_MANTISSA_BYTES - length)
                                            : (*this >> 8 * (length - COMPACT_MANTISSA_BYTES)).GetLow64())};
    // The top bit of the three bytes would read as the sign, so such a mantissa gives up its last byte.
    if (mantissa & COMPACT_SIGN) {
        // For 0x80 the mantissa 0x800000 becomes 0x008000 and the length 2, hence 0x02008000.
        mantissa >>= 8;
        ++length;
    }
    return length << COMPACT_LENGTH_SHIFT | (negative && mantissa != 0 ? COMPACT_SIGN : 0) | mantissa;
}

arith_uint256 UintToArith256(const uint256& blob)
{
    arith_uint256 number;
    for (size_t i{0}; i < arith_uint256::LIMBS; ++i) {
        // Reading explicitly as little-endian gives the same number on every host.
        number.m_limbs[i] = ReadLE32(blob.data() + i * LIMB_BYTES);
    }
    return number;
}

uint256 ArithToUint256(const arith_uint256& number)
{
    uint256 blob;
    for (size_t i{0}; i < arith_uint256::LIMBS; ++i) {
        WriteLE32(blob.data() + i * LIMB_BYTES, number.m_limbs[i]);
    }
    return blob;
}
