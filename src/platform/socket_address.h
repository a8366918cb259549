#pragma once

#include <array>
#include <cstdint>

namespace platform {

enum class AddressFamily : uint8_t {
    Unspecified,
    IPv4,
    IPv6,
};

/// One end of a socket, in a form that needs no operating-system header.
struct SocketAddress {
    /// `Unspecified` also stands for any family other than IPv4 and IPv6.
    AddressFamily family{AddressFamily::Unspecified};
    /// In network byte order. An IPv4 address fills the first four bytes.
    std::array<uint8_t, 16> bytes{};
    /// In host byte order.
    uint16_t port{0};
    /// The IPv6 zone (an interface index), or 0.
    uint32_t scope_id{0};
};

} // namespace platform
