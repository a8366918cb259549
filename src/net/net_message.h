#pragma once

#include "serialize/streams.h"
#include "util/time.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// Announcing a longer payload is a protocol error.
inline constexpr uint32_t MAX_PAYLOAD_SIZE{32 * 1024 * 1024};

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
