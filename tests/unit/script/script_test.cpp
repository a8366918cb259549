/*
 * Checks `CScript` and `CScriptNum` byte by byte, with hex as the expected form. Values are
 * pushed, compared with their encoding and read back, and truncated or padded bytes must be
 * refused. The rest feeds hand-written scripts to the pattern, push-only, signature-operation and
 * opcode queries. `Filler` supplies payload whose content does not matter.
 */
#include "script/script.h"

#include "unit/support/hex_script.h"
#include "util/encodings.h"

#include <gtest/gtest.h>

namespace {
using Bytes = std::vector<unsigned char>;

std::string Filler(size_t bytes)
{
    return std::string(2 * bytes, 'a');
}

TEST(Script, PushesDataWithTheShortestPrefixAndReadsItBack)
{
    // The sizes sit on both sides of each prefix change: a bare length up to 75, then
    // OP_PUSHDATA1, 2 and 4 with lengths of one, two and four bytes, low byte first, so 256 is
    // written 4d 00 01.
    for (const auto& [size, prefix] : std::vector<std::pair<size_t, std::string>>{{0, "00"},
                                                                                  {75, "4b"},
                                                                                  {76, "4c4c"},
                                                                                  {255, "4cff"},
                                                                                  {256, "4d0001"},
                                                                                  {65'535, "4dffff"},
                                                                                  {65'536, "4e00000100"}}) {
        const CScript script{CScript{} << Bytes(size, 0xaa)};
        EXPECT_TRUE(HexStr(script) == prefix + Filler(size)) << size;

        auto pc{script.begin()};
        OpcodeType opcode;
        Bytes data;
        ASSERT_TRUE(script.GetOp(pc, opcode, data));
        EXPECT_EQ(data.size(), size);
        EXPECT_TRUE(CheckMinimalPush(data, opcode));
    }
    // Empty data, 16 and -1 each have an opcode of their own that must be used. A single zero byte
    // has none, since OP_0 pushes an empty element.
    EXPECT_FALSE(CheckMinimalPush(Bytes{}, OP_PUSHDATA1));
    EXPECT_FALSE(CheckMinimalPush(Bytes{0x10}, OpcodeType{1}));
    EXPECT_FALSE(CheckMinimalPush(Bytes{0x81}, OpcodeType{1}));
    EXPECT_TRUE(CheckMinimalPush(Bytes{0x00}, OpcodeType{1}));
    EXPECT_FALSE(CheckMinimalPush(Bytes(76), OP_PUSHDATA2));
    EXPECT_THROW(CScript{} << OpcodeType{256}, std::runtime_error);
}

TEST(Script, PushesNumbersInTheirShortestForm)
{
    // The top bit of the last byte is the sign, so 128 needs a second byte (80 00) and -128
    // becomes 80 80.
    EXPECT_EQ(HexStr(CScript{} << 0 << -1 << 16 << 17 << -2 << 128 << -128), "004f6001110182028000028080");
    EXPECT_EQ(HexStr(CScriptNum::Encode(INT64_MIN)), "000000000000008080");
}

TEST(ScriptNum, RefusesLongAndPaddedOperands)
{
    for (const int64_t value : {0, 1, -1, 127, 128, -255, 256, 32'768, INT32_MAX, -INT32_MAX}) {
        EXPECT_EQ(CScriptNum(CScriptNum::Encode(value), true).GetInt64(), value);
    }
    for (const char* padded : {"00", "80", "0100", "7f80"})
        EXPECT_THROW(CScriptNum(ParseHex(padded), true), scriptnum_error);
    EXPECT_EQ(CScriptNum(ParseHex("7f80"), false).GetInt64(), -127);
    // Operands have at most four bytes unless the caller allows more. This one is -2^32, which
    // fits in five and is clamped to the least int by `getint`.
    EXPECT_THROW(CScriptNum(ParseHex("0000000081"), true), scriptnum_error);
    EXPECT_EQ(CScriptNum(ParseHex("0000000081"), true, 5).getint(), INT32_MIN);
}

TEST(Script, ATruncatedPushConsumesOnlyItsWholePrefix)
{
    // The position moves past the opcode and past a length field that is whole: 4d01 lacks half of
    // its length, so just the opcode is consumed. The last case claims 4,294,967,295 bytes, which
    // the bounds check must survive.
    for (const auto& [hex, consumed] : std::vector<std::pair<std::string, int>>{
             {"", 0}, {"4c", 1}, {"4d01", 1}, {"02aa", 1}, {"4c02aa", 2}, {"4effffffffaa", 5}}) {
        const CScript script{ScriptFromHex(hex)};
        auto pc{script.begin()};
        OpcodeType opcode;
        Bytes data{1};
        EXPECT_FALSE(script.GetOp(pc, opcode, data));
        EXPECT_EQ(pc - script.begin(), consumed) << hex;
        EXPECT_EQ(opcode, OP_INVALIDOPCODE);
        EXPECT_TRUE(data.empty());
    }
}

TEST(Script, RecognisesTheFixedOutputPatterns)
{
    EXPECT_TRUE(ScriptFromHex("a914" + Filler(20) + "87").IsPayToScriptHash());
    EXPECT_FALSE(ScriptFromHex("a914" + Filler(20) + "8787").IsPayToScriptHash());
    EXPECT_TRUE(ScriptFromHex("0020" + Filler(32)).IsPayToWitnessScriptHash());
    EXPECT_TRUE(ScriptFromHex("5120" + Filler(32)).IsPayToTaproot());
    EXPECT_TRUE(ScriptFromHex("51024e73").IsPayToAnchor());
    EXPECT_FALSE(ScriptFromHex("51024e74").IsPayToAnchor());

    int version{-1};
    Bytes program;
    // A program of one byte, a version that is no number from 0 to 16, a length that disagrees
    // with the size, and 41 bytes where 40 is the most.
    for (const std::string& hex : std::vector<std::string>{"0001aa", "4f02aabb", "0003aabb", "0029" + Filler(41)}) {
        EXPECT_FALSE(ScriptFromHex(hex).IsWitnessProgram(version, program)) << hex;
    }
    EXPECT_TRUE(ScriptFromHex("6028" + Filler(40)).IsWitnessProgram(version, program));
    EXPECT_EQ(version, 16);
    EXPECT_EQ(HexStr(program), Filler(40));
}

TEST(Script, JudgesPushOnlyAndValidOperations)
{
    EXPECT_TRUE(ScriptFromHex("004f5060").IsPushOnly());
    EXPECT_FALSE(ScriptFromHex("61").IsPushOnly());
    EXPECT_FALSE(ScriptFromHex("02aa").IsPushOnly());
    EXPECT_TRUE((CScript{} << OP_NOP10 << Bytes(520)).HasValidOps());
    EXPECT_FALSE((CScript{} << Bytes(521)).HasValidOps());
    EXPECT_FALSE((CScript{} << OP_CHECKSIGADD).HasValidOps());
}

TEST(Script, CountsSignatureOperations)
{
    const CScript multisig{CScript{} << OP_2 << Bytes(33) << Bytes(33) << Bytes(33) << OP_3 << OP_CHECKMULTISIG};
    // Read accurately, the number before the opcode gives 3 keys; otherwise, or if no number from
    // 1 to 16 stands there, the count is 20.
    EXPECT_EQ(multisig.GetSigOpCount(true), 3U);
    EXPECT_EQ(multisig.GetSigOpCount(false), 20U);
    EXPECT_EQ(ScriptFromHex("00af").GetSigOpCount(true), 20U);
    EXPECT_EQ(ScriptFromHex("acadba05ac").GetSigOpCount(true), 2U);

    const CScript script_hash{ScriptFromHex("a914" + Filler(20) + "87")};
    // The script counted is the last push of the input; an opcode that is no push, or a last push
    // of OP_1, leaves nothing to count.
    EXPECT_EQ(script_hash.GetSigOpCount(CScript{} << OP_0 << ToByteVector(multisig)), 3U);
    EXPECT_EQ(script_hash.GetSigOpCount(CScript{} << OP_NOP << ToByteVector(multisig)), 0U);
    EXPECT_EQ(script_hash.GetSigOpCount(CScript{} << ToByteVector(multisig) << OP_1), 0U);
}

TEST(Opcodes, HaveTheirNamesAndSuccessSet)
{
    std::string names;
    for (const int value : {0, 5, 0x4f, 0x60, 0x87, 0xb1, 0xba, 0xbb, 0xff})
        names += GetOpName(OpcodeType{value}) + " ";
    EXPECT_EQ(names, "0 OP_UNKNOWN -1 16 OP_EQUAL OP_CHECKLOCKTIMEVERIFY OP_CHECKSIGADD OP_UNKNOWN OP_INVALIDOPCODE ");

    const std::set<int> scattered{80,  98,  126, 127, 128, 129, 131, 132, 133, 134,
                                  137, 138, 141, 142, 149, 150, 151, 152, 153};
    for (int value{0}; value < 256; ++value) {
        EXPECT_EQ(IsOpSuccess(OpcodeType{value}), scattered.contains(value) || (value >= 187 && value <= 254)) << value;
    }
}
} // namespace
