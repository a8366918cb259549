#pragma once

#include "net/connection_type.h"
#include "net/net_message.h"
#include "util/time.h"
#include "util/uint256.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>

/// Turns the bytes of one connection into messages, and messages into bytes. It never touches the socket.
///
/// Receiving and sending are locked separately, so each may run on a thread of its own. The owner must see to it that
/// only one thread at a time runs a sequence of calls in either direction.
class Transport
{
public:
    struct Info {
        TransportProtocolType transport_type;
        /// Only for an established encrypted session. Both ends have the same one.
        std::optional<uint256> session_id;
    };

    /// The views last until the next call that changes the sending side.
    struct BytesToSend {
        std::span<const std::byte> bytes;
        /// Whether further bytes will be ready as soon as these are sent.
        bool more;
        /// The type of the message that the bytes belong to; empty for a handshake.
        const std::string& message_type;
    };

    virtual ~Transport() = default;

    virtual Info GetTransportInfo() const = 0;

    /// Whether a message waits for `GetReceivedMessage`. No bytes are consumed while one does.
    virtual bool IsReceivedMessageComplete() const = 0;

    /// Consumes bytes from the front of `bytes`, never past the end of a message; call it again for the rest.
    /// After a failure, which is logged, the connection must be closed.
    [[nodiscard]] virtual bool ReceiveBytes(std::span<const std::byte>& bytes) = 0;

    /// Takes the complete message. `reject` tells that it is damaged: drop it, but keep the connection.
    virtual CNetMessage GetReceivedMessage(NodeClock::time_point time, bool& reject) = 0;

    /// Takes `message` over, unless earlier bytes are still unsent or the handshake is not far enough.
    /// A refused message is left as it was.
    [[nodiscard]] virtual bool QueueMessageToSend(CSerializedNetMsg& message) = 0;

    /// The bytes to write next, if any. `have_next_message` says that the caller has another message to queue.
    virtual BytesToSend PeekBytesToSend(bool have_next_message) const = 0;

    /// Records that the first `count` bytes of those last peeked have been written.
    virtual void MarkBytesSent(size_t count) = 0;

    /// An estimate of the memory that the sending side holds.
    virtual size_t SendBufferMemoryUsage() const = 0;

    /// Whether the way this connection ended suggests a peer that speaks only plaintext.
    virtual bool ShouldRetryWithV1() const = 0;
};
