/*
 * Classifies addresses by comparing their leading bits with reserved ranges, then derives
 * validity, routability, network class and reachability from the results. The range predicates go
 * through MatchesPrefix behind a check of the network, so an IPv4 range never matches an IPv6
 * address or the reverse. IsRoutable builds on IsValid and IsLocal; GetNetwork, HasLinkedIPv4 and
 * GetReachabilityFrom build on IsRoutable, so a change to one range can alter all of them.
 */
#include "netbase/net_address.h"

#include "crypto/endian.h"

#include <algorithm>
#include <cassert>
#include <initializer_list>

namespace {

/// Whether `bytes` begin with the first `bits` bits of `prefix`, which spells out every byte that they touch.
bool MatchesPrefix(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> prefix, int bits)
{
    auto byte{bytes.begin()};
    for (const uint8_t expected : prefix) {
        // Shifts out the low bits that a partly covered byte leaves open. For {172, 16} with 12
        // bits, the second byte has 4 bits left to compare, so 31 still matches: 16 ^ 31 = 15, and
        // 15 >> 4 = 0.
        const int ignored_bits{std::max(8 - bits, 0)};
        if ((*byte++ ^ expected) >> ignored_bits != 0) return false;
        bits -= 8;
    }
    return true;
}

bool InIPv4Range(const CNetAddr& address, std::initializer_list<uint8_t> prefix, int bits)
{
    return address.IsIPv4() && MatchesPrefix(address.Bytes(), prefix, bits);
}

bool InIPv6Range(const CNetAddr& address, std::initializer_list<uint8_t> prefix, int bits)
{
    // The network test has to come first: a 16-byte prefix would otherwise read past the four
    // bytes of an IPv4 address.
    return address.IsIPv6() && MatchesPrefix(address.Bytes(), prefix, bits);
}

// GetReachabilityFrom hands these out as plain ints, counted from 0, so reordering or inserting an
// enumerator changes the numbers that callers get.
enum Reachability {
    REACH_UNREACHABLE,
    REACH_DEFAULT,
    REACH_TEREDO,
    REACH_IPV6_WEAK,
    REACH_IPV4,
    REACH_IPV6_STRONG,
    REACH_PRIVATE,
};

/// A peer whose network we cannot tell, such as one that comes in over loopback.
bool IsUnknownNetwork(Network net)
{
    return net == NET_UNROUTABLE || net == NET_INTERNAL;
}

Reachability IPv6Reachability(const CNetAddr& ours, const CNetAddr& partner, Network theirs)
{
    if (theirs != NET_IPV6 && !IsUnknownNetwork(theirs)) return REACH_DEFAULT;
    // Tested before the partner is looked at, so a Teredo address of ours gets this rank even
    // towards a native IPv6 partner.
    if (ours.IsRFC4380()) return REACH_TEREDO;

    const bool tunnelled{ours.IsRFC3964() || ours.IsRFC6052() || ours.IsRFC6145()};
    // An unknown network passes the first test above but is not native, so it yields at most
    // REACH_IPV6_WEAK.
    const bool partner_is_native{theirs == NET_IPV6 && !partner.IsRFC4380()};
    return partner_is_native && !tunnelled ? REACH_IPV6_STRONG : REACH_IPV6_WEAK;
}

} // namespace

bool CNetAddr::IsRFC1918() const
{
    return InIPv4Range(*this, {10}, 8) || InIPv4Range(*this, {192, 168}, 16) || InIPv4Range(*this, {172, 16}, 12);
}

bool CNetAddr::IsRFC2544() const
{
    return InIPv4Range(*this, {198, 18}, 15);
}

bool CNetAddr::IsRFC3927() const
{
    return InIPv4Range(*this, {169, 254}, 16);
}

bool CNetAddr::IsRFC5737() const
{
    return InIPv4Range(*this, {192, 0, 2}, 24) || InIPv4Range(*this, {198, 51, 100}, 24) ||
           InIPv4Range(*this, {203, 0, 113}, 24);
}

bool CNetAddr::IsRFC6598() const
{
    return InIPv4Range(*this, {100, 64}, 10);
}

bool CNetAddr::IsRFC3849() const
{
    return InIPv6Range(*this, {0x20, 0x01, 0x0D, 0xB8}, 32);
}

bool CNetAddr::IsRFC9637() const
{
    return InIPv6Range(*this, {0x3F, 0xFF, 0x00}, 20);
}

bool CNetAddr::IsRFC3964() const
{
    return InIPv6Range(*this, {0x20, 0x02}, 16);
}

bool CNetAddr::IsRFC4193() const
{
    // Seven bits leave the lowest bit of the byte open, so both 0xFC and 0xFD match.
    return InIPv6Range(*this, {0xFC}, 7);
}

bool CNetAddr::IsRFC4380() const
{
    return InIPv6Range(*this, {0x20, 0x01, 0x00, 0x00}, 32);
}

bool CNetAddr::IsRFC4843() const
{
    return InIPv6Range(*this, {0x20, 0x01, 0x00, 0x10}, 28);
}

bool CNetAddr::IsRFC7343() const
{
    return InIPv6Range(*this, {0x20, 0x01, 0x00, 0x20}, 28);
}

bool CNetAddr::IsRFC4862() const
{
    // All 64 bits count, so the six bytes after FE 80 must be zero as well.
    return InIPv6Range(*this, {0xFE, 0x80, 0, 0, 0, 0, 0, 0}, 64);
}

bool CNetAddr::IsRFC6052() const
{
    return InIPv6Range(*this, {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0}, 96);
}

bool CNetAddr::IsRFC6145() const
{
    return InIPv6Range(*this, {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, 96);
}

bool CNetAddr::IsTunnelBroker() const
{
    return InIPv6Range(*this, {0x20, 0x01, 0x04, 0x70}, 32);
}

bool CNetAddr::IsBindAny() const
{
    // Compares the whole of m_addr, so for IPv4 the storage beyond the address's own four bytes
    // must be zero too.
    return (IsIPv4() || IsIPv6()) && m_addr == decltype(m_addr){};
}

bool CNetAddr::IsLocal() const
{
    return InIPv4Range(*this, {127}, 8) || InIPv4Range(*this, {0}, 8) ||
           InIPv6Range(*this, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128);
}

bool CNetAddr::IsValid() const
{
    switch (m_net) {
    case NET_IPV4: return !IsBindAny() && !InIPv4Range(*this, {255, 255, 255, 255}, 32);
    case NET_IPV6: return !IsBindAny() && !IsRFC3849() && !IsRFC9637();
    case NET_CJDNS: return m_addr[0] == CJDNS_PREFIX;
    // Onion and I2P addresses have no reserved values here and count as valid; internal ones do
    // not.
    default: return !IsInternal();
    }
}

bool CNetAddr::IsRoutable() const
{
    if (!IsValid() || IsLocal()) return false;
    if (IsIPv4()) return !(IsRFC1918() || IsRFC2544() || IsRFC3927() || IsRFC6598() || IsRFC5737());
    // The IPv6 predicates are false for onion, I2P and CJDNS addresses, which are therefore
    // routable once valid.
    return !(IsRFC4862() || IsRFC4193() || IsRFC4843() || IsRFC7343());
}

bool CNetAddr::HasLinkedIPv4() const
{
    return IsRoutable() && (IsIPv4() || IsRFC6145() || IsRFC6052() || IsRFC3964() || IsRFC4380());
}

uint32_t CNetAddr::GetLinkedIPv4() const
{
    // 6to4 puts the address straight after its 16-bit prefix; all the others put it last.
    if (IsRFC3964()) return ReadBE32(&m_addr[2]);
    const uint32_t last{ReadBE32(Bytes().last(ADDR_IPV4_SIZE).data())};
    // Teredo stores the IPv4 address with every bit inverted: 0xF5FFFFFE stands for 0x0A000001.
    if (IsRFC4380()) return ~last;
    // Callers must make sure that HasLinkedIPv4 holds, since any other address has no IPv4 address
    // to return.
    assert(IsIPv4() || IsRFC6052() || IsRFC6145());
    return last;
}

Network CNetAddr::GetNetwork() const
{
    // Internal addresses are never valid, hence never routable, so they need their own test to
    // keep their network.
    return IsInternal() || IsRoutable() ? m_net : NET_UNROUTABLE;
}

Network CNetAddr::GetNetClass() const
{
    return HasLinkedIPv4() ? NET_IPV4 : GetNetwork();
}

int CNetAddr::GetReachabilityFrom(const CNetAddr& partner) const
{
    if (!IsRoutable()) return REACH_UNREACHABLE;

    const Network theirs{partner.GetNetwork()};
    switch (m_net) {
    case NET_IPV4: return theirs == NET_I2P || theirs == NET_CJDNS ? REACH_DEFAULT : REACH_IPV4;
    case NET_IPV6: return IPv6Reachability(*this, partner, theirs);
    // Unlike the default case below, an unknown partner network also ranks as private for an onion
    // address.
    case NET_ONION: return theirs == NET_ONION || IsUnknownNetwork(theirs) ? REACH_PRIVATE : REACH_DEFAULT;
    default: return theirs == m_net ? REACH_PRIVATE : REACH_DEFAULT;
    }
}
