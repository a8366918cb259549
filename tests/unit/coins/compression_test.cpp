/*
 * Checks the stored form of amounts, scripts, coins and undo records against exact hex, so a
 * change that still round-trips but alters the bytes fails too. Stored turns a value into hex and
 * Load reads it back, insisting that nothing is left over. Amounts and scripts are tested alone
 * before the records that contain both.
 */
#include "coins/compression.h"
#include "coins/undo.h"
#include "serialize/streams.h"
#include "unit/support/hex_script.h"

#include <gtest/gtest.h>

namespace {

/// The generator of secp256k1, and the y of its negation.
const std::string G_X{"79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
const std::string G_Y{"483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"};
const std::string MINUS_G_Y{"b7c52588d95c3b9aa25b0403f1eef75702e84bb7597aabe663b82f6f04ef2777"};

std::string Stored(const auto& value)
{
    return HexStr(DataStream{} << value);
}

void Load(const std::string& hex, auto&& value)
{
    DataStream stream{ParseHex(hex)};
    stream >> value;
    EXPECT_TRUE(stream.empty());
}

TEST(Compression, ShrinksRoundAmountsReversibly)
{
    // Up to nine trailing zeros are stripped and counted. 546 has none, so its last digit is split
    // off: 1 + (54 * 9 + 6 - 1) * 10 = 4911. 50 * COIN has nine and leaves 5: 1 + (5 - 1) * 10 + 9
    // = 50.
    const std::pair<uint64_t, uint64_t> cases[]{
        {0, 0}, {1, 1}, {9, 81}, {10, 2}, {50, 42}, {546, 4911}, {COIN, 9}, {50 * COIN, 50}, {MAX_MONEY, 15'100'000},
    };
    for (const auto& [amount, compressed] : cases) {
        EXPECT_EQ(CompressAmount(amount), compressed);
    }
    for (uint64_t scale{1}; scale <= 100'000'000'000; scale *= 10) {
        for (uint64_t digits{0}; digits < 1200; ++digits) {
            ASSERT_EQ(DecompressAmount(CompressAmount(digits * scale)), digits * scale);
        }
    }
}

TEST(Compression, StoresEachScriptFormAndRestoresIt)
{
    const std::string hash{Repeat("11", 20)};
    const std::string off_curve{"4104" + G_X + G_X + "ac"};
    // Forms 04 and 05 record whether y is even or odd, so that it can be recomputed from x. A
    // script that fits no form is kept whole behind its length plus 6: 35 bytes give 41, which is
    // 29 in hex. The last row looks like a key, but with G_X as its y the point is not on the
    // curve.
    const std::pair<std::string, std::string> cases[]{
        {"76a914" + hash + "88ac", "00" + hash},
        {"a914" + hash + "87", "01" + hash},
        {"2102" + G_X + "ac", "02" + G_X},
        {"2103" + G_X + "ac", "03" + G_X},
        {"4104" + G_X + G_Y + "ac", "04" + G_X},
        {"4104" + G_X + MINUS_G_Y + "ac", "05" + G_X},
        {"", "06"},
        {"2105" + G_X + "ac", "292105" + G_X + "ac"},
        {"a914" + hash + "88", "1da914" + hash + "88"},
        {off_curve, "49" + off_curve},
    };
    for (const auto& [script_hex, stored] : cases) {
        CScript script{ScriptFromHex(script_hex)};
        EXPECT_EQ(Stored(WithFormatter<CompressedScriptFormatter>(script)), stored);
        // Overwritten first, so that a load which left the script untouched would be noticed.
        script = ScriptFromHex("51");
        Load(stored, WithFormatter<CompressedScriptFormatter>(script));
        EXPECT_EQ(HexStr(script), script_hex);
    }
}

TEST(Compression, ReadsAnOverlongScriptAsUnspendable)
{
    CScript script;
    // 10'007 - 6 is 10'001 bytes, one over the script size limit. They are still consumed, and a
    // lone OP_RETURN takes their place.
    Load(Stored(AsVarInt(10'007U)) + Repeat("51", 10'001), WithFormatter<CompressedScriptFormatter>(script));
    EXPECT_EQ(HexStr(script), "6a");
    EXPECT_THROW(Load(Stored(AsVarInt(10'007U)), WithFormatter<CompressedScriptFormatter>(script)),
                 std::ios_base::failure);
}

TEST(Compression, CoinsAndUndoRecordsHaveTheirFixedForms)
{
    const std::string hash{Repeat("11", 20)};
    const Coin reward{{50 * COIN, ScriptFromHex("76a914" + hash + "88ac")}, 100, true};
    // Height and coinbase flag share one number, 100 * 2 + 1 = 201, which is 80 49 as a
    // variable-length integer. The 32 after it is the compressed amount, 50.
    EXPECT_EQ(Stored(reward), "80493200" + hash);

    Coin coin;
    Load("bc8340a52f01" + hash, coin);
    EXPECT_EQ(coin.out, CTxOut(546, ScriptFromHex("a914" + hash + "87")));
    EXPECT_EQ(uint32_t{coin.nHeight}, 500'000);
    EXPECT_FALSE(coin.IsCoinBase());

    // A 00 byte follows the height code only for heights above zero. The second coin, at height 0,
    // goes straight from its code 00 to amount 01 and empty script 06.
    const std::string undo_hex{"0102"
                               "8049"
                               "00"
                               "3200" +
                               hash +
                               "00"
                               "01"
                               "06"};
    CBlockUndo undo{{CTxUndo{{reward, Coin{{1, {}}, 0, false}}}}};
    EXPECT_EQ(Stored(undo), undo_hex);
    Load(undo_hex, undo);
    EXPECT_EQ(Stored(undo), undo_hex);
}

} // namespace
