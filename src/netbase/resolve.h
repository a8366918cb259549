#pragma once

#include "netbase/net_address.h"
#include "netbase/subnet.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text to addresses. Nothing here logs or throws: a bad or unknown name gives an empty result.
// Onion and I2P names never reach the resolver. With `allow_lookup` a call blocks as long as the name service takes.

/// The default of -dns.
inline constexpr bool DEFAULT_NAME_LOOKUP{true};

/// Resolves a host name; without the flag it may only decode numeric addresses.
using NameLookupFunction = std::function<std::vector<CNetAddr>(const std::string& name, bool allow_lookup)>;

/// The operating system's resolver.
std::vector<CNetAddr> WrappedGetAddrInfo(const std::string& name, bool allow_lookup);

/// `WrappedGetAddrInfo`, unless a test replaced it while no lookup was running.
extern NameLookupFunction g_name_resolver;

/// Whether the user permits name lookups (-dns). Set at start-up; callers pass it on as `allow_lookup`.
extern bool g_allow_name_lookup;

/// Up to `max_results` addresses (0 for all) of a host, which may be written in square brackets.
std::vector<CNetAddr> LookupHost(std::string_view name, unsigned max_results, bool allow_lookup,
                                 const NameLookupFunction& resolver = g_name_resolver);

/// The first address of a host.
std::optional<CNetAddr> LookupHost(std::string_view name, bool allow_lookup,
                                   const NameLookupFunction& resolver = g_name_resolver);

/// Up to `max_results` services (0 for all) of "host" or "host:port".
std::vector<CService> LookupServices(std::string_view text, uint16_t default_port, bool allow_lookup,
                                     unsigned max_results, const NameLookupFunction& resolver = g_name_resolver);

/// The first service of "host" or "host:port".
std::optional<CService> Lookup(std::string_view text, uint16_t default_port, bool allow_lookup,
                               const NameLookupFunction& resolver = g_name_resolver);

/// Like `Lookup` without name lookups, but a failure gives the default, invalid service.
CService LookupNumeric(std::string_view text, uint16_t default_port = 0,
                       const NameLookupFunction& resolver = g_name_resolver);

/// Parses "address", "address/prefix length" or "address/netmask" without name lookups. A failure gives the
/// invalid subnet.
CSubNet LookupSubNet(std::string_view text);

/// What the address of a local socket begins with.
inline constexpr std::string_view LocalSocketPrefix{"unix:"};

/// Whether `text` names a local socket that can serve as a proxy. None can: proxies are reached over TCP only.
bool IsUnixSocketPath(std::string_view text);
