/*
 * Parses the values of -whitebind and -whitelist, which have the form "permissions@rest", and
 * lists the keywords for a set of flags. Both option parsers first hand their text to
 * `TryParsePermissionFlags`, which splits it at the first "@" and reports where the rest begins;
 * they then read that rest as an address with a port or as a subnet. Results are gathered in
 * locals and assigned after the last check, which is what leaves a caller's values intact on
 * failure.
 */
#include "netbase/permissions.h"

#include "common/messages.h"
#include "netbase/resolve.h"
#include "util/text.h"
#include "util/translation.h"

#include <algorithm>
#include <optional>

namespace {

struct NamedPermission {
    std::string_view keyword;
    NetPermissionFlags flag;
};

/// In the order in which they are shown.
constexpr std::array<NamedPermission, 7> PERMISSIONS{{
    {"bloomfilter", NetPermissionFlags::BloomFilter},
    {"noban", NetPermissionFlags::NoBan},
    {"forcerelay", NetPermissionFlags::ForceRelay},
    {"relay", NetPermissionFlags::Relay},
    {"mempool", NetPermissionFlags::Mempool},
    {"download", NetPermissionFlags::Download},
    {"addr", NetPermissionFlags::Addr},
}};

std::optional<NetPermissionFlags> ParsePermission(std::string_view keyword)
{
    // An empty keyword is no error and adds nothing.
    if (keyword.empty()) return NetPermissionFlags::None;
    // An alias for input only; `ToStrings` gives "bloomfilter".
    if (keyword == "bloom") return NetPermissionFlags::BloomFilter;
    if (keyword == "all") return NetPermissionFlags::All;
    const auto named{std::ranges::find(PERMISSIONS, keyword, &NamedPermission::keyword)};
    if (named == PERMISSIONS.end()) return std::nullopt;
    return named->flag;
}

struct Grant {
    NetPermissionFlags flags{NetPermissionFlags::None};
    PeerDirection direction{PeerDirection::None};
};

// Flags and directions may be mixed in any order. Both are joined by OR, so repeats change
// nothing, and "in,out" gives `Both`. The first bad keyword ends the parse.
std::optional<Grant> ParseKeywordList(std::string_view list, bool allow_outgoing, bilingual_str& error)
{
    Grant grant;
    for (const std::string_view keyword : SplitAtSeparators<std::string_view>(list, ",")) {
        if (const auto flag{ParsePermission(keyword)}) {
            NetPermissions::AddFlag(grant.flags, *flag);
        } else if (keyword == "in") {
            // "in" is accepted even where "out" is not, as it only states what -whitebind does
            // anyway.
            grant.direction = grant.direction | PeerDirection::In;
        } else if (keyword != "out") {
            error = strprintf(Translate("Invalid P2P permission: '%s'"), keyword);
            return std::nullopt;
        } else if (allow_outgoing) {
            grant.direction = grant.direction | PeerDirection::Out;
        } else {
            error = Translate("whitebind may only be used for incoming connections (\"out\" was passed)");
            return std::nullopt;
        }
    }
    return grant;
}

} // namespace

std::vector<std::string> NetPermissions::ToStrings(NetPermissionFlags flags)
{
    std::vector<std::string> keywords;
    for (const auto& [keyword, flag] : PERMISSIONS) {
        // All bits of a flag must be present, so implied permissions are listed too: `NoBan` is
        // 0x10 | 0x40 = 0x50 and yields "noban" and "download", while `Download` alone, 0x40,
        // yields just "download".
        if (HasFlag(flags, flag)) keywords.emplace_back(keyword);
    }
    return keywords;
}

bool NetPermissions::TryParsePermissionFlags(std::string_view text, NetPermissionFlags& flags, PeerDirection* direction,
                                             size_t& offset, bilingual_str& error)
{
    const size_t list_end{text.find('@')};
    const bool has_list{list_end != std::string_view::npos};
    // Text without "@" gets `Implicit`, whereas an "@" with nothing before it gives `None`, an
    // explicit grant of no permissions.
    const std::optional<Grant> grant{has_list ? ParseKeywordList(text.substr(0, list_end), direction != nullptr, error)
                                              : Grant{NetPermissionFlags::Implicit}};
    if (!grant) return false;

    const bool has_direction{grant->direction != PeerDirection::None};
    // "in@" is refused, "in,noban@" passes, and so does a bare "@", which sets neither.
    if (has_direction && grant->flags == NetPermissionFlags::None) {
        error = strprintf(Translate("Only direction was set, no permissions: '%s'"), text);
        return false;
    }

    flags = grant->flags;
    if (direction) *direction = has_direction ? grant->direction : PeerDirection::In;
    // In "noban@rest" the "@" is at 5, so the rest starts at 6. Without a list the whole text is
    // the rest.
    offset = has_list ? list_end + 1 : 0;
    error.clear();
    return true;
}

bool NetWhitebindPermissions::TryParse(std::string_view text, NetWhitebindPermissions& result, bilingual_str& error)
{
    NetPermissionFlags flags;
    size_t offset;
    if (!TryParsePermissionFlags(text, flags, /*direction=*/nullptr, offset, error)) return false;

    const std::string address{text.substr(offset)};
    // The default port of 0 stands for a missing one, which the port check below turns into an
    // error.
    const std::optional<CService> service{Lookup(address, /*default_port=*/0, /*allow_lookup=*/false)};
    if (!service) {
        error = ResolveErrMsg("whitebind", address);
        return false;
    }
    if (service->GetPort() == 0) {
        error = strprintf(Translate("Need to specify a port with -whitebind: '%s'"), address);
        return false;
    }

    // The inner braces initialise the `NetPermissions` base of the aggregate.
    result = {{flags}, *service};
    return true;
}

bool NetWhitelistPermissions::TryParse(std::string_view text, NetWhitelistPermissions& result, PeerDirection& direction,
                                       bilingual_str& error)
{
    NetPermissionFlags flags;
    PeerDirection parsed_direction;
    size_t offset;
    if (!TryParsePermissionFlags(text, flags, &parsed_direction, offset, error)) return false;

    const CSubNet subnet{LookupSubNet(text.substr(offset))};
    if (!subnet.IsValid()) {
        error = strprintf(Translate("Invalid netmask specified in -whitelist: '%s'"), text.substr(offset));
        return false;
    }

    result = {{flags}, subnet};
    direction = parsed_direction;
    return true;
}
