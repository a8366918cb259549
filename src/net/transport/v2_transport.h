#pragma once

#include "net/node_id.h"
#include "net/transport/receive_buffer.h"
#include "net/transport/transport.h"
#include "net/transport/v1_transport.h"
#include "netbase/transport_cipher.h"
#include "util/sync.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

/// The encrypted transport (ZQP324), whose every byte looks random.
///
/// Each side sends a public key and some garbage; then, once it has the other's key, a terminator that ends the garbage
/// and a version packet; then one packet for each message. A responder that is greeted by a plaintext version message
/// becomes a `V1Transport`, so that one port serves both kinds of peer.
class V2Transport final : public Transport
{
public:
    /// The most garbage that may follow a key.
    static constexpr size_t GARBAGE_LIMIT{4095};

    /// `key`, the 32 bytes of `entropy` and `garbage` must be fresh for every connection.
    V2Transport(NodeId peer_id, bool initiator, const CKey& key, std::span<const std::byte> entropy,
                std::vector<std::byte> garbage);

    Info GetTransportInfo() const override;
    bool IsReceivedMessageComplete() const override;
    bool ReceiveBytes(std::span<const std::byte>& bytes) override;
    CNetMessage GetReceivedMessage(NodeClock::time_point time, bool& reject) override;
    /// A message too long for the length field of a packet is taken and dropped.
    bool QueueMessageToSend(CSerializedNetMsg& message) override;
    BytesToSend PeekBytesToSend(bool have_next_message) const override;
    void MarkBytesSent(size_t count) override;
    size_t SendBufferMemoryUsage() const override;
    bool ShouldRetryWithV1() const override;

private:
    /// In the order in which they are passed; only `MESSAGE_READY` leads back.
    enum class RecvState : uint8_t {
        /// A responder whose first bytes could still be a plaintext header.
        KEY_OR_PLAINTEXT,
        KEY,
        GARBAGE,
        VERSION,
        MESSAGES,
        MESSAGE_READY,
        PLAINTEXT,
    };

    enum class SendState : uint8_t {
        /// A responder is silent until it knows what the peer speaks.
        WAIT_FOR_PEER,
        /// Our key is on its way, and the peer's has not arrived.
        HANDSHAKE,
        READY,
        PLAINTEXT,
    };

    // Each takes what its stage needs from the front of `bytes`, and moves on to the next stage when it has it all.
    void ProcessReceivedPrefixBytes(std::span<const std::byte>& bytes) EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    [[nodiscard]] bool ProcessReceivedKeyBytes(std::span<const std::byte>& bytes)
        EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    [[nodiscard]] bool ProcessReceivedGarbageBytes(std::span<const std::byte>& bytes)
        EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    [[nodiscard]] bool ProcessReceivedLengthBytes(std::span<const std::byte>& bytes)
        EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    [[nodiscard]] bool ProcessReceivedPacketBytes(std::span<const std::byte>& bytes)
        EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);

    /// Tops `m_recv_buffer` up towards `size` bytes, and returns whether it has them.
    bool FillReceiveBuffer(std::span<const std::byte>& bytes, size_t size) EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex);
    void SwitchToPlaintext() EXCLUSIVE_LOCKS_REQUIRED(m_recv_mutex, m_send_mutex);
    void BeginHandshake() EXCLUSIVE_LOCKS_REQUIRED(m_send_mutex);
    void FinishHandshake(const EllSwiftPubKey& their_key) EXCLUSIVE_LOCKS_REQUIRED(m_send_mutex);
    /// Adds to the send buffer a packet whose contents are `prefix` followed by `payload`.
    void AppendPacket(std::span<const std::byte> prefix, std::span<const std::byte> payload,
                      std::span<const std::byte> aad) EXCLUSIVE_LOCKS_REQUIRED(m_send_mutex);

    /// Initialised with both locks held; after that each direction is used under its own.
    V2TransportCipher m_cipher;
    const bool m_initiator;
    const NodeId m_peer_id;
    V1Transport m_fallback;

    /// Taken before `m_send_mutex`.
    mutable Mutex m_recv_mutex;
    RecvState m_recv_state GUARDED_BY(m_recv_mutex);
    /// The part received of the key, of the garbage, or of a packet's length.
    std::vector<std::byte> m_recv_buffer GUARDED_BY(m_recv_mutex);
    /// The length of the contents of the packet under way, once that is known, and the rest of that packet.
    std::optional<uint32_t> m_recv_length GUARDED_BY(m_recv_mutex);
    ReceiveBuffer m_recv_packet GUARDED_BY(m_recv_mutex);
    /// The peer's garbage, which its first packet vouches for.
    std::vector<std::byte> m_recv_aad GUARDED_BY(m_recv_mutex);
    DataStream m_recv_contents GUARDED_BY(m_recv_mutex);

    mutable Mutex m_send_mutex;
    SendState m_send_state GUARDED_BY(m_send_mutex){SendState::WAIT_FOR_PEER};
    std::vector<std::byte> m_send_buffer GUARDED_BY(m_send_mutex);
    size_t m_send_pos GUARDED_BY(m_send_mutex){0};
    /// Kept until our version packet has vouched for it.
    std::vector<std::byte> m_send_garbage GUARDED_BY(m_send_mutex);
    std::string m_send_type GUARDED_BY(m_send_mutex);
    /// Enough has been written for a plaintext peer to find it a bad header.
    bool m_sent_header_worth GUARDED_BY(m_send_mutex){false};
};

/// A transport with a new key and a random amount of garbage.
std::unique_ptr<V2Transport> MakeV2TransportForNode(NodeId peer_id, bool initiator);
