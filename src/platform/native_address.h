#pragma once

// Private to the sources of this directory: it names operating-system types.

#include "platform/socket_address.h"

struct sockaddr;
struct sockaddr_storage;

namespace platform {

/// The system's `AF_` number for `family`.
int NativeFamily(AddressFamily family);

/// Fills `native` and returns the length of the structure written, which is 0 for an unspecified family.
unsigned ToNativeAddress(const SocketAddress& address, sockaddr_storage& native);

/// Reads an address that the system handed out; it must be as long as its own family requires.
SocketAddress FromNativeAddress(const sockaddr& native);

} // namespace platform
