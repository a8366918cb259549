#pragma once

#include "netbase/net_address.h"
#include "netbase/subnet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct bilingual_str;

/// Extra rights of a peer. A flag that implies another carries that one's bit too.
enum class NetPermissionFlags : uint32_t {
    None = 0,
    BloomFilter = 1U << 1,
    Relay = 1U << 3,
    ForceRelay = 1U << 2 | Relay,
    Download = 1U << 6,
    NoBan = 1U << 4 | Download,
    Mempool = 1U << 5,
    Addr = 1U << 7,
    All = BloomFilter | ForceRelay | NoBan | Mempool | Addr,
    /// The option listed no permissions, so the defaults apply.
    Implicit = 1U << 31,
};

constexpr NetPermissionFlags operator|(NetPermissionFlags a, NetPermissionFlags b)
{
    return static_cast<NetPermissionFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

/// Which connections a -whitelist entry applies to.
enum class PeerDirection {
    None = 0,
    In = 1 << 0,
    Out = 1 << 1,
    Both = In | Out,
};

constexpr PeerDirection operator|(PeerDirection a, PeerDirection b)
{
    return static_cast<PeerDirection>(static_cast<int>(a) | static_cast<int>(b));
}

/// Whether `set` includes every direction of `wanted`.
constexpr bool HasDirection(PeerDirection set, PeerDirection wanted)
{
    return (set | wanted) == set;
}

/// One line of help for each permission.
inline constexpr std::array<std::string_view, 7> PermissionHelp{
    "bloomfilter (allow requesting ZQP37 filtered blocks and transactions)",
    "noban (do not ban for misbehavior; implies download)",
    "forcerelay (relay transactions that are already in the mempool; implies relay)",
    "relay (relay even in -blocksonly mode, and unlimited transaction announcements)",
    "mempool (allow requesting ZQP35 mempool contents)",
    "download (allow getheaders during IBD, no disconnect after maxuploadtarget limit)",
    "addr (responses to GETADDR avoid hitting the cache and contain random records with the most up-to-date info)",
};

/// The parsers below clear `error` when they succeed; when they fail they set it and leave their other outputs alone.
struct NetPermissions {
    static constexpr bool HasFlag(NetPermissionFlags flags, NetPermissionFlags wanted)
    {
        return (flags | wanted) == flags;
    }
    static constexpr void AddFlag(NetPermissionFlags& flags, NetPermissionFlags added) { flags = flags | added; }
    /// Also clears whatever `cleared` implies.
    static constexpr void ClearFlag(NetPermissionFlags& flags, NetPermissionFlags cleared)
    {
        flags = static_cast<NetPermissionFlags>(static_cast<uint32_t>(flags) & ~static_cast<uint32_t>(cleared));
    }

    /// The keyword of every permission that `flags` hold.
    static std::vector<std::string> ToStrings(NetPermissionFlags flags);

    /// Parses the optional "keyword,keyword@" at the front of `text`; the rest begins at `offset`.
    /// Without a `direction` to fill, "out" is refused.
    [[nodiscard]] static bool TryParsePermissionFlags(std::string_view text, NetPermissionFlags& flags,
                                                      PeerDirection* direction, size_t& offset, bilingual_str& error);

    NetPermissionFlags m_flags{NetPermissionFlags::None};
};

/// A value of -whitebind: the rights of the peers that connect to one local address.
struct NetWhitebindPermissions : NetPermissions {
    [[nodiscard]] static bool TryParse(std::string_view text, NetWhitebindPermissions& result, bilingual_str& error);

    CService m_service;
};

/// A value of -whitelist: the rights of the peers in one subnet.
struct NetWhitelistPermissions : NetPermissions {
    [[nodiscard]] static bool TryParse(std::string_view text, NetWhitelistPermissions& result, PeerDirection& direction,
                                       bilingual_str& error);

    CSubNet m_subnet;
};
