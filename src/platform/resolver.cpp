/*
 * Resolves a host name through `getaddrinfo`, in one or two passes, and converts the results to
 * the program's own address form.
 */
#include "platform/resolver.h"

#include "platform/native_address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace platform {
namespace {

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

AddressList GetAddressList(const std::string& name, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, the resolver would repeat an address for stream, datagram and raw
    // sockets.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;

    addrinfo* list{nullptr};
    // A null list gives the owner nothing to free and lets the caller test for failure.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) list = nullptr;
    return {list, &::freeaddrinfo};
}

} // namespace

std::vector<SocketAddress> ResolveHost(const std::string& name, bool allow_lookup)
{
    // With lookups off, a name that is not numeric fails here, and the second pass is skipped as
    // well.
    AddressList list{GetAddressList(name, allow_lookup ? AI_ADDRCONFIG : AI_NUMERICHOST)};
    // The filter drops a family that only the loopback interface has, and "::1" with it.
    if (!list && allow_lookup) list = GetAddressList(name, 0);

    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
        const SocketAddress address{FromNativeAddress(*entry->ai_addr)};
        if (address.family != AddressFamily::Unspecified) addresses.push_back(address);
    }
    return addresses;
}

} // namespace platform
