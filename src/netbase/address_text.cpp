/*
 * Converts addresses between raw bytes and text: onion and I2P names in both directions, IPv4,
 * IPv6 and CJDNS only to text. SetSpecial tries the two name parsers in turn, and each calls
 * Assign only after its last check, so a rejected name leaves the address as it was.
 * OnionNameBytes serves both the onion parser and the printer, which keeps them agreed on checksum
 * and version.
 */
#include "netbase/net_address.h"

#include "crypto/endian.h"
#include "crypto/sha3.h"
#include "support/bytes.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/text.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace {

constexpr std::string_view ONION_SUFFIX{".onion"};
constexpr std::string_view ONION_CHECKSUM_LABEL{".onion checksum"};
constexpr uint8_t ONION_VERSION{3};
constexpr size_t ONION_CHECKSUM_SIZE{2};

constexpr std::string_view I2P_SUFFIX{".b32.i2p"};
/// 32 bytes in Base32 without padding.
constexpr size_t I2P_BASE32_LENGTH{52};

constexpr size_t IPV6_GROUPS{8};

std::array<uint8_t, ONION_CHECKSUM_SIZE> OnionChecksum(std::span<const uint8_t> public_key)
{
    std::array<uint8_t, SHA3_256::OUTPUT_SIZE> digest;
    // The order of the writes is part of the onion address format; a change would make every
    // existing name fail its checksum.
    SHA3_256{}.Write(AsUChars(ONION_CHECKSUM_LABEL)).Write(public_key).Write({&ONION_VERSION, 1}).Finalize(digest);
    return {digest[0], digest[1]};
}

/// What an onion name spells in Base32: the key, its checksum and the version.
std::vector<uint8_t> OnionNameBytes(std::span<const uint8_t> public_key)
{
    std::vector<uint8_t> bytes{public_key.begin(), public_key.end()};
    for (const uint8_t byte : OnionChecksum(public_key)) {
        bytes.push_back(byte);
    }
    // The version goes last, after key and checksum. 32 + 2 + 1 = 35 bytes are 280 bits, exactly
    // 56 Base32 characters, so onion names carry no padding.
    bytes.push_back(ONION_VERSION);
    return bytes;
}

// A half-open range of group indexes; the default, with length 0, contains no index.
struct GroupRun {
    size_t start{0};
    size_t length{0};

    bool Contains(size_t index) const { return index >= start && index < start + length; }
};

/// The run of zero groups that "::" replaces: the first of the longest, and never a single group.
GroupRun FindCompressedRun(const std::array<uint16_t, IPV6_GROUPS>& groups)
{
    GroupRun longest;
    GroupRun current;
    for (size_t i = 0; i < groups.size(); ++i) {
        // A non-zero group starts an empty run just behind itself. For 1:0:0:2:0:0:0:3 the runs
        // found are {1, 2} and then {4, 3}, and the second wins.
        current = groups[i] == 0 ? GroupRun{current.start, current.length + 1} : GroupRun{i + 1, 0};
        // The strict comparison keeps the earlier of two equally long runs.
        if (current.length > longest.length) longest = current;
    }
    return longest.length >= 2 ? longest : GroupRun{};
}

/// The canonical form of RFC 5952, except that it never ends in a dotted quad.
std::string IPv6ToString(std::span<const uint8_t> bytes, uint32_t scope_id)
{
    std::array<uint16_t, IPV6_GROUPS> groups;
    for (size_t i = 0; i < groups.size(); ++i) {
        groups[i] = ReadBE16(&bytes[2 * i]);
    }
    const GroupRun compressed{FindCompressedRun(groups)};

    std::string text;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (!compressed.Contains(i)) {
            // No colon is added at the start or after "::", which already ends in one. With groups
            // 2 to 6 compressed, the pieces "2001", ":db8", "::" and "1" make 2001:db8::1.
            text += strprintf("%s%x", text.empty() || text.back() == ':' ? "" : ":", groups[i]);
        } else if (i == compressed.start) {
            text += "::";
        }
    }
    if (scope_id != 0) text += strprintf("%%%u", scope_id);
    return text;
}

} // namespace

std::string OnionToString(std::span<const uint8_t> public_key)
{
    assert(public_key.size() == ADDR_TORV3_SIZE);
    return Base32Encode(OnionNameBytes(public_key)).append(ONION_SUFFIX);
}

bool CNetAddr::SetSpecial(std::string_view name)
{
    if (ContainsNul(name)) return false;
    return SetTor(name) || SetI2P(name);
}

bool CNetAddr::SetTor(std::string_view name)
{
    if (!name.ends_with(ONION_SUFFIX)) return false;
    name.remove_suffix(ONION_SUFFIX.size());

    const auto decoded{Base32Decode(name)};
    // The size must be checked before first(), which is undefined for a span that is too short.
    if (!decoded || decoded->size() < ADDR_TORV3_SIZE) return false;
    const auto public_key{std::span{*decoded}.first(ADDR_TORV3_SIZE)};
    // Rebuilding the full name from the key checks checksum, version and total length in one
    // comparison.
    if (*decoded != OnionNameBytes(public_key)) return false;

    Assign(NET_ONION, public_key);
    return true;
}

bool CNetAddr::SetI2P(std::string_view name)
{
    // Fixing the length first also keeps the substr calls below within the name.
    if (name.size() != I2P_BASE32_LENGTH + I2P_SUFFIX.size()) return false;
    if (AsciiToLower(name.substr(I2P_BASE32_LENGTH)) != I2P_SUFFIX) return false;

    // Base32 works in blocks of 8 characters, so the 52 of the name need four of padding to reach
    // 56.
    const auto decoded{Base32Decode(strprintf("%s====", name.substr(0, I2P_BASE32_LENGTH)))};
    if (!decoded || decoded->size() != ADDR_I2P_SIZE) return false;

    Assign(NET_I2P, *decoded);
    return true;
}

std::string CNetAddr::ToStringAddr() const
{
    switch (m_net) {
    case NET_IPV4: {
        const std::array<unsigned, ADDR_IPV4_SIZE> parts{m_addr[0], m_addr[1], m_addr[2], m_addr[3]};
        return strprintf("%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    }
    case NET_IPV6: return IPv6ToString(Bytes(), m_scope_id);
    case NET_ONION: return OnionToString(Bytes());
    case NET_I2P: return Base32Encode(Bytes(), /*pad=*/false).append(I2P_SUFFIX);
    case NET_CJDNS: return IPv6ToString(Bytes(), /*scope_id=*/0);
    case NET_INTERNAL: return Base32Encode(Bytes()) + ".internal";
    // These values have no text form, so an address stored under either ends the program.
    case NET_UNROUTABLE:
    case NET_MAX: break;
    }
    std::abort();
}

std::string CService::ToStringAddrPort() const
{
    // The brackets separate the colons of the address from the one before the port, as in
    // [::1]:80.
    if (IsIPv6() || IsCJDNS()) return strprintf("[%s]:%u", ToStringAddr(), m_port);
    return strprintf("%s:%u", ToStringAddr(), m_port);
}
