/*
 * Walks the system's interface list, keeps the IPv4 and IPv6 addresses of running interfaces and
 * regroups them by interface index.
 */
#include "platform/network_interfaces.h"

#include "platform/native_address.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <map>
#include <memory>

namespace platform {
namespace {

bool IsRunningAdapter(const ifaddrs& entry)
{
    // The loopback bit is in the mask but not in the expected value, so a loopback interface fails
    // the comparison.
    return (entry.ifa_flags & (IFF_UP | IFF_RUNNING | IFF_LOOPBACK)) == (IFF_UP | IFF_RUNNING);
}

} // namespace

std::optional<std::vector<SocketAddress>> ListInterfaceAddresses()
{
    ifaddrs* first{nullptr};
    if (::getifaddrs(&first) != 0) return std::nullopt;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list{first, &::freeifaddrs};

    // The system groups its list by family.
    std::multimap<unsigned, SocketAddress> by_interface;
    for (const ifaddrs* entry = first; entry; entry = entry->ifa_next) {
        // An entry may carry no address at all, so the pointer is tested before it is
        // dereferenced.
        if (!entry->ifa_addr || !IsRunningAdapter(*entry)) continue;
        const SocketAddress address{FromNativeAddress(*entry->ifa_addr)};
        if (address.family == AddressFamily::Unspecified) continue;
        // Equal keys keep their insertion order: entries for interfaces 2, 3, 2 come out as 2, 2,
        // 3.
        by_interface.emplace(::if_nametoindex(entry->ifa_name), address);
    }

    std::vector<SocketAddress> addresses;
    for (const auto& [index, address] : by_interface) {
        addresses.push_back(address);
    }
    return addresses;
}

} // namespace platform
