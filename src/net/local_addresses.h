#pragma once

#include "netbase/net_address.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CNode;

// How this node presents itself: the addresses at which others could reach it. Any thread may call these functions.

/// How much an address is trusted when it is first added, by where it came from.
enum LocalAddressScore : int32_t {
    /// A network interface of this host has it.
    SCORE_INTERFACE = 1,
    /// We listen on it.
    SCORE_BOUND = 2,
    /// The router mapped it to us.
    SCORE_MAPPED = 3,
    /// -externalip, or our own onion or I2P address.
    SCORE_MANUAL = 4,
};

struct LocalAddressInfo {
    int32_t score{0};
    uint16_t port{0};
};

inline constexpr bool DEFAULT_LISTEN{true};
inline constexpr bool DEFAULT_DISCOVER{true};

// Set at start-up, before any network thread runs.
extern bool g_listen;
extern bool g_discover;
/// What we call ourselves in the version message.
extern std::string g_user_agent;

/// Records an address of ours, or raises one that is known with no higher score. Refuses one that is not routable,
/// one below `SCORE_MANUAL` while discovery is off, and (unless told to ignore that) one on an unreachable network.
bool AddLocal(const CService& service, int32_t score, bool ignore_reachability = false);
/// The same, with the listening port.
bool AddLocal(const CNetAddr& address, int32_t score, bool ignore_reachability = false);
void RemoveLocal(const CService& service);
void ClearLocalAddresses();

/// Adds the addresses of this host's interfaces, if discovery is on.
void Discover();

/// Raises the score of an address at which a peer says it sees us. False if it is not one of ours.
bool MarkLocalAddressSeen(const CService& service);
/// The port is ignored.
bool IsLocalAddress(const CService& service);
std::map<CNetAddr, LocalAddressInfo> GetLocalAddressTable();

/// The address that `node` could best reach, never one that links a privacy network to another network.
/// Without any, the unspecified address with the listening port.
CService GetLocalAddressCandidate(const CNode& node);
/// The address to advertise to `node`: that candidate or, now and then, the one at which the peer says it sees us.
std::optional<CService> GetLocalAddrForPeer(const CNode& node);

/// The port of the first -bind that names one, else of the first -whitebind without noban, else -port.
uint16_t ConfiguredListenPort();
