/*
 * Opens a connected pair of Unix stream sockets, non-blocking and close-on-exec from the moment
 * they exist.
 */
#include "platform/socket_pair.h"

#include <sys/socket.h>

namespace platform {

std::optional<std::array<SocketHandle, 2>> OpenSocketPair()
{
    std::array<SocketHandle, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) return std::nullopt;
    return ends;
}

} // namespace platform
