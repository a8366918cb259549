#pragma once

#include "netbase/net_address.h"
#include "util/expected.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

class CThreadInterrupt;

/// The UDP port on which gateways serve both PCP (RFC 6887) and NAT-PMP (RFC 6886).
inline constexpr uint16_t PCP_SERVER_PORT{5351};

/// Ties a gateway's answers, and our renewals, to one mapping.
using PCPMappingNonce = std::array<uint8_t, 12>;

enum class MappingError {
    /// No usable socket, no answer, or an interruption.
    NETWORK_ERROR,
    /// The gateway refused, for a reason other than those below.
    PROTOCOL_ERROR,
    /// The gateway speaks only NAT-PMP.
    UNSUPP_VERSION,
    /// Usually, the port is taken on the gateway.
    NO_RESOURCES,
};

/// A mapping that a gateway granted.
struct MappingResult {
    /// 0 for NAT-PMP, 2 for PCP.
    uint8_t version{0};
    CService internal;
    CService external;
    /// In seconds.
    uint32_t lifetime{0};

    std::string ToString() const;
};

using MappingOutcome = util::Expected<MappingResult, MappingError>;

/// Asks an IPv4 `gateway` to forward the TCP `port` to this host for `lifetime` seconds. Each of the two exchanges is
/// tried `tries` times. Blocks until there is an answer, time is up or `interrupt` is set; failures are logged.
MappingOutcome NATPMPRequestPortMap(const CNetAddr& gateway, uint16_t port, uint32_t lifetime,
                                    const CThreadInterrupt& interrupt, int tries,
                                    std::chrono::milliseconds timeout_per_try);

/// The same in one PCP exchange, sent from the local address `bind`, which must be of the gateway's family.
MappingOutcome PCPRequestPortMap(const PCPMappingNonce& nonce, const CNetAddr& gateway, const CNetAddr& bind,
                                 uint16_t port, uint32_t lifetime, const CThreadInterrupt& interrupt, int tries,
                                 std::chrono::milliseconds timeout_per_try);

/// The name and number of a result code.
std::string NATPMPResultString(uint16_t code);
std::string PCPResultString(uint8_t code);
