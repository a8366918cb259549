#pragma once

#include "consensus/message_start.h"
#include "crypto/hash.h"
#include "net/node_id.h"
#include "net/transport/receive_buffer.h"
#include "net/transport/transport.h"
#include "netbase/protocol.h"
#include "util/sync.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

/// The plaintext transport of the selected network: every message is a `CMessageHeader` and its payload.
class V1Transport final : public Transport
{
public:
    /// `node_id` only labels log lines.
    explicit V1Transport(NodeId node_id);

    Info GetTransportInfo() const override { return {TransportProtocolType::V1, std::nullopt}; }
    bool IsReceivedMessageComplete() const override;
    bool ReceiveBytes(std::span<const std::byte>& bytes) override;
    CNetMessage GetReceivedMessage(NodeClock::time_point time, bool& reject) override;
    bool QueueMessageToSend(CSerializedNetMsg& message) override;
    BytesToSend PeekBytesToSend(bool have_next_message) const override;
    void MarkBytesSent(size_t count) override;
    size_t SendBufferMemoryUsage() const override;
    bool ShouldRetryWithV1() const override { return false; }

private:
    void Reset() EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    bool CompleteInternal() const EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    [[nodiscard]] bool readHeader(std::span<const std::byte>& bytes) EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    void readData(std::span<const std::byte>& bytes) EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    /// Whether the checksum and the type of the complete message are sound. Uses the hasher up.
    [[nodiscard]] bool CheckMessage() EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);

    const MessageStartChars m_message_start;
    const NodeId m_node_id;

    mutable Mutex m_recv_mutex;
    std::array<std::byte, CMessageHeader::HEADER_SIZE> m_header_buffer GUARDED_BY(m_recv_mutex){};
    size_t m_header_pos GUARDED_BY(m_recv_mutex){0};
    bool m_header_done GUARDED_BY(m_recv_mutex){false};
    CMessageHeader m_header GUARDED_BY(m_recv_mutex);
    ReceiveBuffer m_payload_buffer GUARDED_BY(m_recv_mutex);
    /// Fed as the payload arrives, while it is still in the processor's cache.
    CHash256 m_hasher GUARDED_BY(m_recv_mutex);

    mutable Mutex m_send_mutex;
    std::vector<unsigned char> m_send_header GUARDED_BY(m_send_mutex);
    CSerializedNetMsg m_send_message GUARDED_BY(m_send_mutex);
    bool m_header_pending GUARDED_BY(m_send_mutex){false};
    /// Into the header while that is pending, then into the payload.
    size_t m_send_offset GUARDED_BY(m_send_mutex){0};
};
