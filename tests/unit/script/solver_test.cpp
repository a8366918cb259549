/*
 * Feeds scripts written as text to the output classifier and to the matcher for tapscript
 * multisig, and compares the type and the extracted data. Most of the cases sit at a limit, where
 * one more key or another way to push a number changes the verdict. `Repeat` writes the long key
 * lists for them.
 */
#include "script/solver.h"

#include "keys/pubkey.h"
#include "unit/script/script_builders.h"

#include <gtest/gtest.h>

namespace {

std::string Repeat(const std::string& words, int count)
{
    std::string text;
    for (int i{0}; i < count; ++i) {
        // The spaces on both sides let the result be joined directly to a neighbouring word.
        text += " " + words + " ";
    }
    return text;
}

TEST(SolverTest, ClassifiesOutputsAndExtractsTheirData)
{
    // Near misses differ in one point: a 33-byte key with prefix 04, a threshold above the key
    // count, 21 keys instead of 20, or a number in a longer form, such as `#1400` for 20, which
    // needs just the byte 14.
    const struct {
        std::string script, type;
        std::vector<std::string> solutions{};
    } cases[]{
        {"#02*33 CHECKSIG", "pubkey", {"02*33"}},
        {"#06*65 CHECKSIG", "pubkey", {"06*65"}},
        {"DUP HASH160 #11*20 EQUALVERIFY CHECKSIG", "pubkeyhash", {"11*20"}},
        {"HASH160 #11*20 EQUAL", "scripthash", {"11*20"}},
        {"1 #04*65 #03*33 2 CHECKMULTISIG", "multisig", {"01", "04*65", "03*33", "02"}},
        {"RETURN", "nulldata"},
        {"RETURN 1 #aa*600", "nulldata"},
        {"0 #11*20", "witness_v0_keyhash", {"11*20"}},
        {"0 #11*32", "witness_v0_scripthash", {"11*32"}},
        {"1 #11*32", "witness_v1_taproot", {"11*32"}},
        {"1 #4e73", "anchor"},
        {"2 #4e73", "witness_unknown", {"02", "4e73"}},
        {"", "nonstandard"},
        {"0 #11*25", "nonstandard"},
        {"RETURN DUP", "nonstandard"},
        {"#04*33 CHECKSIG", "nonstandard"},
        {"DUP HASH160 #11*20 EQUAL CHECKSIG", "nonstandard"},
        {"0 #02*33 1 CHECKMULTISIG", "nonstandard"},
        {"2 #02*33 1 CHECKMULTISIG", "nonstandard"},
        {"#01 #02*33 1 CHECKMULTISIG", "nonstandard"},
        {"1 #02*33 #02*33 3 CHECKMULTISIG", "nonstandard"},
        {"1 #02*33 1 CHECKMULTISIG CHECKMULTISIG", "nonstandard"},
        {"1" + Repeat("#02*33", 21) + "21 CHECKMULTISIG", "nonstandard"},
        {"1" + Repeat("#02*33", 20) + "#1400 CHECKMULTISIG", "nonstandard"},
    };
    for (const auto& c : cases) {
        // Starts with a leftover element, so a case passes only if the solver clears old content,
        // also for nonstandard scripts.
        ScriptStack solutions{{0xff}};
        EXPECT_EQ(GetTxnOutputType(Solver(Asm(c.script), solutions)), c.type) << c.script;
        ScriptStack expected;
        std::ranges::transform(c.solutions, std::back_inserter(expected), RepeatedBytes);
        EXPECT_EQ(solutions, expected) << c.script;
    }
}

TEST(SolverTest, MultisigCountsAboveSixteenArePushedAsNumbers)
{
    const CScript script{GetScriptForMultisig(17, std::vector(20, CPubKey{RepeatedBytes("02*33")}))};
    // Opcodes for small numbers end at 16, so 17 and 20 become one-byte pushes, 0x11 and 0x14.
    EXPECT_EQ(script, Asm("#11" + Repeat("#02*33", 20) + "#14 CHECKMULTISIG"));
    ScriptStack solutions;
    ASSERT_EQ(Solver(script, solutions), TxoutType::MULTISIG);
    EXPECT_EQ(solutions.front(), StackElement{17});
    EXPECT_EQ(solutions.back(), StackElement{20});
}

TEST(SolverTest, RecognisesTapscriptMultisig)
{
    const std::string two_keys{"#01*32 CHECKSIG #02*32 CHECKSIGADD "};
    const CScript script{Asm(two_keys + "2 NUMEQUAL")};
    const auto match{MatchMultiA(script)};
    ASSERT_TRUE(match);
    EXPECT_EQ(match->first, 2);
    ASSERT_EQ(match->second.size(), 2U);
    EXPECT_EQ(ToByteVector(match->second[1]), RepeatedBytes("02*32"));

    // 2 + 997 = 999 keys is the most that is accepted; 998 more would make 1000. The other
    // rejected script uses CHECKSIG where a later key needs CHECKSIGADD.
    EXPECT_TRUE(MatchMultiA(Asm(two_keys + Repeat("#03*32 CHECKSIGADD", 997) + "999 NUMEQUAL")));
    for (const std::string& rest : {Repeat("#03*32 CHECKSIGADD", 998) + "1", std::string{"#03*32 CHECKSIG 1"}}) {
        EXPECT_FALSE(MatchMultiA(Asm(two_keys + rest + " NUMEQUAL")));
    }
    // In turn: no threshold, zero, more than the two keys, a byte push where the opcode for 1 is
    // due, and one number too many.
    for (const char* threshold : {"", "0", "3", "#01", "1 1"}) {
        EXPECT_FALSE(MatchMultiA(Asm(two_keys + threshold + " NUMEQUAL"))) << threshold;
    }
}

} // namespace
