/*
 * Asks the Linux kernel over a netlink socket for its routes and picks the default route with the
 * lowest metric. `RequestRoutes` sends one dump request, and `ReceiveRoutes` splits the answer
 * into messages, each of which `ParseDefaultRoute` filters and reads. Messages, attributes and
 * paths all start with a header that holds their length, so `ReadFront` and `TakeRecord` serve for
 * all three.
 */
#include "platform/default_route.h"

#include "platform/native_address.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

namespace platform {
namespace {

using Bytes = std::span<const uint8_t>;

/// The kernel never puts more than this into one datagram of a dump.
constexpr size_t MAX_DATAGRAM_SIZE{32768};

struct RankedRoute {
    DefaultRoute route;
    // Stays 0, the best rank, for a route that states no metric.
    uint32_t metric{0};
};

/// The value at the front of `bytes`, padded with zeros if they are too few.
template <typename T>
T ReadFront(Bytes bytes)
{
    T value{};
    // Copying avoids reading through a misaligned pointer. The check is needed because an empty
    // span may have a null pointer, which `memcpy` must not get.
    if (!bytes.empty()) std::memcpy(&value, bytes.data(), std::min(sizeof(T), bytes.size()));
    return value;
}

/// Takes one record of `length` bytes and its padding off `records`, and returns what follows its header.
std::optional<Bytes> TakeRecord(Bytes& records, size_t header_size, size_t length)
{
    // Also ends the loops: a header read from no bytes is all zeros, and its length of 0 is less
    // than any header.
    if (length < header_size || length > records.size()) return std::nullopt;
    const Bytes payload{records.subspan(header_size, length - header_size)};
    // The last record may lack its padding. With a length of 5 and 5 bytes left, the aligned
    // length is 8, and the minimum keeps `subspan` within range.
    records = records.subspan(std::min<size_t>(NLMSG_ALIGN(length), records.size()));
    return payload;
}

// Declared ahead because the two functions call each other: a multipath attribute holds paths,
// which hold attributes.
void ReadAttributes(Bytes attributes, RankedRoute& ranked);

/// Of a route that is spread over several gateways, the first one serves.
void ReadFirstPath(Bytes paths, RankedRoute& ranked)
{
    const auto path{ReadFront<rtnexthop>(paths)};
    if (const auto attributes{TakeRecord(paths, sizeof(path), path.rtnh_len)}) {
        ranked.route.interface_index = static_cast<uint32_t>(path.rtnh_ifindex);
        ReadAttributes(*attributes, ranked);
    }
}

void ReadAttributes(Bytes attributes, RankedRoute& ranked)
{
    SocketAddress& next_hop{ranked.route.next_hop};
    while (true) {
        const auto header{ReadFront<rtattr>(attributes)};
        const auto value{TakeRecord(attributes, sizeof(header), header.rta_len)};
        if (!value) return;
        switch (header.rta_type) {
        case RTA_OIF: ranked.route.interface_index = ReadFront<uint32_t>(*value); break;
        case RTA_PRIORITY: ranked.metric = ReadFront<uint32_t>(*value); break;
        // A gateway shorter than the array leaves the remaining bytes zero.
        case RTA_GATEWAY: next_hop.bytes = ReadFront<decltype(next_hop.bytes)>(*value); break;
        case RTA_VIA: next_hop.family = AddressFamily::Unspecified; break;
        case RTA_MULTIPATH: ReadFirstPath(*value, ranked); break;
        default: break;
        }
    }
}

std::optional<RankedRoute> ParseDefaultRoute(Bytes message, AddressFamily family)
{
    const auto header{ReadFront<rtmsg>(message)};
    // Strips the route header, leaving `message` at the first attribute, and refuses a message too
    // short to hold one.
    if (!TakeRecord(message, sizeof(header), sizeof(header))) return std::nullopt;
    // A destination prefix of length 0 matches every address, which makes a route the default. The
    // type check drops routes that reject or discard traffic.
    if (header.rtm_family != NativeFamily(family) || header.rtm_dst_len != 0 || header.rtm_table != RT_TABLE_MAIN ||
        header.rtm_type != RTN_UNICAST) {
        return std::nullopt;
    }
    RankedRoute ranked;
    // Set before the attributes are read, as one of them may reset it.
    ranked.route.next_hop.family = family;
    ReadAttributes(message, ranked);
    return ranked;
}

bool RequestRoutes(int netlink, AddressFamily family)
{
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.route.rtm_family = static_cast<unsigned char>(NativeFamily(family));
    return ::send(netlink, &request, sizeof(request), 0) == sizeof(request);
}

/// Reads the dump to its end, keeping the best default route. Returns 0 or an error number.
int ReceiveRoutes(int netlink, AddressFamily family, std::optional<RankedRoute>& best)
{
    std::vector<uint8_t> buffer(MAX_DATAGRAM_SIZE);
    while (true) {
        const ssize_t received{::recv(netlink, buffer.data(), buffer.size(), 0)};
        // An interrupted call goes on with a size of 0, finds no messages and receives again.
        if (received < 0 && errno != EINTR) return errno;

        Bytes messages{buffer.data(), static_cast<size_t>(std::max<ssize_t>(received, 0))};
        while (!messages.empty()) {
            const auto header{ReadFront<nlmsghdr>(messages)};
            const auto payload{TakeRecord(messages, sizeof(header), header.nlmsg_len)};
            if (!payload) return EBADMSG;
            // Both kinds begin with a negated error number, or 0 for success: -1 is returned as 1.
            // This is the way out of the loop after a complete dump.
            if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) return -ReadFront<int>(*payload);
            if (header.nlmsg_type != RTM_NEWROUTE) continue;
            const auto found{ParseDefaultRoute(*payload, family)};
            // Of equal metrics the first one found stays.
            if (found && (!best || found->metric < best->metric)) best = found;
        }
    }
}

} // namespace

std::optional<DefaultRoute> FindDefaultRoute(AddressFamily family)
{
    const int netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE)};
    if (netlink < 0) return std::nullopt;

    std::optional<RankedRoute> best;
    // `errno` is taken at once, since closing the socket may change it. After an error even a
    // route already found is not returned, as a better one may not have been read.
    const int error{RequestRoutes(netlink, family) ? ReceiveRoutes(netlink, family, best) : errno};
    ::close(netlink);

    if (error == 0 && best) return best->route;
    errno = error != 0 ? error : ENETUNREACH;
    return std::nullopt;
}

} // namespace platform
