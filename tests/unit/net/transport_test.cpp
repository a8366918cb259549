/*
 * Joins the sending side of one transport to the receiving side of another through plain strings,
 * without sockets. Drain takes whatever a transport wants to send, Frame queues messages and
 * drains them, and Feed hands bytes over in pieces and collects the messages that come out. A test
 * can thus cut, alter or swap bytes on the way. For the encrypted handshake RawInitiator plays one
 * side by hand, so it can send packets an ordinary transport would not.
 */
#include "consensus/chain_params.h"
#include "consensus/limits.h"
#include "net/transport/v1_transport.h"
#include "net/transport/v2_transport.h"
#include "support/bytes.h"
#include "unit/net/net_fixture.h"
#include "util/encodings.h"
#include "util/random.h"

using namespace std::string_literals;

namespace {

using TransportTest = NetTest;
/// Types and payloads; a rejected message has the type "rejected".
using Messages = std::vector<std::pair<std::string, std::string>>;

std::string Text(std::span<const std::byte> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string RandomText(size_t size)
{
    std::string text(size, '\0');
    // A new deterministic generator for each call gives the same text for the same size, so a
    // failure can be repeated.
    FastRandomContext{/*deterministic=*/true}.FillBytes(AsWritableBytes(text));
    return text;
}

std::string Drain(Transport& transport)
{
    std::string wire;
    // The bytes are copied before they are marked as sent, since marking moves the transport on to
    // what follows. The loop ends when nothing is left to offer.
    for (size_t count; (count = transport.PeekBytesToSend(false).bytes.size()) > 0; transport.MarkBytesSent(count)) {
        wire += Text(transport.PeekBytesToSend(false).bytes);
    }
    return wire;
}

std::string Frame(Transport& transport, const Messages& messages)
{
    std::string wire;
    for (const auto& [type, payload] : messages) {
        CSerializedNetMsg message{type, {payload.begin(), payload.end()}};
        EXPECT_TRUE(transport.QueueMessageToSend(message));
        // Emptied after each message, so the transport is ready to take the next one.
        wire += Drain(transport);
    }
    return wire;
}

/// Nothing if the transport fails the connection.
std::optional<Messages> Feed(Transport& transport, std::string_view wire, size_t step = 65'536)
{
    Messages received;
    for (size_t offset = 0; offset < wire.size(); offset += step) {
        // ReceiveBytes shortens the span by what it has used. A piece may hold the end of one
        // message and the start of another, so the loop goes on until the span is empty, taking
        // out each complete message first.
        for (auto bytes{AsBytes(wire.substr(offset, step))}; !bytes.empty();) {
            if (!transport.ReceiveBytes(bytes)) return std::nullopt;
            if (!transport.IsReceivedMessageComplete()) continue;
            bool reject{false};
            const CNetMessage message{transport.GetReceivedMessage({}, reject)};
            // A rejected message does not end the connection. A message still incomplete at the
            // end of the input leaves no trace in the result.
            received.emplace_back(reject ? "rejected" : message.m_type, reject ? "" : message.m_payload.str());
        }
    }
    return received;
}

std::string PlainFrame(const Messages& messages)
{
    V1Transport sender{0};
    return Frame(sender, messages);
}

/// An initiator that writes its own packets, facing a responder that has already had its key.
struct RawInitiator {
    RawInitiator()
    {
        // The responder needs this side's key before it will send its own. Its reply starts with
        // that key, and anything behind the first SIZE bytes is left aside.
        Feed(*responder, Text(AsBytes(cipher.GetOurPubKey())));
        const std::string reply{Drain(*responder)};
        cipher.Initialize(EllSwiftPubKey{AsBytes(reply).first(EllSwiftPubKey::SIZE)}, /*initiator=*/true);
    }

    std::string Terminator() const { return Text(cipher.GetSendGarbageTerminator()); }
    // Encrypting moves the cipher on, so packets must be fed in the order in which they were made.
    std::string Packet(const std::string& contents, const std::string& aad = "", bool decoy = false)
    {
        std::string packet(contents.size() + V2TransportCipher::EXPANSION, '\0');
        cipher.Encrypt(AsBytes(contents), AsBytes(aad), decoy, AsWritableBytes(packet));
        return packet;
    }

    std::unique_ptr<V2Transport> responder{MakeV2TransportForNode(0, /*initiator=*/false)};
    V2TransportCipher cipher{GenerateRandomKey(), AsBytes(RandomText(32))};
};

TEST_F(TransportTest, PlaintextHeaderIsMagicTypeSizeAndChecksum)
{
    // The type is "verack" in hex, filled up with zeros to 12 bytes. Then come a size of 0 and the
    // checksum of an empty payload, 4 bytes each.
    EXPECT_EQ(HexStr(PlainFrame({{"verack", ""}})),
              HexStr(Params().MessageStart()) + "76657261636b000000000000" + "00000000" + "5df6e0e2");
}

TEST_F(TransportTest, BothTransportsCarryMessagesHoweverTheBytesAreCut)
{
    // A payload longer than any block is collected in pages of its own.
    const Messages messages{{"version", "v"},
                            {"verack", ""},
                            {"block", RandomText(700'001)},
                            {"block", RandomText(MAX_BLOCK_SERIALIZED_SIZE + 1)},
                            {"ping", "12345678"}};
    // A step of 1 splits every field, while 1'000'000 puts several small messages into one piece.
    for (const size_t step : {1, 7, 65'536, 1'000'000}) {
        V1Transport plain{0};
        EXPECT_TRUE(Feed(plain, PlainFrame(messages), step) == messages);

        const auto dialler{MakeV2TransportForNode(0, /*initiator=*/true)};
        const auto listener{MakeV2TransportForNode(1, /*initiator=*/false)};
        // The order matters: the dialler's key goes first, the listener's answer lets the dialler
        // derive the session, and only the dialler's next bytes complete it for the listener.
        // Until then the listener is still detecting the protocol.
        Feed(*listener, Drain(*dialler), step);
        Feed(*dialler, Drain(*listener), step);
        EXPECT_EQ(listener->GetTransportInfo().transport_type, TransportProtocolType::DETECTING);
        Feed(*listener, Drain(*dialler), step);
        ASSERT_TRUE(listener->GetTransportInfo().session_id);
        EXPECT_EQ(listener->GetTransportInfo().session_id, dialler->GetTransportInfo().session_id);

        EXPECT_TRUE(Feed(*listener, Frame(*dialler, messages), step) == messages);
        EXPECT_TRUE(Feed(*dialler, Frame(*listener, messages), step) == messages);
        // 8 bytes of payload, 1 for the short form of the type and 20 added by the cipher.
        EXPECT_EQ(Frame(*dialler, {{"ping", "12345678"}}).size(), 29U);
    }
}

TEST_F(TransportTest, DamagedPlaintextDropsTheMessageOrThePeer)
{
    const auto feed_altered{[](size_t offset, const std::string& bytes) {
        V1Transport receiver{0};
        // Each frame here has 24 header bytes and 1 of payload. The type starts at offset 4, the
        // size at 16 and the payload at 24.
        return Feed(receiver, PlainFrame({{"ping", "1"}, {"pong", "2"}}).replace(offset, bytes.size(), bytes));
    }};
    const Messages first_dropped{{"rejected", ""}, {"pong", "2"}};
    // The payload no longer fits its checksum; the size is intact, so the next message is still
    // found.
    EXPECT_EQ(feed_altered(24, "x"), first_dropped);
    // Offset 10 lies in the zeros after "ping", where a type may not go on.
    EXPECT_EQ(feed_altered(10, "x"), first_dropped);
    EXPECT_EQ(feed_altered(0, "xxxx"), std::nullopt);
    // The size has its low byte first, so this is 0x02000000 = 33'554'432, the largest allowed.
    // The receiver waits for more payload and reports nothing. One more, in the next line, fails
    // the connection.
    EXPECT_EQ(feed_altered(16, "\0\0\0\2"s), Messages{});
    EXPECT_EQ(feed_altered(16, "\1\0\0\2"s), std::nullopt);
}

TEST_F(TransportTest, HandshakeTakesGarbageAndDecoys)
{
    // 4095 bytes is the most garbage that may come before the terminator.
    for (const size_t garbage_size : {0, 1, 4095}) {
        RawInitiator peer;
        const std::string garbage{RandomText(garbage_size)};
        std::string wire{garbage + peer.Terminator()};
        // The first packet after the terminator has to authenticate the garbage, even when it is a
        // decoy.
        wire += peer.Packet("decoy", garbage, /*decoy=*/true);
        // The first packet that is no decoy ends the handshake, and its contents are not delivered
        // as a message.
        wire += peer.Packet("extensions");
        wire += peer.Packet("\x15tx", "", /*decoy=*/true);
        // The first byte is a short type number, or 0 if a type of 12 bytes follows. 0x1d is
        // accepted with an empty type. Rejected are the unassigned 0x26, empty contents, a long
        // type cut off after "ping" and one with an x among its filling zeros.
        for (const std::string& contents : {"\x12nonce"s, "\0ping\0\0\0\0\0\0\0\0long"s, "\x1d"s, "\x25"s, "\x26"s, ""s,
                                            "\0ping"s, "\0ping\0\0\0x\0\0\0\0"s}) {
            wire += peer.Packet(contents);
        }
        const std::pair rejected{"rejected"s, ""s};
        EXPECT_EQ(Feed(*peer.responder, wire, 1), (Messages{{"ping", "nonce"},
                                                            {"ping", "long"},
                                                            {"", ""},
                                                            {"feature", ""},
                                                            rejected,
                                                            rejected,
                                                            rejected,
                                                            rejected}));
    }
}

TEST_F(TransportTest, TooMuchOrAlteredGarbageEndsTheConnection)
{
    RawInitiator wordy;
    // One byte more than allowed, so the terminator comes too late.
    EXPECT_FALSE(Feed(*wordy.responder, RandomText(4096) + wordy.Terminator()));
    RawInitiator tampered;
    // The garbage sent and the garbage authenticated have the same length but differ, so the
    // packet fails its check.
    EXPECT_FALSE(Feed(*tampered.responder, "altered" + tampered.Terminator() + tampered.Packet("", "garbage")));
}

TEST_F(TransportTest, ResponderFallsBackOnlyForPlaintextOfItsOwnNetwork)
{
    const Messages greeting{{"version", RandomText(100)}};
    const auto responder{MakeV2TransportForNode(0, /*initiator=*/false)};
    // The bytes used to recognize plaintext are not lost: the greeting comes out whole.
    EXPECT_EQ(Feed(*responder, PlainFrame(greeting), 1), greeting);
    EXPECT_EQ(responder->GetTransportInfo().transport_type, TransportProtocolType::V1);
    EXPECT_EQ(Frame(*responder, greeting), PlainFrame(greeting));

    EXPECT_FALSE(Feed(*MakeV2TransportForNode(0, /*initiator=*/false), PlainFrame(greeting).replace(0, 4, "xxxx")));

    // A key may begin like a plaintext header by chance: the responder keeps quiet until a byte tells them apart.
    const auto undecided{MakeV2TransportForNode(0, /*initiator=*/false)};
    // Magic and type take 16 bytes. After 15 matching ones both protocols are still possible.
    EXPECT_EQ(Feed(*undecided, PlainFrame(greeting).substr(0, 15), 1), Messages{});
    EXPECT_EQ(Drain(*undecided), "");
    // The sixteenth byte would be a zero in plaintext, so an x settles it and the responder sends
    // its key. Garbage may follow the key, hence the lower bound on the size.
    EXPECT_EQ(Feed(*undecided, "x"), Messages{});
    EXPECT_GE(Drain(*undecided).size(), size_t{EllSwiftPubKey::SIZE});
    EXPECT_EQ(undecided->GetTransportInfo().transport_type, TransportProtocolType::DETECTING);
}

TEST_F(TransportTest, MessageTooLongForAPacketIsDroppedAndTheConnectionGoesOn)
{
    const auto dialler{MakeV2TransportForNode(0, /*initiator=*/true)};
    const auto listener{MakeV2TransportForNode(1, /*initiator=*/false)};
    Feed(*listener, Drain(*dialler));
    Feed(*dialler, Drain(*listener));
    Feed(*listener, Drain(*dialler));

    // The length field has 24 bits; "block" takes one byte of the contents.
    constexpr size_t LONGEST_CONTENTS{(size_t{1} << 24) - 1};
    const Messages longest{{"block", RandomText(LONGEST_CONTENTS - 1)}};
    // 16'777'214 bytes of payload and one for the type just fill the length field.
    EXPECT_TRUE(Feed(*listener, Frame(*dialler, longest)) == longest);
    // The transport accepts the message but sends nothing for it. No packet was encrypted, so both
    // ciphers stay in step and the next message arrives.
    EXPECT_EQ(Frame(*dialler, {{"block", RandomText(LONGEST_CONTENTS)}}), "");
    const Messages next{{"ping", "12345678"}};
    EXPECT_EQ(Feed(*listener, Frame(*dialler, next)), next);
}

TEST_F(TransportTest, RetriesInPlaintextOnlyAfterAHeadersWorthWentUnanswered)
{
    const auto dialler{MakeV2TransportForNode(0, /*initiator=*/true)};
    CSerializedNetMsg early{"version"};
    // Messages are refused until the handshake has produced a key to encrypt them with.
    EXPECT_FALSE(dialler->QueueMessageToSend(early));
    // 24 bytes are a full plaintext header, enough to make a peer that speaks only plaintext hang
    // up. At 23 the silence proves nothing yet.
    dialler->MarkBytesSent(23);
    EXPECT_FALSE(dialler->ShouldRetryWithV1());
    dialler->MarkBytesSent(1);
    EXPECT_TRUE(dialler->ShouldRetryWithV1());
    // A single byte in answer rules out the retry.
    Feed(*dialler, "x");
    EXPECT_FALSE(dialler->ShouldRetryWithV1());
}

} // namespace
