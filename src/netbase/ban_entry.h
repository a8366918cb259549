#pragma once

#include "netbase/subnet.h"

#include <cstdint>
#include <map>

class JsonValue;

/// One ban. Its times are seconds since the Unix epoch.
struct BanEntry {
    static constexpr int32_t CURRENT_VERSION{1};

    BanEntry() = default;
    BanEntry(int64_t created, int64_t until) : ban_created{created}, banned_until{until} {}
    /// Throws `std::runtime_error` when a member is missing or of the wrong type.
    explicit BanEntry(const JsonValue& json);

    JsonValue ToJson() const;

    int32_t version{CURRENT_VERSION};
    int64_t ban_created{0};
    int64_t banned_until{0};
};

using banmap_t = std::map<CSubNet, BanEntry>;

/// An array with one object for each ban.
JsonValue BanMapToJson(const banmap_t& bans);

/// Adds the bans of such an array to `bans`, logging and skipping those of an unknown version or subnet.
/// Throws `std::runtime_error` at a malformed entry; the entries before it stay added.
void BanMapFromJson(const JsonValue& json, banmap_t& bans);
