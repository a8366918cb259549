#pragma once

#include "netbase/net_address.h"

#include <array>
#include <cstdint>
#include <string>

/// A set of addresses: a prefix of IPv4 or IPv6, or one address of a network that has no prefixes.
/// No constructor fails; unusable arguments give the invalid subnet, which matches nothing.
class CSubNet
{
public:
    /// The invalid subnet.
    CSubNet() = default;
    /// The IPv4 or IPv6 addresses that share their first `prefix_length` bits with `address`.
    CSubNet(const CNetAddr& address, uint8_t prefix_length);
    /// The same, with the prefix given as a mask of the same network whose one bits all come first.
    CSubNet(const CNetAddr& address, const CNetAddr& mask);
    /// Just `address`, which may be of any network but the internal one.
    explicit CSubNet(const CNetAddr& address);

    bool IsValid() const { return m_valid; }
    /// Never true of an invalid address.
    bool Match(const CNetAddr& address) const;
    /// "address/prefix length" for IPv4 and IPv6, otherwise the bare address.
    std::string ToString() const;

    friend bool operator==(const CSubNet&, const CSubNet&) = default;
    /// By network address and then by mask; validity takes no part.
    friend bool operator<(const CSubNet& a, const CSubNet& b);

private:
    /// Every bit outside the mask is zero.
    CNetAddr m_network;
    /// All zero for a network without prefixes.
    std::array<uint8_t, ADDR_IPV6_SIZE> m_netmask{};
    bool m_valid{false};
};
