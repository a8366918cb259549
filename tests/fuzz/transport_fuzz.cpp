/*
 * Joins two transports back to back in memory and lets the input choose a sequence of sends,
 * partial deliveries and foreign bytes. Each direction queues messages at its sender, moves the
 * sender's pending bytes to its receiver and compares what comes out with what was queued, in
 * order. Both directions share the two transports and one flag, which ends the comparison for good
 * once foreign bytes are injected.
 */
#include "fuzz/fuzz.h"
#include "net/transport/v1_transport.h"
#include "net/transport/v2_transport.h"
#include "support/bytes.h"
#include "util/check.h"

#include <deque>

namespace {

std::unique_ptr<Transport> MakeTransport(bool encrypted, bool initiator, size_t garbage_size)
{
    if (!encrypted) return std::make_unique<V1Transport>(0);
    CKey key;
    key.Set(std::vector<uint8_t>(32, initiator ? 1 : 2), /*compressed=*/true);
    return std::make_unique<V2Transport>(0, initiator, key, std::vector<std::byte>(32),
                                         std::vector<std::byte>(garbage_size));
}

/// One direction of a connection. Until someone meddles with it, it must deliver exactly what was sent.
class Wire
{
public:
    Wire(Transport& sender, Transport& receiver, bool& meddled)
        : m_sender{sender}, m_receiver{receiver}, m_meddled{meddled}
    {}

    void Send(const char* type, const std::vector<uint8_t>& payload)
    {
        CSerializedNetMsg message{type, payload};
        // Only a message that the sender accepts is expected at the other end.
        if (m_sender.QueueMessageToSend(message)) m_expected.emplace_back(type, payload);
    }

    /// These two return whether the connection lives on.
    bool Carry(size_t limit)
    {
        const auto pending{m_sender.PeekBytesToSend(false).bytes};
        // Copied before the sender is told they are sent, as `pending` only views its bytes. With
        // 24 pending and a limit of 10, 10 go now and 14 stay for a later call.
        const std::vector bytes(pending.begin(), pending.begin() + std::min(limit, pending.size()));
        if (!bytes.empty()) m_sender.MarkBytesSent(bytes.size());
        return Deliver(bytes);
    }

    bool Inject(const std::vector<uint8_t>& bytes)
    {
        m_meddled = true;
        return Deliver(AsBytes(bytes));
    }

private:
    bool Deliver(std::span<const std::byte> bytes)
    {
        // `ReceiveBytes` advances the span past what it took, so one slice may complete several
        // messages.
        while (!bytes.empty()) {
            if (!m_receiver.ReceiveBytes(bytes)) {
                Assert(m_meddled);
                return false;
            }
            if (m_receiver.IsReceivedMessageComplete()) TakeMessage();
        }
        return true;
    }

    void TakeMessage()
    {
        bool reject{false};
        const CNetMessage message{m_receiver.GetReceivedMessage({}, reject)};
        // Returns only after the message was fetched, which frees the receiver for the next one.
        if (m_meddled) return;
        Assert(!reject && !m_expected.empty() && message.m_type == m_expected.front().m_type);
        Assert(std::ranges::equal(message.m_payload, AsBytes(m_expected.front().m_payload)));
        m_expected.pop_front();
    }

    Transport& m_sender;
    Transport& m_receiver;
    // Shared because foreign bytes one way can change what the other side answers.
    bool& m_meddled;
    std::deque<CSerializedNetMsg> m_expected;
};

} // namespace

/// Plain to plain, plain to a listener that must fall back, and encrypted: in any slices, and with foreign bytes.
void FuzzOne(FuzzedDataProvider& input)
{
    const auto garbage_size{[&] { return input.ConsumeIntegralInRange<size_t>(0, V2Transport::GARBAGE_LIMIT); }};
    const bool encrypted{input.ConsumeBool()};
    const auto dialler{MakeTransport(encrypted, /*initiator=*/true, garbage_size())};
    // An encrypted dialler always gets an encrypted listener; only a plain one draws a further
    // choice.
    const bool listener_offers_encryption{encrypted || input.ConsumeBool()};
    const auto listener{MakeTransport(listener_offers_encryption, /*initiator=*/false, garbage_size())};

    bool meddled{false};
    Wire outward{*dialler, *listener, meddled};
    Wire homeward{*listener, *dialler, meddled};
    outward.Send(NetMsgType::VERSION, {});

    for (bool alive{true}; alive && input.remaining_bytes() > 0;) {
        Wire& wire{input.ConsumeBool() ? outward : homeward};
        // 0 injects, 1 and 2 send, and the other five values carry up to 65535 bytes.
        switch (input.ConsumeIntegralInRange(0, 7)) {
        case 0: alive = wire.Inject(ConsumeByteString(input)); break;
        case 1:
        case 2: {
            const char* type{input.PickValueInArray(ALL_NET_MESSAGE_TYPES)};
            wire.Send(type, ConsumeByteString(input));
            break;
        }
        default: alive = wire.Carry(input.ConsumeIntegral<uint16_t>());
        }
    }
}
