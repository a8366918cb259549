#pragma once

#include "net/connection_type.h"
#include "net/node_id.h"
#include "netbase/permissions.h"
#include "netbase/protocol.h"
#include "util/time.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

using BytesPerMessageType = std::map<std::string, uint64_t>;

/// Where the received bytes of unknown and damaged messages are counted.
inline constexpr const char* NET_MESSAGE_TYPE_OTHER{"*other*"};

/// A copy of the state of one connection, for display. The fields mean what those of `CNode` do; a time of zero is
/// "never".
struct CNodeStats {
    NodeId m_id{0};
    NodeClock::time_point m_last_send;
    NodeClock::time_point m_last_recv;
    std::chrono::seconds m_last_tx_time{0};
    std::chrono::seconds m_last_block_time{0};
    NodeClock::time_point m_connected;
    std::string m_addr_name;
    int32_t m_version{0};
    std::string m_user_agent;
    bool m_inbound{false};
    bool m_hb_to{false};
    bool m_hb_from{false};
    uint64_t m_bytes_sent{0};
    BytesPerMessageType m_send_bytes_per_type;
    uint64_t m_bytes_received{0};
    BytesPerMessageType m_recv_bytes_per_type;
    TransportProtocolType m_transport_type{TransportProtocolType::DETECTING};
    /// In hexadecimal; empty unless an encrypted session is established.
    std::string m_session_id;
    NetPermissionFlags m_permissions{NetPermissionFlags::None};
    NodeClock::duration m_last_ping_time{0};
    NodeClock::duration m_min_ping_time{NodeClock::duration::max()};
    /// Our address as the peer sees it; empty until it has told us.
    std::string m_addr_local;
    CAddress m_addr;
    CService m_addr_bind;
    Network m_network{NET_UNROUTABLE};
    /// 0 when the address is not mapped.
    uint32_t m_mapped_as{0};
    ConnectionType m_conn_type{ConnectionType::INBOUND};
};
