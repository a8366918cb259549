/*
 * Runs the whitelist, whitebind and ban list parsers on tables of text and compares the parsed
 * values or the exact message. The TryParse functions report failure through their return value
 * and the error string. BanMapFromJson throws instead, and what it read before that stays in the
 * map, as the last test expects.
 */
#include "netbase/ban_entry.h"
#include "netbase/permissions.h"
#include "util/translation.h"
#include "json/json_value.h"

#include <gtest/gtest.h>

namespace {

TEST(Permissions, ParsesKeywordsAndDirections)
{
    // Without an @ the result is 0x80000000, while a bare @ gives 0. Empty keywords between commas
    // are skipped, and the direction is In unless out is named. The keywords noban and relay yield
    // three bits, 0x58, because download comes along.
    for (const auto& [text, flags, expected_direction] : std::vector<std::tuple<std::string, uint32_t, PeerDirection>>{
             {"1.2.3.0/24", 0x80000000, PeerDirection::In},
             {"@1.2.3.0/24", 0, PeerDirection::In},
             {"noban,,relay,@1.2.3.0/24", 0x58, PeerDirection::In},
             {"out,bloom,forcerelay@1.2.3.0/24", 0x0E, PeerDirection::Out},
             {"in,out,all@1.2.3.0/24", 0xFE, PeerDirection::Both},
         }) {
        NetWhitelistPermissions parsed;
        PeerDirection direction;
        bilingual_str error;
        ASSERT_TRUE(NetWhitelistPermissions::TryParse(text, parsed, direction, error)) << text;
        EXPECT_EQ(static_cast<uint32_t>(parsed.m_flags), flags) << text;
        EXPECT_EQ(direction, expected_direction) << text;
        EXPECT_EQ(parsed.m_subnet.ToString(), "1.2.3.0/24");
    }
    EXPECT_EQ(NetPermissions::ToStrings(NetPermissionFlags{0x58}),
              (std::vector<std::string>{"noban", "relay", "download"}));
}

TEST(Permissions, ExplainsWhatIsWrongWithAWhitebind)
{
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {"in,noban@1.2.3.4:1", ""},
             {"NoBan@1.2.3.4:1", "Invalid P2P permission: 'NoBan'"},
             {"in@1.2.3.4:1", "Only direction was set, no permissions: 'in@1.2.3.4:1'"},
             {"out,noban@1.2.3.4:1", "whitebind may only be used for incoming connections (\"out\" was passed)"},
             {"noban@1.2.3.4", "Need to specify a port with -whitebind: '1.2.3.4'"},
             {"localhost:1", "Cannot resolve -whitebind address: 'localhost:1'"},
         }) {
        NetWhitebindPermissions parsed;
        // A successful parse must clear the error, so it starts out non-empty.
        bilingual_str error{Untranslated("stale")};
        EXPECT_EQ(NetWhitebindPermissions::TryParse(text, parsed, error), message.empty());
        EXPECT_EQ(error.untranslated, message);
        EXPECT_EQ(parsed.m_service.IsValid(), message.empty());
    }
}

TEST(BanList, KeepsTheLastUsableEntryOfEachSubnet)
{
    JsonValue json;
    ASSERT_TRUE(json.Read(R"([{"version":1,"ban_created":1,"banned_until":2,"address":"1.2.3.4/24"},
                              {"version":2},
                              {"version":1,"address":"nowhere"},
                              {"version":1,"ban_created":3,"banned_until":5000000000,"address":"1.2.3.0/24"},
                              {"version":1,"address":"5.6.7.8"}])"));
    banmap_t bans;
    EXPECT_THROW(BanMapFromJson(json, bans), std::runtime_error);
    EXPECT_EQ(BanMapToJson(bans).Write(),
              R"([{"version":1,"ban_created":3,"banned_until":5000000000,"address":"1.2.3.0/24"}])");
}

} // namespace
