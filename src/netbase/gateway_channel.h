#pragma once

#include "netbase/net_address.h"
#include "netbase/sock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// What the PCP and NAT-PMP clients share: a UDP socket connected to the gateway, and requests that are repeated
/// until they are answered. Failures are logged under the name of the protocol.
class GatewayChannel
{
public:
    using Datagram = std::vector<uint8_t>;
    /// Says whether a datagram answers the request.
    using ResponseCheck = std::function<bool(std::span<const uint8_t>)>;

    /// `protocol` and `interrupt` must outlive the channel.
    GatewayChannel(std::string_view protocol, int tries, std::chrono::milliseconds timeout_per_try,
                   const CThreadInterrupt& interrupt)
        : m_protocol{protocol}, m_tries{tries}, m_timeout_per_try{timeout_per_try}, m_interrupt{interrupt}
    {}

    /// Connects to `gateway`, from `bind` if given, and returns our address as the gateway will see it.
    [[nodiscard]] std::optional<CNetAddr> Open(const CNetAddr& gateway, const std::optional<CNetAddr>& bind);

    /// The first datagram that `check` accepts. Others are dropped without ending the wait.
    [[nodiscard]] std::optional<Datagram> PCPSendRecv(std::span<const uint8_t> request,
                                                      const ResponseCheck& check) const;

private:
    enum class Status {
        Ready,
        TimedOut,
        Failed,
    };

    Status AwaitResponse(const ResponseCheck& check, Datagram& response) const;
    Status AwaitDatagram(std::chrono::milliseconds timeout) const;

    const std::string_view m_protocol;
    const int m_tries;
    const std::chrono::milliseconds m_timeout_per_try;
    const CThreadInterrupt& m_interrupt;
    std::unique_ptr<Sock> m_sock;
};

/// A result code with its entry in `names`, for the log.
std::string DescribeResultCode(std::span<const std::string_view> names, unsigned code);
