#pragma once

#include "serialize/streams.h"
#include "util/time.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/// Announcing a longer payload is a protocol error.
inline constexpr uint32_t MAX_PAYLOAD_SIZE{32 * 1024 * 1024};

/// Work on a received payload that began before the message's turn came. The payload belongs to the work until
/// `Finish` gives it back.
class PayloadWork
{
public:
    virtual ~PayloadWork() = default;
    /// What the payload occupied when the work took it; it counts against the peer's receive buffer as before.
    virtual size_t PayloadMemoryUsage() const = 0;
    /// Waits until the work has ended, and gives the payload back unread.
    [[nodiscard]] virtual DataStream Finish() = 0;
};

/// A message received from a peer. It can only be moved, so that a block is never copied by accident.
struct CNetMessage {
    CNetMessage() = default;
    CNetMessage(CNetMessage&&) = default;
    CNetMessage& operator=(CNetMessage&&) = default;

    DataStream m_payload;
    /// When its last byte arrived.
    NodeClock::time_point m_receive_time;
    uint32_t m_payload_size{0};
    /// The payload together with the framing of the transport.
    uint32_t m_wire_size{0};
    std::string m_type;
    /// Set when the payload was handed to a worker as soon as the message was complete; `m_payload` is then empty
    /// until the work is finished.
    std::unique_ptr<PayloadWork> m_work;
};

/// A message to send, already serialized. It is copied only by `Copy`.
struct CSerializedNetMsg {
    CSerializedNetMsg() = default;
    /// `type` must not be longer than 12 characters.
    explicit CSerializedNetMsg(std::string type, std::vector<unsigned char> payload = {})
        : m_payload{std::move(payload)}, m_type{std::move(type)}
    {}
    CSerializedNetMsg(CSerializedNetMsg&&) = default;
    CSerializedNetMsg& operator=(CSerializedNetMsg&&) = default;

    CSerializedNetMsg Copy() const { return CSerializedNetMsg{m_type, m_payload}; }

    std::vector<unsigned char> m_payload;
    std::string m_type;
};

/// What a message counts against the receive and the send buffer limit of its peer.
size_t NetMessageMemoryUsage(const CNetMessage& message);
size_t SerializedNetMsgMemoryUsage(const CSerializedNetMsg& message);
