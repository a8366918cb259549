/*
 * Converts the ban list to and from JSON. A BanEntry holds only the version and the times; the
 * subnet is the key of the map, so BanMapToJson adds it to the entry's object and BanMapFromJson
 * reads it back from there.
 */
#include "netbase/ban_entry.h"

#include "logging/log.h"
#include "netbase/resolve.h"
#include "json/json_value.h"

#include <utility>

namespace {

constexpr const char* KEY_VERSION{"version"};
constexpr const char* KEY_CREATED{"ban_created"};
constexpr const char* KEY_UNTIL{"banned_until"};
constexpr const char* KEY_ADDRESS{"address"};

} // namespace

BanEntry::BanEntry(const JsonValue& json)
    : version{json.Member(KEY_VERSION).GetInt<int32_t>()},
      ban_created{json.Member(KEY_CREATED).GetInt<int64_t>()},
      banned_until{json.Member(KEY_UNTIL).GetInt<int64_t>()}
{}

JsonValue BanEntry::ToJson() const
{
    JsonValue json{JsonValue::Object};
    json.SetMember(KEY_VERSION, version);
    json.SetMember(KEY_CREATED, ban_created);
    json.SetMember(KEY_UNTIL, banned_until);
    return json;
}

JsonValue BanMapToJson(const banmap_t& bans)
{
    JsonValue list{JsonValue::Array};
    for (const auto& [subnet, ban] : bans) {
        JsonValue entry{ban.ToJson()};
        entry.SetMember(KEY_ADDRESS, subnet.ToString());
        list.Append(std::move(entry));
    }
    return list;
}

void BanMapFromJson(const JsonValue& json, banmap_t& bans)
{
    for (const JsonValue& entry : json.GetValues()) {
        // Read ahead of everything else, so that an entry of another version is skipped even if
        // its remaining members differ from those expected here.
        const auto version{entry.Member(KEY_VERSION).GetInt<int32_t>()};
        if (version != BanEntry::CURRENT_VERSION) {
            LogInfo("Dropping entry with unknown version (%s) from ban list\n", version);
            continue;
        }
        const std::string& address{entry.Member(KEY_ADDRESS).GetString()};
        const CSubNet subnet{LookupSubNet(address)};
        if (!subnet.IsValid()) {
            LogInfo("Dropping entry with unparseable address or subnet (%s) from ban list\n", address);
            continue;
        }
        // A later entry for the same subnet replaces the earlier one, including a ban that was in
        // the map before the call.
        bans.insert_or_assign(subnet, BanEntry{entry});
    }
}
