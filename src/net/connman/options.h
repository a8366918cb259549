#pragma once

#include "netbase/net_address.h"
#include "netbase/permissions.h"
#include "netbase/protocol.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class BanMan;
class NetEventsInterface;
struct NodeUiSignals;

inline constexpr int MAX_OUTBOUND_FULL_RELAY_CONNECTIONS{8};
inline constexpr int MAX_BLOCK_RELAY_ONLY_CONNECTIONS{2};
inline constexpr int MAX_FEELER_CONNECTIONS{1};
/// These two come on top of -maxconnections.
inline constexpr int MAX_ADDNODE_CONNECTIONS{8};
inline constexpr int MAX_PRIVATE_BROADCAST_CONNECTIONS{64};

/// How long a peer may stay silent, or leave our messages unread.
inline constexpr std::chrono::minutes INACTIVITY_TIMEOUT{20};

inline constexpr int DEFAULT_MAX_CONNECTIONS{200};
inline constexpr int DEFAULT_INBOUND_RELAY_PERCENT{50};
inline constexpr std::chrono::seconds DEFAULT_PEER_CONNECT_TIMEOUT{60};
inline constexpr const char* DefaultUploadTargetText{"0M"};
inline constexpr bool DEFAULT_WHITELIST_RELAY{true};
inline constexpr bool DEFAULT_WHITELIST_FORCE_RELAY{false};

// The connection manager reads these options itself, as it does -seednode.
inline constexpr bool DEFAULT_DNSSEED{true};
inline constexpr bool DEFAULT_FORCEDNSSEED{false};
inline constexpr bool DEFAULT_FIXEDSEEDS{true};
inline constexpr bool DEFAULT_PRIVATE_BROADCAST{false};

/// What `CConnman::Start` is told. The objects pointed to must last until `CConnman::StopNodes` has returned.
struct ConnmanOptions {
    ServiceFlags services{NODE_NONE};
    /// The number of automatic connections, inbound and outbound together.
    int32_t connection_limit{DEFAULT_MAX_CONNECTIONS};
    /// The share of the inbound slots whose peers may relay transactions.
    int32_t inbound_relay_percent{DEFAULT_INBOUND_RELAY_PERCENT};
    NodeUiSignals* ui_interface{nullptr};
    /// Required.
    NetEventsInterface* message_handler{nullptr};
    BanMan* ban_manager{nullptr};
    /// The bytes that may wait to be sent to one peer, and to be processed from one.
    uint32_t send_buffer_limit{0};
    uint32_t receive_flood_size{0};
    /// The bytes that may be sent in a day; 0 for no limit.
    uint64_t upload_target{0};
    /// How long a new peer has for the handshake.
    std::chrono::seconds connect_timeout{DEFAULT_PEER_CONNECT_TIMEOUT};
    std::vector<std::string> seed_nodes;
    std::vector<NetWhitelistPermissions> whitelist_incoming;
    std::vector<NetWhitelistPermissions> whitelist_outgoing;
    std::vector<NetWhitebindPermissions> white_binds;
    std::vector<CService> binds;
    /// Where the Tor daemon delivers the peers of our onion service.
    std::vector<CService> tor_binds;
    /// Listen on every address of the host.
    bool bind_any{false};
    /// Choose outbound peers from the address manager. It excludes `connect_only`.
    bool use_addrman{true};
    std::vector<std::string> connect_only;
    std::vector<std::string> added_nodes;
    bool i2p_accept{false};
    /// What a whitelist entry grants when it lists no permissions.
    bool whitelist_force_relay{DEFAULT_WHITELIST_FORCE_RELAY};
    bool whitelist_relays{DEFAULT_WHITELIST_RELAY};
    bool capture_messages{false};
};
