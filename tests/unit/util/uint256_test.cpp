/*
 * Checks 256-bit values as byte blobs and as numbers, and the conversions between the two. Shifts
 * are compared with a bitset as the reference, division with its own remainder, and the compact
 * form with worked encodings.
 */
#include "util/arith_uint256.h"
#include "util/uint256.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <random>
#include <tuple>

namespace {

arith_uint256 Number(std::string_view hex)
{
    return UintToArith256(uint256::FromUserHex(hex).value());
}

// Bit i is bit i % 8 of byte i / 8, as the blob stores its lowest byte first: bit 9 is the
// second-lowest bit of byte 1.
std::bitset<256> BitsOf(const arith_uint256& number)
{
    const uint256 blob{ArithToUint256(number)};
    std::bitset<256> bits;
    for (size_t i{0}; i < bits.size(); ++i) {
        bits[i] = blob.data()[i / 8] >> i % 8 & 1;
    }
    return bits;
}

TEST(Uint256, TextRunsOppositeToStorageOrder)
{
    constexpr uint256 HIGH{"ff000000000000000000000000000000000000000000000000000000000a0b00"};
    EXPECT_EQ(HIGH.data()[31], 0xff);
    EXPECT_EQ(HIGH.GetUint64(0), 0x0a0b00U);
    EXPECT_EQ(uint256::FromHex(HIGH.GetHex()), HIGH);
    EXPECT_EQ(UintToArith256(HIGH).GetHex(), HIGH.GetHex());
    EXPECT_EQ(uint160{1}.GetHex(), std::string(38, '0') + "01");
    // Blobs compare from storage byte 0, here 0x00 against 0x01, so the larger number counts as
    // the smaller blob.
    EXPECT_EQ(HIGH.Compare(uint256::ONE), -1);
    EXPECT_GT(UintToArith256(HIGH), UintToArith256(uint256::ONE));
}

TEST(Uint256, OnlyUserHexMayBeShort)
{
    EXPECT_EQ(uint256::FromUserHex("0x1"), uint256::ONE);
    EXPECT_EQ(uint256::FromUserHex(""), uint256::ZERO);
    EXPECT_FALSE(uint256::FromUserHex(std::string(65, '0')));
    EXPECT_FALSE(uint256::FromUserHex(" 1"));
    EXPECT_FALSE(uint256::FromHex("01"));
}

TEST(ArithUint256, WrapsAround)
{
    const arith_uint256 max{Number(std::string(64, 'f'))};
    EXPECT_EQ(max + 1, 0);
    EXPECT_EQ(--arith_uint256{}, max);
    // Modulo 2^256 the maximum is -1, so its square is 1 and its product with a word is that word
    // negated.
    EXPECT_EQ(max * max, 1);
    EXPECT_EQ(arith_uint256{max}.MultiplyWord(0xffffffff), -arith_uint256{0xffffffff});
    EXPECT_EQ(arith_uint256{UINT64_MAX} * UINT64_MAX, Number("fffffffffffffffe0000000000000001"));
    EXPECT_EQ(max.getdouble(), std::ldexp(1.0, 256));
    EXPECT_EQ(max.bits(), 256U);
    EXPECT_FALSE((arith_uint256{1} << 64).EqualTo(0));
}

TEST(ArithUint256, ShiftsLikeABitset)
{
    const arith_uint256 number{Number("f1e2d3c4b5a697887766554433221100ffeeddccbbaa99880123456789abcdef")};
    for (unsigned shift{0}; shift < 300; ++shift) {
        ASSERT_EQ(BitsOf(number << shift), BitsOf(number) << shift);
        ASSERT_EQ(BitsOf(number >> shift), BitsOf(number) >> shift);
    }
}

TEST(ArithUint256, DivisionLeavesLessThanTheDivisor)
{
    std::mt19937_64 random{1};
    const auto draw = [&] {
        arith_uint256 number;
        for (int word{0}; word < 4; ++word) {
            number = number << 64 | random();
        }
        // The random shift varies the length, and the low bit keeps a divisor from being zero.
        return number >> random() % 256 | 1;
    };
    for (int round{0}; round < 500; ++round) {
        const arith_uint256 dividend{draw()};
        const arith_uint256 divisor{draw()};
        ASSERT_LT(dividend - dividend / divisor * divisor, divisor);
    }
    EXPECT_EQ((base_uint<6144>{6} << 6000) / (base_uint<6144>{3} << 5999), 4);

    arith_uint256 number{7};
    // The divisor is the number itself, so its value must be taken before the number is
    // overwritten.
    const arith_uint256& same{number};
    EXPECT_EQ(number /= same, 1);
    EXPECT_THROW(number /= 0, uint_error);
    EXPECT_EQ(number, 0);
}

TEST(ArithUint256, CompactFormKeepsThreeBytesAndASign)
{
    // The top byte is a length in bytes, bit 23 the sign, and the low 23 bits the leading digits.
    // 0x04a11111 has length 4, the sign and 0x211111, which moves up one byte to 0x21111100.
    // 0x21010000 would put 0x010000 at bit 240, which reaches 2^256 and overflows; zero digits
    // don't, whatever the length.
    const std::tuple<uint32_t, arith_uint256, bool, bool> decoded[]{
        {0x01345678, 0x34, false, false},
        {0x01805678, 0, false, false},
        {0x04a11111, 0x21111100, true, false},
        {0x22000001, arith_uint256{1} << 248, false, false},
        {0x2100ffff, arith_uint256{0xffff} << 240, false, false},
        {0x21010000, 0, false, true},
        {0x22000100, 0, false, true},
        {0x23000001, 0, false, true},
        {0xff800000, 0, false, false},
    };
    for (const auto& [compact, magnitude, is_negative, overflows] : decoded) {
        bool negative{};
        bool overflow{};
        EXPECT_EQ(arith_uint256{}.SetCompact(compact, &negative, &overflow), magnitude) << compact;
        EXPECT_EQ(std::pair(negative, overflow), std::pair(is_negative, overflows)) << compact;
    }
    // Digits of 0x800000 would set the sign bit, so the length grows by one and they become
    // 0x008000.
    EXPECT_EQ(arith_uint256{0x80}.GetCompact(), 0x02008000U);
    EXPECT_EQ(arith_uint256{0x12345678}.GetCompact(/*negative=*/true), 0x04923456U);
    EXPECT_EQ(arith_uint256{}.GetCompact(/*negative=*/true), 0U);
    EXPECT_EQ(Number(std::string(56, 'f')).GetCompact(), 0x1d00ffffU);
}

} // namespace
