/*
 * Pins the wallet flags: the names and order of both tables, the exact masks, and which unknown
 * bits a wallet may carry.
 */
#include "wallet/keys/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wallet {
namespace {

TEST(WalletFlags, TablesNameTheSevenFlagsInBothOrders)
{
    std::vector<std::string> by_bit;
    for (const auto& [flag, name] : WALLET_FLAG_NAMES)
        by_bit.push_back(name);
    EXPECT_EQ(by_bit,
              (std::vector<std::string>{"avoid_reuse", "key_origin_metadata", "last_hardened_xpub_cached",
                                        "disable_private_keys", "blank", "descriptor_wallet", "external_signer"}));
    std::vector<std::string> by_name;
    for (const auto& [name, flag] : WALLET_FLAGS_BY_NAME) {
        by_name.push_back(name);
        // Looks each name's flag up in the other table, so the two cannot disagree on a pair.
        EXPECT_EQ(WALLET_FLAG_NAMES.at(flag), name);
    }
    EXPECT_EQ(by_name,
              (std::vector<std::string>{"avoid_reuse", "blank", "descriptor_wallet", "disable_private_keys",
                                        "external_signer", "key_origin_metadata", "last_hardened_xpub_cached"}));
    // Bit 5 has no name, and the lookup throws instead of returning an empty one.
    EXPECT_THROW(WALLET_FLAG_NAMES.at(uint64_t{1} << 5), std::out_of_range);
    EXPECT_EQ(WALLET_FLAG_CAVEAT_TEXTS.size(), 1u);
    EXPECT_TRUE(WALLET_FLAG_CAVEAT_TEXTS.contains(WALLET_FLAG_AVOID_REUSE));
}

TEST(WalletFlags, UnknownLowBitsAreToleratedAndHighOnesAreNot)
{
    // Three low bits and four high ones make up the seven named flags.
    EXPECT_EQ(KNOWN_WALLET_FLAGS, 0x0000000F00000007u);
    EXPECT_EQ(MUTABLE_WALLET_FLAGS, 0x1u);
    EXPECT_FALSE(HasIntolerableWalletFlags(0x0000000000000020));
    // Fills every low bit that has no name; unknown bits below bit 32 are tolerated.
    EXPECT_FALSE(HasIntolerableWalletFlags(KNOWN_WALLET_FLAGS | 0xFFFFFFF8u));
    // Bit 36 is the first one above the known high bits 32 to 35.
    EXPECT_TRUE(HasIntolerableWalletFlags(0x0000001000000000));
    EXPECT_TRUE(HasIntolerableWalletFlags(uint64_t{1} << 63));
    EXPECT_FALSE(IsKnownWalletFlag(uint64_t{1} << 5));
    EXPECT_TRUE(IsMutableWalletFlag(WALLET_FLAG_AVOID_REUSE));
    EXPECT_FALSE(IsMutableWalletFlag(WALLET_FLAG_BLANK));
}

} // namespace
} // namespace wallet
