/*
 * Builds address-to-AS maps bit by bit and tests how they are checked, decoded, loaded and hashed.
 * Small helpers write instructions as texts of 0s and 1s, which are joined into programs, and
 * `Pack` turns a program into the bytes that the checker and interpreter read. Address bits are
 * consumed from the top of the first byte downward, while the map fills each byte from its lowest
 * bit. One constant sample map serves several tests, so the damage test alters a copy.
 */
#include "util/asmap.h"

#include "unit/support/log_capture.h"
#include "unit/support/temp_directory.h"
#include "util/fs_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using Bytes = std::vector<std::byte>;

Bytes ToBytes(std::initializer_list<int> values)
{
    Bytes bytes;
    for (const int value : values)
        bytes.push_back(std::byte(value));
    return bytes;
}

/// Packs a text of 0s and 1s into a map.
Bytes Pack(const std::string& bits)
{
    // The size rounds up and the spare bits stay 0 as padding: 17 bits make 3 bytes with 7 bits of
    // padding.
    Bytes map((bits.size() + 7) / 8);
    for (size_t i{0}; i < bits.size(); ++i)
        map[i / 8] |= std::byte((bits[i] == '1') << (i % 8));
    return map;
}

std::string Binary(size_t value, int width)
{
    std::string bits;
    while (width-- > 0)
        bits += (value >> width) & 1 ? '1' : '0';
    return bits;
}

// Instructions with small operands: AS numbers up to 32768, and jumps over 17 to 112 bits.
std::string Return(size_t as)
{
    // The operand is the number less one, so AS 1 becomes 17 zero bits and AS 0 cannot be written.
    return "00" + Binary(as - 1, 15);
}
std::string Default(size_t as)
{
    return "1110" + Binary(as - 1, 15);
}
std::string Jump(size_t bits)
{
    // Lengths 17 to 48 take a 5-bit operand and 49 to 112 a 6-bit one; `Jump(49)` is "1010000000".
    return bits < 49 ? "100" + Binary(bits - 17, 5) : "1010" + Binary(bits - 49, 6);
}
std::string Match(const std::string& bits)
{
    // The ones give the pattern's length, and a 0 ends them except at 8 bits, the longest pattern:
    // "01" becomes "1101001".
    return "110" + std::string(bits.size() - 1, '1') + (bits.size() < 8 ? "0" : "") + bits;
}
std::string Branch(const std::string& on_zero, const std::string& on_one)
{
    // A 0 address bit runs on into `on_zero`; a 1 skips its whole length, so `on_zero` must be 17
    // to 112 bits long.
    return Jump(on_zero.size()) + on_zero + on_one;
}

uint32_t LookUp(const Bytes& map, int first_byte, int second_byte = 0)
{
    const std::array<std::byte, 16> address{std::byte(first_byte), std::byte(second_byte)};
    return InterpretAsmap(map, address);
}

const Bytes SAMPLE_MAP{Pack(Branch(Branch(Return(1), Match("01") + Return(2)),
                                   Default(3) + Match("00000001") + Match("1") + Branch(Return(4), Return(5))))};

TEST(Asmap, AnswersLookUps)
{
    const Bytes jump{ToBytes({0x01, 0x00, 0x00, 0x00, 0x00, 0x02})};
    // Decodes as default AS 5, match 00001010, return AS 3, so a first byte of 10 gives 3 and 11
    // falls back to 5.
    const Bytes match{ToBytes({0x07, 0x00, 0xd9, 0x1f, 0x0a, 0x00, 0x10})};
    for (const Bytes& map : {jump, match, SAMPLE_MAP})
        ASSERT_TRUE(CheckStandardAsmap(map));

    EXPECT_EQ(LookUp(jump, 0x7f), 1U);
    EXPECT_EQ(LookUp(jump, 0x80), 2U);
    EXPECT_EQ(LookUp(match, 10), 3U);
    EXPECT_EQ(LookUp(match, 11), 5U);

    EXPECT_EQ(LookUp(SAMPLE_MAP, 0b0011'1111), 1U);
    EXPECT_EQ(LookUp(SAMPLE_MAP, 0b0101'0000), 2U);
    // After the bits 01 the address continues with 10, which misses the pattern 01, and no default
    // was set on this path.
    EXPECT_EQ(LookUp(SAMPLE_MAP, 0b0110'0000), 0U);
    EXPECT_EQ(LookUp(SAMPLE_MAP, 0b1000'0000, 0b1000'0000), 3U);
    EXPECT_EQ(LookUp(SAMPLE_MAP, 0b1000'0000, 0b1100'0000), 4U);
    EXPECT_EQ(LookUp(SAMPLE_MAP, 0b1000'0000, 0b1110'0000), 5U);
}

TEST(Asmap, MalformedMapsAreRefused)
{
    // `Jump(17)` passes the 5-bit match and lands 12 bits into `Return(1)`. Of the crossing jumps,
    // the first lands at bit 33, but the second, inside its zero branch, lands at bit 50.
    const std::pair<const char*, std::string> cases[]{
        {"empty", ""},
        {"cut short", Return(1).substr(0, 16)},
        {"a byte of padding", Return(1) + "00000000"},
        {"set padding bit", Return(1) + "1"},
        {"unused default", Default(1) + Return(2)},
        {"two defaults", Default(1) + Default(2) + Match("1") + Return(3)},
        {"two short matches", Match("1") + Match("0") + Return(1)},
        {"jump past the end", Jump(100) + Return(1) + Return(2)},
        {"unreachable bits", Jump(18) + Return(1) + "0" + Return(2)},
        {"jump into an instruction", Jump(17) + Match("1") + Return(1) + Return(2)},
        {"crossing jumps", Jump(25) + Jump(34) + Return(1) + Return(2) + Return(3)},
    };
    for (const auto& [fault, bits] : cases)
        EXPECT_FALSE(SanityCheckAsmap(Pack(bits), 128)) << fault;

    // The deepest path of the sample takes 11 address bits.
    EXPECT_TRUE(SanityCheckAsmap(SAMPLE_MAP, 11));
    EXPECT_FALSE(SanityCheckAsmap(SAMPLE_MAP, 10));
}

TEST(Asmap, DamageThatPassesTheCheckCannotStopTheInterpreter)
{
    // The fixed seed makes every run damage the same bits.
    std::mt19937 random{1};
    int accepted{0};
    for (int round{0}; round < 5000; ++round) {
        Bytes map{SAMPLE_MAP};
        for (int flip{0}; flip < 3; ++flip)
            map[random() % map.size()] ^= std::byte(1 << random() % 8);
        // The check assumes 16 address bits, the length of the two-byte queries below.
        if (!SanityCheckAsmap(map, 16)) continue;
        ++accepted;
        for (int query{0}; query < 32; ++query)
            InterpretAsmap(map, std::array{std::byte(random()), std::byte(random())});
    }
    // Without an accepted map the interpreter would never have run and the test would prove
    // nothing.
    EXPECT_GT(accepted, 0);
}

TEST(Asmap, NumbersAreDecodedByClass)
{
    constexpr std::array<uint8_t, 2> WIDTHS{1, 2};
    // With widths 1 and 2, "01" is 1. In "110" the second class starts at 2 and adds binary 10,
    // giving 4. "00" yields the minimum, and the last 0 lacks its operand.
    const Bytes stream{Pack("01"
                            "110"
                            "000")};
    uint64_t position{0};
    EXPECT_EQ(DecodeAsmapInteger(position, stream, 0, WIDTHS), 1U);
    EXPECT_EQ(DecodeAsmapInteger(position, stream, 0, WIDTHS), 4U);
    EXPECT_EQ(DecodeAsmapInteger(position, stream, 17, WIDTHS), 17U);
    EXPECT_EQ(DecodeAsmapInteger(position, stream, 0, WIDTHS), ASMAP_INVALID);
    EXPECT_EQ(position, 8U);
}

TEST(Asmap, FilesAreCheckedWhenLoaded)
{
    const TempDirectory directory;
    const LogCapture log;
    // Three zero bytes are `Return(1)` with 7 bits of padding; a fourth byte makes the padding 15
    // bits, which is refused.
    ASSERT_TRUE(WriteBinaryFileContents(directory / "good", std::string(3, '\0')));
    ASSERT_TRUE(WriteBinaryFileContents(directory / "damaged", std::string(4, '\0')));

    EXPECT_EQ(DecodeAsmap(directory / "good"), Bytes(3));
    for (const char* name : {"damaged", "missing", "."})
        EXPECT_TRUE(DecodeAsmap(directory / name).empty()) << name;
    EXPECT_THAT(log.Text(),
                testing::HasSubstr("Sanity check of asmap file " + QuotePath(directory / "damaged") + " failed"));
    EXPECT_THAT(log.Text(), testing::HasSubstr("Failed to open asmap file from disk"));
}

TEST(Asmap, VersionIsASingleSha256)
{
    EXPECT_EQ(AsmapVersionHash({}), uint256{});
    // The digest of "abc" in FIPS 180-4, shown in reverse.
    EXPECT_EQ(AsmapVersionHash(ToBytes({'a', 'b', 'c'})).ToString(),
              "ad1500f261ff10b49c7a1796a36103b02322ae5dde404141eacf018fbf1678ba");
}

} // namespace
