/*
 * Takes one connection through the encrypted handshake and then carries each message in a packet
 * of its own, or hands everything to an inner plaintext transport. `ReceiveBytes` runs the handler
 * of the current receive state until the input is used up, a message is ready or a stage fails.
 * The prefix and key stages also advance the sending side, so they take the send mutex while the
 * receive mutex is held; taking the two in the opposite order could deadlock. Outgoing bytes
 * gather in one buffer, which must be written out before a message can be queued.
 */
#include "net/transport/v2_transport.h"

#include "consensus/chain_params.h"
#include "crypto/endian.h"
#include "logging/log.h"
#include "net/transport/v2_message_type.h"
#include "support/bytes.h"
#include "support/memory_usage.h"
#include "util/encodings.h"
#include "util/random.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

namespace {

using Cipher = V2TransportCipher;

constexpr size_t MESSAGE_START_SIZE{CMessageHeader::MESSAGE_START_SIZE};
/// The message start and the type of a plaintext header.
constexpr size_t PLAINTEXT_PREFIX_LEN{MESSAGE_START_SIZE + CMessageHeader::MESSAGE_TYPE_SIZE};
constexpr size_t TERMINATOR_LEN{Cipher::GARBAGE_TERMINATOR_LEN};
// The longest contents accepted from a peer: the marker byte, a full type field and the largest
// payload.
constexpr size_t MAX_CONTENTS_SIZE{1 + CMessageHeader::MESSAGE_TYPE_SIZE + MAX_PAYLOAD_SIZE};
// The largest number that the length field can hold; the multiplication binds before the shift. A
// field of 3 bytes gives (1 << 24) - 1 = 16777215.
constexpr size_t MAX_ENCODABLE_LENGTH{(size_t{1} << 8 * Cipher::LENGTH_LEN) - 1};

/// How a plaintext peer of our network opens the conversation.
std::array<std::byte, PLAINTEXT_PREFIX_LEN> PlaintextPrefix()
{
    // The bytes left at zero behind the name match the padding of the type field in a plaintext
    // header.
    std::array<std::byte, PLAINTEXT_PREFIX_LEN> prefix{};
    std::ranges::copy(AsBytes(Params().MessageStart()), prefix.begin());
    std::ranges::copy(AsBytes(std::string_view{NetMsgType::VERSION}), prefix.begin() + MESSAGE_START_SIZE);
    return prefix;
}

/// Whether `bytes` begin with the plaintext version header of any network.
bool StartsWithVersionHeader(std::span<const std::byte> bytes)
{
    const auto prefix{PlaintextPrefix()};
    // The message start is skipped in the comparison. A responder has already recognised a
    // plaintext peer of its own network before it gets to this test.
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin() + MESSAGE_START_SIZE, prefix.end(), bytes.begin() + MESSAGE_START_SIZE);
}

void Append(std::vector<std::byte>& buffer, std::span<const std::byte> bytes)
{
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

/// Unlike `clear`, gives the memory back.
template <typename T>
void Free(std::vector<T>& buffer)
{
    buffer = std::vector<T>{};
}

} // namespace

std::unique_ptr<V2Transport> MakeV2TransportForNode(NodeId peer_id, bool initiator)
{
    std::array<unsigned char, 32> entropy;
    GetRandomBytes(entropy);

    FastRandomContext rng;
    // The `+ 1` lets the garbage reach the full limit, as the number drawn lies below the bound.
    std::vector<std::byte> garbage(rng.UniformBelow(V2Transport::GARBAGE_LIMIT + 1));
    rng.FillBytes(garbage);

    return std::make_unique<V2Transport>(peer_id, initiator, GenerateRandomKey(), AsBytes(entropy), std::move(garbage));
}

V2Transport::V2Transport(NodeId peer_id, bool initiator, const CKey& key, std::span<const std::byte> entropy,
                         std::vector<std::byte> garbage)
    : m_cipher{key, entropy},
      m_initiator{initiator},
      m_peer_id{peer_id},
      m_fallback{peer_id},
      m_recv_state{initiator ? RecvState::KEY : RecvState::KEY_OR_PLAINTEXT},
      m_send_garbage{std::move(garbage)}
{
    LOCK(m_send_mutex);
    if (initiator) BeginHandshake();
}

Transport::Info V2Transport::GetTransportInfo() const
{
    LOCK(m_recv_mutex);
    // This must come first: `PLAINTEXT` is the last value of the enumeration, so it would pass the
    // comparison below and be reported as an encrypted session.
    if (m_recv_state == RecvState::PLAINTEXT) return m_fallback.GetTransportInfo();
    // Only the version packet proves that the peer has the same keys.
    if (m_recv_state < RecvState::MESSAGES) return {TransportProtocolType::DETECTING, std::nullopt};
    return {TransportProtocolType::V2, uint256{AsUChars(m_cipher.GetSessionID())}};
}

bool V2Transport::ShouldRetryWithV1() const
{
    LOCK2(m_recv_mutex, m_send_mutex);
    // True for an initiator that has received not one byte, although at least a plaintext header's
    // length of its handshake was written. A single byte of the peer's key leaves the buffer
    // filled and rules the retry out.
    return m_initiator && m_recv_state == RecvState::KEY && m_recv_buffer.empty() && m_sent_header_worth;
}

bool V2Transport::ReceiveBytes(std::span<const std::byte>& bytes)
{
    LOCK(m_recv_mutex);
    if (m_recv_state == RecvState::PLAINTEXT) return m_fallback.ReceiveBytes(bytes);

    bool ok{true};
    while (ok && !bytes.empty()) {
        switch (m_recv_state) {
        case RecvState::KEY_OR_PLAINTEXT: ProcessReceivedPrefixBytes(bytes); break;
        case RecvState::KEY: ok = ProcessReceivedKeyBytes(bytes); break;
        case RecvState::GARBAGE: ok = ProcessReceivedGarbageBytes(bytes); break;
        case RecvState::VERSION:
        case RecvState::MESSAGES:
            // An unset length means that the next bytes are a length field. A packet with empty
            // contents still counts as under way, because an optional that holds 0 tests true.
            ok = m_recv_length ? ProcessReceivedPacketBytes(bytes) : ProcessReceivedLengthBytes(bytes);
            break;
        // The remaining bytes stay with the caller. After `MESSAGE_READY` they wait until
        // `GetReceivedMessage` has moved the state back; after a switch to plaintext the next call
        // passes them to the fallback.
        case RecvState::MESSAGE_READY:
        case RecvState::PLAINTEXT: return true;
        }
    }
    return ok;
}

bool V2Transport::FillReceiveBuffer(std::span<const std::byte>& bytes, size_t size)
{
    // The buffer must not hold more than `size` already, or the subtraction would wrap around.
    const size_t count{std::min(size - m_recv_buffer.size(), bytes.size())};
    Append(m_recv_buffer, bytes.first(count));
    bytes = bytes.subspan(count);
    return m_recv_buffer.size() == size;
}

void V2Transport::ProcessReceivedPrefixBytes(std::span<const std::byte>& bytes)
{
    const bool whole_prefix{FillReceiveBuffer(bytes, PLAINTEXT_PREFIX_LEN)};
    const auto prefix{PlaintextPrefix()};

    LOCK(m_send_mutex);
    // Only the bytes that have arrived are compared, so one differing byte settles the matter,
    // while 3 matching bytes leave the state as it is. On a mismatch the buffer is kept, because
    // it holds the start of the peer's key.
    if (!std::equal(m_recv_buffer.begin(), m_recv_buffer.end(), prefix.begin())) {
        m_recv_state = RecvState::KEY;
        BeginHandshake();
    } else if (whole_prefix) {
        SwitchToPlaintext();
    }
}

void V2Transport::SwitchToPlaintext()
{
    std::span<const std::byte> prefix{m_recv_buffer};
    // The fallback has to see the header from its first byte, so it is given what was held back.
    // These bytes are fewer than a whole header, so it takes them all and has nothing to refuse
    // yet.
    const bool accepted{m_fallback.ReceiveBytes(prefix)};
    assert(accepted && prefix.empty());

    m_recv_state = RecvState::PLAINTEXT;
    m_send_state = SendState::PLAINTEXT;
    Free(m_recv_buffer);
    Free(m_send_garbage);
}

bool V2Transport::ProcessReceivedKeyBytes(std::span<const std::byte>& bytes)
{
    const bool whole_key{FillReceiveBuffer(bytes, EllSwiftPubKey::SIZE)};
    // Tested before the key is whole, so that such a peer is turned away as soon as its message
    // start and type are there.
    if (!m_initiator && StartsWithVersionHeader(m_recv_buffer)) {
        LogDebug(QZLog::NET, "V2 transport error: V1 peer with wrong MessageStart %s\n",
                 HexStr(std::span{m_recv_buffer}.first(MESSAGE_START_SIZE)));
        return false;
    }
    if (!whole_key) return true;

    LOCK(m_send_mutex);
    FinishHandshake(EllSwiftPubKey{m_recv_buffer});
    // The key must not count towards the garbage limit, nor become part of the data that the first
    // packet authenticates.
    m_recv_buffer.clear();
    m_recv_state = RecvState::GARBAGE;
    return true;
}

bool V2Transport::ProcessReceivedGarbageBytes(std::span<const std::byte>& bytes)
{
    // One byte at a time, so that nothing beyond the terminator is taken.
    FillReceiveBuffer(bytes, m_recv_buffer.size() + 1);
    if (m_recv_buffer.size() < TERMINATOR_LEN) return true;

    // The end of the buffer is compared after each byte, so the terminator is found wherever it
    // falls: behind 10 bytes of garbage, one of 16 bytes is recognised at byte 26.
    if (std::ranges::equal(std::span{m_recv_buffer}.last(TERMINATOR_LEN), m_cipher.GetReceiveGarbageTerminator())) {
        m_recv_buffer.resize(m_recv_buffer.size() - TERMINATOR_LEN);
        m_recv_aad = std::exchange(m_recv_buffer, {});
        m_recv_state = RecvState::VERSION;
    } else if (m_recv_buffer.size() == GARBAGE_LIMIT + TERMINATOR_LEN) {
        // The buffer grows by one byte at a time, so the equality above cannot be stepped over. A
        // terminator that ends exactly here, behind 4095 bytes of garbage, has been accepted by
        // the branch before.
        LogDebug(QZLog::NET, "V2 transport error: missing garbage terminator, peer=%d\n", m_peer_id);
        return false;
    }
    return true;
}

bool V2Transport::ProcessReceivedLengthBytes(std::span<const std::byte>& bytes)
{
    if (!FillReceiveBuffer(bytes, Cipher::LENGTH_LEN)) return true;

    const uint32_t length{m_cipher.DecryptLength(m_recv_buffer)};
    if (length > MAX_CONTENTS_SIZE) {
        LogDebug(QZLog::NET, "V2 transport error: packet too large (%u bytes), peer=%d\n", length, m_peer_id);
        return false;
    }
    m_recv_buffer.clear();
    m_recv_length = length;
    // `EXPANSION` includes the length field, which has been read already. With a field of 3 bytes
    // and an expansion of 20, contents of 100 bytes leave 117 to come.
    m_recv_packet.Expect(length + Cipher::EXPANSION - Cipher::LENGTH_LEN);
    return true;
}

bool V2Transport::ProcessReceivedPacketBytes(std::span<const std::byte>& bytes)
{
    m_recv_packet.Consume(bytes);
    if (m_recv_packet.Missing() > 0) return true;

    // Decrypted in place, so that the buffer becomes the payload of the message.
    const uint32_t length{*std::exchange(m_recv_length, std::nullopt)};
    // `m_recv_length` is unset by now, so the bytes after this packet are read as a new length
    // field.
    DataStream packet{m_recv_packet.Take()};
    const std::span<std::byte> sealed{packet.data(), packet.size()};
    bool decoy{false};
    if (!m_cipher.Decrypt(sealed, m_recv_aad, decoy, sealed.subspan(Cipher::HEADER_LEN, length))) {
        LogDebug(QZLog::NET, "V2 transport error: packet decryption failure (%u bytes), peer=%d\n", length, m_peer_id);
        return false;
    }
    // The garbage is bound to the first packet, even if that is a decoy. Later packets are checked
    // against empty additional data, as `AppendPacket` is given for messages.
    Free(m_recv_aad);
    AddRandomEvent(ReadLE32(sealed.last(sizeof(uint32_t)).data()));
    // Decoys are dropped before the state is looked at, so that one sent ahead of the version
    // packet is not mistaken for it.
    if (decoy) return true;

    if (m_recv_state == RecvState::VERSION) {
        // Its contents are reserved for extensions.
        m_recv_state = RecvState::MESSAGES;
        return true;
    }
    // Skipping the header first lets `resize` keep the contents and cut off what follows them.
    packet.ignore(Cipher::HEADER_LEN);
    packet.resize(length);
    m_recv_contents = std::move(packet);
    m_recv_state = RecvState::MESSAGE_READY;
    return true;
}

bool V2Transport::IsReceivedMessageComplete() const
{
    LOCK(m_recv_mutex);
    if (m_recv_state == RecvState::PLAINTEXT) return m_fallback.IsReceivedMessageComplete();
    return m_recv_state == RecvState::MESSAGE_READY;
}

CNetMessage V2Transport::GetReceivedMessage(NodeClock::time_point time, bool& reject)
{
    LOCK(m_recv_mutex);
    if (m_recv_state == RecvState::PLAINTEXT) return m_fallback.GetReceivedMessage(time, reject);
    assert(m_recv_state == RecvState::MESSAGE_READY);
    // Moving back here, before the type is decoded, lets the receiver go on with the next packet
    // even when this message is rejected.
    m_recv_state = RecvState::MESSAGES;

    DataStream contents{std::move(m_recv_contents)};
    // The size is noted before decoding takes the type off the front, since the wire size counts
    // the type as well.
    const auto contents_size{static_cast<uint32_t>(contents.size())};
    CNetMessage message;
    message.m_receive_time = time;
    message.m_wire_size = contents_size + Cipher::EXPANSION;

    auto type{DecodeV2MessageType(contents)};
    reject = !type;
    if (reject) {
        LogDebug(QZLog::NET, "V2 transport error: invalid message type (%u bytes contents), peer=%d\n", contents_size,
                 m_peer_id);
        return message;
    }
    message.m_type = std::move(*type);
    message.m_payload_size = static_cast<uint32_t>(contents.size());
    message.m_payload = std::move(contents);
    return message;
}

void V2Transport::BeginHandshake()
{
    Append(m_send_buffer, AsBytes(m_cipher.GetOurPubKey()));
    Append(m_send_buffer, m_send_garbage);
    m_send_state = SendState::HANDSHAKE;
}

// The peer's key may arrive while our own key and garbage are still unsent, so everything here is
// appended behind them. The cipher comes first because it supplies the terminator. The version
// packet has empty contents and authenticates our garbage, which can be freed only afterwards.
void V2Transport::FinishHandshake(const EllSwiftPubKey& their_key)
{
    m_cipher.Initialize(their_key, m_initiator);
    Append(m_send_buffer, m_cipher.GetSendGarbageTerminator());
    AppendPacket({}, {}, m_send_garbage);
    Free(m_send_garbage);
    m_send_state = SendState::READY;
}

void V2Transport::AppendPacket(std::span<const std::byte> prefix, std::span<const std::byte> payload,
                               std::span<const std::byte> aad)
{
    constexpr size_t CONTENTS_OFFSET{Cipher::LENGTH_LEN + Cipher::HEADER_LEN};
    const size_t start{m_send_buffer.size()};
    const size_t contents_size{prefix.size() + payload.size()};
    // With an expansion of 20 bytes, contents of 101 bytes make a packet of 121.
    const size_t end{start + contents_size + Cipher::EXPANSION};

    // The contents are laid where their ciphertext belongs, and encrypted in place.
    m_send_buffer.reserve(end);
    m_send_buffer.resize(start + CONTENTS_OFFSET);
    Append(m_send_buffer, prefix);
    Append(m_send_buffer, payload);
    m_send_buffer.resize(end);

    // The span is taken after the last change of size, because growing a vector can move its
    // memory.
    const auto packet{std::span{m_send_buffer}.subspan(start)};
    m_cipher.Encrypt(packet.subspan(CONTENTS_OFFSET, contents_size), aad, /*ignore=*/false, packet);
}

bool V2Transport::QueueMessageToSend(CSerializedNetMsg& message)
{
    LOCK(m_send_mutex);
    if (m_send_state == SendState::PLAINTEXT) return m_fallback.QueueMessageToSend(message);
    // Waiting for an empty buffer keeps the handshake and each message apart, so that
    // `m_send_type` describes all the bytes held. The refusal comes before `message` is touched.
    if (m_send_state != SendState::READY || !m_send_buffer.empty()) return false;

    const std::vector<std::byte> type{EncodeV2MessageType(message.m_type)};
    if (type.size() + message.m_payload.size() <= MAX_ENCODABLE_LENGTH) {
        AppendPacket(type, AsBytes(message.m_payload), /*aad=*/{});
        m_send_type = message.m_type;
    } else {
        LogDebug(QZLog::NET, "V2 transport error: not sending %s, too large for a packet (%u bytes), peer=%d\n",
                 message.m_type, message.m_payload.size(), m_peer_id);
    }
    // Freed on both paths: the payload has either been copied into the packet or is dropped.
    Free(message.m_payload);
    return true;
}

Transport::BytesToSend V2Transport::PeekBytesToSend(bool have_next_message) const
{
    LOCK(m_send_mutex);
    if (m_send_state == SendState::PLAINTEXT) return m_fallback.PeekBytesToSend(have_next_message);
    // Before `READY` a waiting message would be refused, so it does not count as more to send.
    return {std::span{m_send_buffer}.subspan(m_send_pos), have_next_message && m_send_state == SendState::READY,
            m_send_type};
}

void V2Transport::MarkBytesSent(size_t count)
{
    LOCK(m_send_mutex);
    if (m_send_state == SendState::PLAINTEXT) return m_fallback.MarkBytesSent(count);

    if (m_send_state == SendState::HANDSHAKE && m_send_pos == 0 && count > 0) {
        LogDebug(QZLog::NET, "start sending v2 handshake to peer=%d\n", m_peer_id);
    }
    m_send_pos += count;
    // Recorded before the position goes back to 0 below; once set, the flag stays.
    if (m_send_pos >= CMessageHeader::HEADER_SIZE) m_sent_header_worth = true;
    // Emptying the buffer is what lets `QueueMessageToSend` accept the next message. `count` must
    // not exceed the bytes peeked, or this equality would be missed.
    if (m_send_pos == m_send_buffer.size()) {
        Free(m_send_buffer);
        m_send_pos = 0;
    }
}

size_t V2Transport::SendBufferMemoryUsage() const
{
    LOCK(m_send_mutex);
    if (m_send_state == SendState::PLAINTEXT) return m_fallback.SendBufferMemoryUsage();
    return sizeof(m_send_buffer) + memusage::DynamicUsage(m_send_buffer);
}
