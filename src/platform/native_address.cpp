/*
 * Converts between the program's own address form and the system's `sockaddr` structures. Both
 * directions copy whole structures with `memcpy` instead of reading through a cast pointer, which
 * keeps within the aliasing rules. Ports change byte order on the way, while address bytes stay in
 * network order throughout.
 */
#include "platform/native_address.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace platform {

int NativeFamily(AddressFamily family)
{
    switch (family) {
    case AddressFamily::IPv4: return AF_INET;
    case AddressFamily::IPv6: return AF_INET6;
    case AddressFamily::Unspecified: break;
    }
    return AF_UNSPEC;
}

unsigned ToNativeAddress(const SocketAddress& address, sockaddr_storage& native)
{
    // Cleared first, so that the bytes past the shorter structure, or the whole storage for an
    // unspecified family, are zeros.
    native = {};
    if (address.family == AddressFamily::IPv4) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        // Port 8080 is 0x1F90 and is stored as the bytes 1F 90, whatever the host's own order.
        ipv4.sin_port = htons(address.port);
        std::memcpy(&ipv4.sin_addr, address.bytes.data(), sizeof(ipv4.sin_addr));
        std::memcpy(&native, &ipv4, sizeof(ipv4));
        return sizeof(ipv4);
    }
    if (address.family == AddressFamily::IPv6) {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(address.port);
        ipv6.sin6_scope_id = address.scope_id;
        std::memcpy(&ipv6.sin6_addr, address.bytes.data(), sizeof(ipv6.sin6_addr));
        std::memcpy(&native, &ipv6, sizeof(ipv6));
        return sizeof(ipv6);
    }
    return 0;
}

SocketAddress FromNativeAddress(const sockaddr& native)
{
    // The family is read first because it decides how much may be copied: 16 bytes for IPv4, 28
    // for IPv6.
    sa_family_t family;
    std::memcpy(&family, &native.sa_family, sizeof(family));

    SocketAddress address;
    if (family == AF_INET) {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, &native, sizeof(ipv4));
        address.family = AddressFamily::IPv4;
        address.port = ntohs(ipv4.sin_port);
        std::memcpy(address.bytes.data(), &ipv4.sin_addr, sizeof(ipv4.sin_addr));
    } else if (family == AF_INET6) {
        sockaddr_in6 ipv6;
        std::memcpy(&ipv6, &native, sizeof(ipv6));
        address.family = AddressFamily::IPv6;
        address.port = ntohs(ipv6.sin6_port);
        address.scope_id = ipv6.sin6_scope_id;
        std::memcpy(address.bytes.data(), &ipv6.sin6_addr, sizeof(ipv6.sin6_addr));
    }
    // Any other family leaves the default address, whose `Unspecified` family tells callers to
    // skip it.
    return address;
}

} // namespace platform
