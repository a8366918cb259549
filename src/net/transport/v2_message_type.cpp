/*
 * Translates message type names to the compact form used inside encrypted packets, and back. Both
 * directions share one table whose positions are the ids on the wire, so moving an entry would
 * change what peers understand.
 */
#include "net/transport/v2_message_type.h"

#include "netbase/protocol.h"
#include "serialize/streams.h"
#include "support/bytes.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>

namespace {

constexpr uint8_t LONG_FORM_MARKER{0};

/// The index is the id.
constexpr std::array<std::string_view, 38> V2_SHORT_MESSAGE_IDS{
    "", // The marker of the long form.
    NetMsgType::ADDR,
    NetMsgType::BLOCK,
    NetMsgType::BLOCKTXN,
    NetMsgType::CMPCTBLOCK,
    NetMsgType::FEEFILTER,
    NetMsgType::FILTERADD,
    NetMsgType::FILTERCLEAR,
    NetMsgType::FILTERLOAD,
    NetMsgType::GETBLOCKS,
    NetMsgType::GETBLOCKTXN,
    NetMsgType::GETDATA,
    NetMsgType::GETHEADERS,
    NetMsgType::HEADERS,
    NetMsgType::INV,
    NetMsgType::MEMPOOL,
    NetMsgType::MERKLEBLOCK,
    NetMsgType::NOTFOUND,
    NetMsgType::PING,
    NetMsgType::PONG,
    NetMsgType::SENDCMPCT,
    NetMsgType::TX,
    NetMsgType::GETCFILTERS,
    NetMsgType::CFILTER,
    NetMsgType::GETCFHEADERS,
    NetMsgType::CFHEADERS,
    NetMsgType::GETCFCHECKPT,
    NetMsgType::CFCHECKPT,
    NetMsgType::ADDRV2,
    "", // 29 to 36 are not assigned.
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    NetMsgType::FEATURE,
};

} // namespace

std::vector<std::byte> EncodeV2MessageType(std::string_view type)
{
    // The search starts behind entry 0, which is no id. `ADDR` is found at index 1 and becomes the
    // single byte 1.
    const auto found{std::find(V2_SHORT_MESSAGE_IDS.begin() + 1, V2_SHORT_MESSAGE_IDS.end(), type)};
    if (found != V2_SHORT_MESSAGE_IDS.end()) return {static_cast<std::byte>(found - V2_SHORT_MESSAGE_IDS.begin())};

    assert(type.size() <= CMessageHeader::MESSAGE_TYPE_SIZE);
    // The zeros that the vector starts with serve as marker and as padding: a name of 5 characters
    // gives 13 bytes, the first and the last 7 of them zero.
    std::vector<std::byte> encoded(sizeof(LONG_FORM_MARKER) + CMessageHeader::MESSAGE_TYPE_SIZE);
    std::ranges::copy(AsBytes(type), encoded.begin() + sizeof(LONG_FORM_MARKER));
    return encoded;
}

std::optional<std::string> DecodeV2MessageType(DataStream& contents)
{
    if (contents.empty()) return std::nullopt;
    uint8_t id;
    contents >> id;
    // Ids from 38 up are refused before they can index the table.
    if (id >= V2_SHORT_MESSAGE_IDS.size()) return std::nullopt;
    if (id != LONG_FORM_MARKER) return std::string{V2_SHORT_MESSAGE_IDS[id]};

    // The long form is the type field of a plaintext header.
    CMessageHeader header;
    // The length is tested before reading, so that contents cut short give nothing instead of a
    // failed read.
    if (contents.size() < header.m_message_type.size()) return std::nullopt;
    contents >> header.m_message_type;
    if (!header.IsMessageTypeValid()) return std::nullopt;
    return header.GetMessageType();
}
