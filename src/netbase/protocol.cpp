/*
 * Fills and checks message headers, names service bits and inventory types, and maps stored
 * version numbers to address encodings. The two naming helpers hold the names, so a new service
 * bit or inventory type needs a case there. An unknown inventory type comes back as an empty
 * optional, which one caller turns into an exception and the other into a printed number.
 */
#include "netbase/protocol.h"

#include "util/format.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <optional>
#include <stdexcept>

namespace {

/// The low bits of a stored version once held the writer's own version number, and mean nothing.
constexpr uint32_t ADDR_DISK_VERSION_BASE{220'000};
// Covers bits 0 to 18. The base, 220000, is below 2^19 = 524288, so this mask removes it whole
// when a version is read back.
constexpr uint32_t ADDR_DISK_VERSION_IGNORED_BITS{(1 << 19) - 1};
constexpr uint32_t ADDR_DISK_VERSION_V2_FLAG{1 << 29};

std::string ServiceBitName(int bit)
{
    switch (uint64_t{1} << bit) {
    case NODE_NETWORK: return "NETWORK";
    case NODE_BLOOM: return "BLOOM";
    case NODE_WITNESS: return "WITNESS";
    case NODE_COMPACT_FILTERS: return "COMPACT_FILTERS";
    case NODE_NETWORK_LIMITED: return "NETWORK_LIMITED";
    case NODE_P2P_V2: return "P2P_V2";
    default: return strprintf("UNKNOWN[2^%u]", bit);
    }
}

std::optional<std::string> InventoryTypeName(uint32_t type)
{
    // The flag is split off before the lookup, so 0x40000001 gives "witness-tx".
    const std::string prefix{(type & INV_WITNESS_FLAG) != 0 ? "witness-" : ""};
    switch (type & INV_TYPE_MASK) {
    case INV_TX: return prefix + NetMsgType::TX;
    case INV_WTX: return prefix + "wtx";
    case INV_BLOCK: return prefix + NetMsgType::BLOCK;
    case INV_FILTERED_BLOCK: return prefix + NetMsgType::MERKLEBLOCK;
    case INV_CMPCT_BLOCK: return prefix + NetMsgType::CMPCTBLOCK;
    default: return std::nullopt;
    }
}

} // namespace

CMessageHeader::CMessageHeader(const MessageStartChars& message_start, std::string_view type, uint32_t payload_size)
    : m_message_start{message_start}, m_payload_size{payload_size}
{
    assert(type.size() <= MESSAGE_TYPE_SIZE);
    // A type of 12 characters fills the field and leaves no terminating zero; a shorter one keeps
    // the zeros that the member starts with.
    std::ranges::copy(type, m_message_type.begin());
}

std::string CMessageHeader::GetMessageType() const
{
    return {m_message_type.begin(), std::ranges::find(m_message_type, 0)};
}

bool CMessageHeader::IsMessageTypeValid() const
{
    // "tx" and ten zeros pass, a letter after a zero fails, and a field of zeros alone passes.
    const auto padding{std::ranges::find_if(m_message_type, [](uint8_t byte) { return byte < ' ' || byte > '~'; })};
    return std::all_of(padding, m_message_type.end(), [](uint8_t byte) { return byte == 0; });
}

std::vector<std::string> serviceFlagsToStr(uint64_t flags)
{
    std::vector<std::string> names;
    for (int bit = 0; bit < std::numeric_limits<uint64_t>::digits; ++bit) {
        if ((flags >> bit & 1) != 0) names.push_back(ServiceBitName(bit));
    }
    return names;
}

uint32_t CAddress::DiskVersionOf(AddressEncoding encoding)
{
    return ADDR_DISK_VERSION_BASE | (encoding == AddressEncoding::V2 ? ADDR_DISK_VERSION_V2_FLAG : 0);
}

AddressEncoding CAddress::EncodingOfDiskVersion(uint32_t version, AddressEncoding allowed)
{
    // 220000 leaves 0 here and means V1, 220000 + 2^29 leaves just the V2 flag, and any other bit
    // from 19 up ends in the exception.
    const uint32_t flags{version & ~ADDR_DISK_VERSION_IGNORED_BITS};
    if (flags == 0) return AddressEncoding::V1;
    if (flags == ADDR_DISK_VERSION_V2_FLAG && allowed == AddressEncoding::V2) return AddressEncoding::V2;
    throw std::ios_base::failure{"Unsupported CAddress disk format version"};
}

std::string CInv::GetMessageType() const
{
    if (auto name{InventoryTypeName(type)}) return *std::move(name);
    throw std::out_of_range{strprintf("CInv::GetMessageType(): type=%d unknown type", static_cast<int32_t>(type))};
}

std::string CInv::ToString() const
{
    if (const auto name{InventoryTypeName(type)}) return strprintf("%s %s", *name, hash.ToString());
    return strprintf("0x%08x %s", type, hash.ToString());
}

GenTxid ToGenTxid(const CInv& inv)
{
    assert(inv.IsGenTxMsg());
    // INV_WITNESS_TX asks for witness data but still names the transaction by its txid, so it
    // takes the last line.
    if (inv.type == INV_WTX) return Wtxid::FromUint256(inv.hash);
    return Txid::FromUint256(inv.hash);
}
