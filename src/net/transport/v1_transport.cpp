/*
 * Cuts a plaintext byte stream into messages and frames outgoing ones, with each direction's state
 * under its own mutex. Incoming bytes fill a fixed-size header first; once that passes its checks,
 * the payload is collected and hashed in the same step. Taking the finished message verifies the
 * hash and rearms the receiver for the next header. On the way out one message at a time is held
 * as a header and a payload, and a single offset runs through first the one and then the other.
 */
#include "net/transport/v1_transport.h"

#include "consensus/chain_params.h"
#include "crypto/endian.h"
#include "logging/log.h"
#include "support/bytes.h"
#include "util/encodings.h"
#include "util/random.h"
#include "util/text.h"

#include <algorithm>
#include <cassert>
#include <utility>

V1Transport::V1Transport(NodeId node_id) : m_message_start{Params().MessageStart()}, m_node_id{node_id} {}

void V1Transport::Reset()
{
    m_header_pos = 0;
    m_header_done = false;
    m_payload_buffer.Expect(0);
    m_hasher.Reset();
}

bool V1Transport::CompleteInternal() const
{
    // A message without payload is complete as soon as its header is accepted. A freshly reset
    // receiver misses nothing either, so the header flag is what tells the two apart.
    return m_header_done && m_payload_buffer.Missing() == 0;
}

bool V1Transport::IsReceivedMessageComplete() const
{
    LOCK(m_recv_mutex);
    return CompleteInternal();
}

bool V1Transport::ReceiveBytes(std::span<const std::byte>& bytes)
{
    LOCK(m_recv_mutex);
    if (m_header_done) {
        // While a complete message waits, nothing is missing, so this takes no bytes and the next
        // header stays with the caller.
        readData(bytes);
        return true;
    }
    if (readHeader(bytes)) return true;
    Reset();
    return false;
}

bool V1Transport::readHeader(std::span<const std::byte>& bytes)
{
    // A header may be spread over several calls. With 20 of its 24 bytes held and 10 offered, 4
    // are taken and 6 stay in `bytes` for the payload.
    const size_t count{std::min(m_header_buffer.size() - m_header_pos, bytes.size())};
    std::copy_n(bytes.begin(), count, m_header_buffer.begin() + m_header_pos);
    bytes = bytes.subspan(count);
    m_header_pos += count;
    if (m_header_pos < m_header_buffer.size()) return true;

    // The header is of fixed size, so any 24 bytes parse.
    SpanReader{m_header_buffer} >> m_header;
    if (m_header.m_message_start != m_message_start) {
        LogDebug(QZLog::NET, "Header error: Wrong MessageStart %s received, peer=%d\n",
                 HexStr(m_header.m_message_start), m_node_id);
        return false;
    }
    if (m_header.m_payload_size > MAX_PAYLOAD_SIZE) {
        LogDebug(QZLog::NET, "Header error: Size too large (%s, %u bytes), peer=%d\n",
                 SanitizeString(m_header.GetMessageType()), m_header.m_payload_size, m_node_id);
        return false;
    }
    m_payload_buffer.Expect(m_header.m_payload_size);
    m_header_done = true;
    return true;
}

void V1Transport::readData(std::span<const std::byte>& bytes)
{
    m_hasher.Write(AsUChars(m_payload_buffer.Consume(bytes)));
}

bool V1Transport::CheckMessage()
{
    std::array<unsigned char, CHash256::OUTPUT_SIZE> hash;
    m_hasher.Finalize(hash);
    AddRandomEvent(ReadLE32(hash.data()));

    const auto checksum{std::span{hash}.first<CMessageHeader::CHECKSUM_SIZE>()};
    if (!std::ranges::equal(checksum, m_header.m_checksum)) {
        LogDebug(QZLog::NET, "Header error: Wrong checksum (%s, %u bytes), expected %s was %s, peer=%d\n",
                 SanitizeString(m_header.GetMessageType()), m_header.m_payload_size, HexStr(checksum),
                 HexStr(m_header.m_checksum), m_node_id);
        return false;
    }
    if (!m_header.IsMessageTypeValid()) {
        LogDebug(QZLog::NET, "Header error: Invalid message type (%s, %u bytes), peer=%d\n",
                 SanitizeString(m_header.GetMessageType()), m_header.m_payload_size, m_node_id);
        return false;
    }
    return true;
}

CNetMessage V1Transport::GetReceivedMessage(NodeClock::time_point time, bool& reject)
{
    LOCK(m_recv_mutex);
    assert(CompleteInternal());

    CNetMessage message;
    message.m_payload = m_payload_buffer.Take();
    message.m_receive_time = time;
    message.m_payload_size = m_header.m_payload_size;
    message.m_wire_size = m_header.m_payload_size + CMessageHeader::HEADER_SIZE;
    message.m_type = m_header.GetMessageType();

    // The check needs the hash of this payload, so it must come before `Reset` clears the hasher.
    // A rejected message is reset in the same way, which leaves the stream aligned on the next
    // header.
    reject = !CheckMessage();
    Reset();
    return message;
}

bool V1Transport::QueueMessageToSend(CSerializedNetMsg& message)
{
    LOCK(m_send_mutex);
    // The flag is needed besides the offset: a message with an empty payload has offset 0 and size
    // 0, and would look sent while its header still waits.
    if (m_header_pending || m_send_offset < m_send_message.m_payload.size()) return false;

    // The header must be built before the move below, because it reads the type, size and hash of
    // `message`.
    CMessageHeader header{m_message_start, message.m_type, static_cast<uint32_t>(message.m_payload.size())};
    std::copy_n(Hash(message.m_payload).data(), header.m_checksum.size(), header.m_checksum.begin());
    m_send_header.clear();
    VectorWriter{m_send_header, 0} << header;

    m_send_message = std::move(message);
    m_header_pending = true;
    m_send_offset = 0;
    return true;
}

Transport::BytesToSend V1Transport::PeekBytesToSend(bool have_next_message) const
{
    LOCK(m_send_mutex);
    const auto& payload{m_send_message.m_payload};
    if (m_header_pending) {
        return {AsBytes(m_send_header).subspan(m_send_offset), have_next_message || !payload.empty(),
                m_send_message.m_type};
    }
    return {AsBytes(payload).subspan(m_send_offset), have_next_message, m_send_message.m_type};
}

void V1Transport::MarkBytesSent(size_t count)
{
    LOCK(m_send_mutex);
    m_send_offset += count;
    // The offset counts within one part only. At 10 of 24 header bytes this returns; at 24 the
    // offset goes back to 0 and the payload is next. `count` must not run past the part last
    // peeked, since the excess would be forgotten.
    if (m_send_offset < (m_header_pending ? m_send_header : m_send_message.m_payload).size()) return;

    if (!m_header_pending) m_send_message.m_payload = std::vector<unsigned char>{};
    m_header_pending = false;
    m_send_offset = 0;
}

size_t V1Transport::SendBufferMemoryUsage() const
{
    LOCK(m_send_mutex);
    return SerializedNetMsgMemoryUsage(m_send_message);
}
