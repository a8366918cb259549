/*
 * Turns text into addresses, services and subnets. The host and service functions reject empty
 * text and text with a NUL, strip brackets or split off the port, and then share one internal
 * lookup. That lookup tries special names first, asks the resolver next, and filters and truncates
 * what it answers. The single-result variants take the front of the list.
 */
#include "netbase/resolve.h"

#include "netbase/reachable.h"
#include "platform/resolver.h"
#include "util/parse.h"
#include "util/text.h"

// The default arguments in the header read this global at each call, so a replacement reaches
// every later call that names no resolver.
NameLookupFunction g_name_resolver{WrappedGetAddrInfo};
bool g_allow_name_lookup{DEFAULT_NAME_LOOKUP};

namespace {

/// The resolver would read only as far as a NUL, and so answer for another name.
bool IsUsableText(std::string_view text)
{
    return !text.empty() && !ContainsNul(text);
}

std::vector<CNetAddr> LookupIntern(std::string_view name, unsigned max_results, bool allow_lookup,
                                   const NameLookupFunction& resolver)
{
    // Special names are settled before the resolver is called, which keeps them from being sent to
    // a name server.
    if (CNetAddr special; special.SetSpecial(name)) return {special};

    std::vector<CNetAddr> addresses{resolver(std::string{name}, allow_lookup)};
    // A name server must not be able to pose as one of our own pseudo-addresses.
    std::erase_if(addresses, [](const CNetAddr& address) { return address.IsInternal(); });
    // Truncation comes after the filter, so dropped internal addresses do not use up the limit.
    if (max_results != 0 && addresses.size() > max_results) addresses.resize(max_results);
    return addresses;
}

template <typename T>
std::optional<T> FirstOf(const std::vector<T>& results)
{
    if (results.empty()) return std::nullopt;
    return results.front();
}

} // namespace

std::vector<CNetAddr> WrappedGetAddrInfo(const std::string& name, bool allow_lookup)
{
    std::vector<CNetAddr> addresses;
    for (const platform::SocketAddress& resolved : platform::ResolveHost(name, allow_lookup)) {
        // The list holds CNetAddr, so the port of the resolved socket address is dropped here.
        addresses.push_back(CService{resolved});
    }
    return addresses;
}

std::vector<CNetAddr> LookupHost(std::string_view name, unsigned max_results, bool allow_lookup,
                                 const NameLookupFunction& resolver)
{
    if (!IsUsableText(name)) return {};
    // The check above has ruled out empty text, which front() and back() require.
    if (name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    return LookupIntern(name, max_results, allow_lookup, resolver);
}

std::optional<CNetAddr> LookupHost(std::string_view name, bool allow_lookup, const NameLookupFunction& resolver)
{
    return FirstOf(LookupHost(name, /*max_results=*/1, allow_lookup, resolver));
}

std::vector<CService> LookupServices(std::string_view text, uint16_t default_port, bool allow_lookup,
                                     unsigned max_results, const NameLookupFunction& resolver)
{
    if (!IsUsableText(text)) return {};

    uint16_t port{default_port};
    std::string host;
    // Port 0 is let through, and a malformed port stays part of the host and fails there.
    SplitHostPort(text, port, host);

    std::vector<CService> services;
    for (const CNetAddr& address : LookupIntern(host, max_results, allow_lookup, resolver)) {
        // Every address of the host gets the same port: the one in the text, or else the default.
        services.emplace_back(address, port);
    }
    return services;
}

std::optional<CService> Lookup(std::string_view text, uint16_t default_port, bool allow_lookup,
                               const NameLookupFunction& resolver)
{
    return FirstOf(LookupServices(text, default_port, allow_lookup, /*max_results=*/1, resolver));
}

CService LookupNumeric(std::string_view text, uint16_t default_port, const NameLookupFunction& resolver)
{
    return Lookup(text, default_port, /*allow_lookup=*/false, resolver).value_or(CService{});
}

CSubNet LookupSubNet(std::string_view text)
{
    // Without a slash this is npos, and substr(0, npos) below takes the whole text as the address.
    const size_t slash{text.rfind('/')};
    const auto parsed{LookupHost(text.substr(0, slash), /*allow_lookup=*/false)};
    if (!parsed) return {};

    // The relabelling must come before the subnet is built, because the subnet is made from the
    // address as it stands here. Port 0 only serves to form a CService.
    const CNetAddr address{ReclassifyAsCJDNS(CService{*parsed, 0})};
    if (slash == std::string_view::npos) return CSubNet{address};

    const std::string_view suffix{text.substr(slash + 1)};
    if (const auto prefix_length{ToIntegral<uint8_t>(suffix)}) return CSubNet{address, *prefix_length};
    if (const auto mask{LookupHost(suffix, /*allow_lookup=*/false)}) return CSubNet{address, *mask};
    return {};
}

bool IsUnixSocketPath(std::string_view)
{
    return false;
}
