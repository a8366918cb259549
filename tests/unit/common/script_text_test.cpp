/*
 * Checks the two text forms of a script, the parser that reads one of them back, and the names of
 * signature hash types. The assembly form is for reading and loses how data was pushed; the
 * formatted form keeps each byte, which the round trip over random scripts relies on.
 */
#include "common/script_text.h"
#include "unit/support/hex_script.h"
#include "util/random.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptText, ShowsScriptsInBothForms)
{
    // The bytes 01 05 and 4c 01 05 both push a 5: the assembly shows the same number twice, the
    // formatted text keeps the different push opcodes. In the last case 4c announces five bytes
    // but two follow, so the assembly ends in an error and the formatted text gives the rest raw.
    const struct {
        const char *hex, *assembly, *formatted;
    } cases[]{
        {"", "", ""},
        {"004f5160", "0 -1 1 16", "0 -1 1 16"},
        {"76a905010203040588ac", "OP_DUP OP_HASH160 0102030405 OP_EQUALVERIFY OP_CHECKSIG",
         "DUP HASH160 0x05 0x0102030405 EQUALVERIFY CHECKSIG"},
        {"01054c01054c00", "5 5 0", "0x01 0x05 0x4c01 0x05 0x4c00"},
        {"04ffffffff", "-2147483647", "0x04 0xffffffff"},
        {"50bafe", "OP_RESERVED OP_CHECKSIGADD OP_UNKNOWN", "0x50 0xba 0xfe"},
        {"514c050102", "1 [error]", "1 0x4c050102"},
    };
    for (const auto& [hex, assembly, formatted] : cases) {
        EXPECT_EQ(ScriptToAsmStr(ScriptFromHex(hex)), assembly);
        EXPECT_EQ(FormatScript(ScriptFromHex(hex)), formatted);
    }
}

TEST(ScriptText, NamesTheHashTypeOnlyOfSignaturesThatCouldBeChecked)
{
    // Eight bytes of DER and one of hash type make up the push of nine. 0x83 is SINGLE (3) with
    // ANYONECANPAY (0x80), while 4 is no defined type and stays hex. A script starting with
    // OP_RETURN can never be spent, so nothing in it is decoded.
    const std::string der{"3006020101020101"};
    EXPECT_EQ(ScriptToAsmStr(ScriptFromHex("09" + der + "83"), true), der + "[SINGLE|ANYONECANPAY]");
    EXPECT_EQ(ScriptToAsmStr(ScriptFromHex("09" + der + "83"), false), der + "83");
    EXPECT_EQ(ScriptToAsmStr(ScriptFromHex("09" + der + "04"), true), der + "04");
    EXPECT_EQ(ScriptToAsmStr(ScriptFromHex("6a09" + der + "01"), true), "OP_RETURN " + der + "01");
}

TEST(ScriptText, ParsesNumbersHexStringsAndNames)
{
    // Numbers use the shortest push with the sign in the top bit: -17 becomes 0x91, and 128 needs
    // a second byte because 0x80 alone would read as a negative zero.
    const std::pair<const char*, const char*> cases[]{
        {"1  2\tADD\n3 EQUAL", "5152935387"}, {"OP_1ADD 1ADD RESERVED", "8b8b50"},
        {"0x51 'abc' ''", "510361626300"},    {"17 -17 128 007 -0", "011101910280005700"},
        {"-4294967295", "05ffffffff80"},
    };
    for (const auto& [text, hex] : cases) {
        EXPECT_EQ(HexStr(ParseScriptString(text)), hex);
    }
    // The magnitude may reach 4294967295 and no further. Small numbers have to be written as
    // digits, not as opcode names, and a carriage return does not separate words.
    for (const char* text : {"4294967296", "-4294967296", "99999999999999999999", "-", "'", "0x", "0x1", "OP_0", "OP_1",
                             "TRUE", "OP_CHECKSIGADD", "dup", "DUP\r"}) {
        EXPECT_THROW(ParseScriptString(text), std::runtime_error) << text;
    }
}

TEST(ScriptText, TheFormattedTextOfAnyBytesParsesBackToThem)
{
    // The fixed seed makes a failure repeatable. Random bytes also yield pushes that are cut
    // short, which must survive as well.
    FastRandomContext rng{/*deterministic=*/true};
    for (int round{0}; round < 2000; ++round) {
        CScript script;
        script.resize(rng.UniformBelow(100U));
        rng.FillBytes(AsWritableBytes(script));
        ASSERT_EQ(HexStr(ParseScriptString(FormatScript(script))), HexStr(script));
    }
}

TEST(ScriptText, TheDefaultHashTypeIsParsedButNotNamed)
{
    EXPECT_EQ(*ParseSighashString("DEFAULT"), 0);
    EXPECT_EQ(*ParseSighashString("ALL|ANYONECANPAY"), 129);
    EXPECT_EQ(ParseSighashString("all").error().untranslated, "'all' is not a valid sighash parameter.");
    // 257 and -1 are out of byte range; cut down to a byte, 257 would pass for ALL.
    for (const int type : {0, 4, 0x80, 257, -1}) {
        EXPECT_EQ(SighashToStr(type), "");
    }
}

} // namespace
