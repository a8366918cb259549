/*
 * Builds subnets from a prefix length, a mask or a lone address, then matches, prints and orders
 * them. For IPv4 and IPv6 the other constructors delegate to the prefix-length one, which alone
 * fills the mask and clears the host bits. `Match` relies on that clearing, since it masks only
 * the address it is given.
 */
#include "netbase/subnet.h"

#include "util/format.h"

#include <algorithm>
#include <bit>
#include <tuple>

namespace {

bool HasPrefixes(const CNetAddr& address)
{
    return address.IsIPv4() || address.IsIPv6();
}

uint8_t BitLength(const CNetAddr& address)
{
    return static_cast<uint8_t>(address.Bytes().size() * 8);
}

uint8_t CountLeadingOnes(std::span<const uint8_t> bytes)
{
    int count{0};
    for (const uint8_t byte : bytes) {
        count += std::countl_one(byte);
        if (byte != 0xFF) break;
    }
    return static_cast<uint8_t>(count);
}

} // namespace

CSubNet::CSubNet(const CNetAddr& address, uint8_t prefix_length)
{
    if (!HasPrefixes(address) || prefix_length > BitLength(address)) return;

    m_network = address;
    m_valid = true;
    int bits_left{prefix_length};
    for (size_t i = 0; i < address.Bytes().size(); ++i) {
        const int bits{std::min(bits_left, 8)};
        // With 4 bits left the shift gives 0xFF0, which the cast cuts to 0xF0; with none left the
        // byte becomes 0.
        m_netmask[i] = static_cast<uint8_t>(0xFF << (8 - bits));
        m_network.m_addr[i] &= m_netmask[i];
        bits_left -= bits;
    }
}

CSubNet::CSubNet(const CNetAddr& address, const CNetAddr& mask)
{
    if (!HasPrefixes(address) || mask.m_net != address.m_net) return;

    const CSubNet prefix{address, CountLeadingOnes(mask.Bytes())};
    const bool contiguous{std::ranges::equal(mask.Bytes(), std::span{prefix.m_netmask}.first(mask.Bytes().size()))};
    if (contiguous) *this = prefix;
}

CSubNet::CSubNet(const CNetAddr& address)
{
    if (HasPrefixes(address)) {
        *this = CSubNet{address, BitLength(address)};
    } else if (!address.IsInternal()) {
        m_network = address;
        m_valid = true;
    }
}

bool CSubNet::Match(const CNetAddr& address) const
{
    if (!m_valid || address.m_net != m_network.m_net || !address.IsValid()) return false;
    if (!HasPrefixes(address)) return address == m_network;

    for (size_t i = 0; i < m_netmask.size(); ++i) {
        if ((address.m_addr[i] & m_netmask[i]) != m_network.m_addr[i]) return false;
    }
    return true;
}

std::string CSubNet::ToString() const
{
    if (!HasPrefixes(m_network)) return m_network.ToStringAddr();
    return strprintf("%s/%u", m_network.ToStringAddr(), unsigned{CountLeadingOnes(m_netmask)});
}

bool operator<(const CSubNet& a, const CSubNet& b)
{
    return std::tie(a.m_network, a.m_netmask) < std::tie(b.m_network, b.m_netmask);
}
