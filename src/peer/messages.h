#pragma once

// What the handlers of the peer manager share in reading and writing messages.

#include "net/net_message.h"
#include "netbase/protocol.h"
#include "serialize/streams.h"
#include "util/time.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

class CBlockHeader;
class CConnman;
class CNode;

/// The most entries of an "inv" or a "getdata" that we accept.
inline constexpr size_t MAX_INV_SIZE{50'000};
/// The most that we put into one "getdata".
inline constexpr size_t MAX_GETDATA_SIZE{1000};
inline constexpr size_t MAX_LOCATOR_SIZE{101};
inline constexpr size_t MAX_ADDR_TO_SEND{1000};
inline constexpr size_t MAX_BLOCKS_IN_FLIGHT_PER_PEER{16};
inline constexpr size_t MAX_BLOCKS_TO_ANNOUNCE{8};

/// A message on its way through a handler. Reading past its end throws, which drops the message and nothing more.
struct ReceivedMessage {
    const std::string& type;
    DataStream& payload;
    NodeClock::time_point time;
    /// Set when the node is shutting down. Long handlers look at it.
    const std::atomic<bool>& interrupt;
    /// What was done with the payload before its turn, if anything; already finished.
    PayloadWork* work{nullptr};
};

/// A message whose payload is `fields`, in order.
template <typename... Fields>
CSerializedNetMsg MakeMessage(const char* type, const Fields&... fields)
{
    CSerializedNetMsg message{type};
    message.m_payload.reserve(GetSerializeSize(fields...));
    VectorWriter writer{message.m_payload, 0};
    SerializeMany(writer, fields...);
    return message;
}

/// A "headers" message: each header as a block without transactions.
CSerializedNetMsg MakeHeadersMessage(std::span<const CBlockHeader> headers);

/// Collects the entries of "inv" or "getdata" messages for one peer, and sends a message whenever it is full.
class InventoryBatch
{
public:
    InventoryBatch(CConnman& connections, CNode& node, const char* type, size_t limit)
        : m_connections{connections}, m_node{node}, m_type{type}, m_limit{limit}
    {}

    /// Makes room for `count` more entries, or for as many as one message takes.
    void Reserve(size_t count);
    void Add(const CInv& entry);
    /// Sends what is left, if anything. Destruction does not.
    void Flush();

private:
    CConnman& m_connections;
    CNode& m_node;
    const char* const m_type;
    const size_t m_limit;
    std::vector<CInv> m_entries;
};

/// The node's clock in the unit of the peers' schedules.
inline std::chrono::microseconds NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(NodeClock::now().time_since_epoch());
}
