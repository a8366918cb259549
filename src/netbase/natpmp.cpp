/*
 * Asks an IPv4 router over NAT-PMP to forward a TCP port to this host. Two exchanges run over one
 * channel: the first learns the router's external address, the second requests the mapping, whose
 * reply holds only ports and a lifetime. For each exchange a filter first decides whether a
 * datagram answers the request, and only then is its result code read. Silence or an unusable
 * channel becomes `NETWORK_ERROR`, while a refusal goes through its result code.
 */
#include "netbase/pcp.h"

#include "crypto/endian.h"
#include "logging/log.h"
#include "netbase/gateway_channel.h"

#include <atomic>

namespace {

using Bytes = std::span<const uint8_t>;

constexpr uint8_t VERSION{0};
constexpr uint8_t OPCODE_EXTERNAL_ADDRESS{0};
constexpr uint8_t OPCODE_MAP_TCP{2};
// A reply carries the request's opcode with this bit set, so opcode 2 is answered by 0x82.
constexpr uint8_t RESPONSE_BIT{0x80};

constexpr size_t VERSION_OFFSET{0};
constexpr size_t OPCODE_OFFSET{1};
// Present in responses only, at the same place in both kinds.
constexpr size_t RESULT_OFFSET{2};

namespace address_response {
constexpr size_t ADDRESS_OFFSET{8};
// The four address bytes at offset 8 end the response.
constexpr size_t SIZE{12};
} // namespace address_response

namespace map_request {
constexpr size_t INTERNAL_PORT_OFFSET{4};
constexpr size_t EXTERNAL_PORT_OFFSET{6};
constexpr size_t LIFETIME_OFFSET{8};
constexpr size_t SIZE{12};
} // namespace map_request

namespace map_response {
// Ports and lifetime sit four bytes further on than in the request: 4, 6 and 8 become 8, 10 and
// 12.
constexpr size_t INTERNAL_PORT_OFFSET{8};
constexpr size_t EXTERNAL_PORT_OFFSET{10};
constexpr size_t LIFETIME_OFFSET{12};
constexpr size_t SIZE{16};
} // namespace map_response

constexpr uint16_t RESULT_SUCCESS{0};
constexpr uint16_t RESULT_NOT_AUTHORIZED{2};
constexpr uint16_t RESULT_NO_RESOURCES{4};

// Indexed by result code, so the order matters: entry 2 is "NOT_AUTHORIZED".
constexpr std::array<std::string_view, 6> RESULT_NAMES{
    "SUCCESS", "UNSUPP_VERSION", "NOT_AUTHORIZED", "NETWORK_FAILURE", "NO_RESOURCES", "UNSUPP_OPCODE",
};

// The size is checked before any byte is read. Callers pass the full size of the response they
// expect, which keeps their later reads at fixed offsets within bounds. Longer datagrams are
// accepted.
bool IsResponseTo(uint8_t opcode, size_t min_size, Bytes response)
{
    if (response.size() < min_size) {
        LogWarning("natpmp: Response too small\n");
        return false;
    }
    if (response[VERSION_OFFSET] != VERSION || response[OPCODE_OFFSET] != (opcode | RESPONSE_BIT)) {
        LogWarning("natpmp: Response to wrong command\n");
        return false;
    }
    return true;
}

// Comparing the internal port keeps a reply about another port from being taken for this one.
bool IsMapResponseFor(uint16_t port, Bytes response)
{
    if (!IsResponseTo(OPCODE_MAP_TCP, map_response::SIZE, response)) return false;
    if (ReadBE16(&response[map_response::INTERNAL_PORT_OFFSET]) != port) {
        LogWarning("natpmp: Response port doesn't match request\n");
        return false;
    }
    return true;
}

util::Expected<CNetAddr, MappingError> RequestExternalAddress(const GatewayChannel& channel)
{
    const auto response{channel.PCPSendRecv(std::array{VERSION, OPCODE_EXTERNAL_ADDRESS}, [](Bytes datagram) {
        return IsResponseTo(OPCODE_EXTERNAL_ADDRESS, address_response::SIZE, datagram);
    })};
    // No acceptable answer is a network error; an answer that reports a failure, below, is a
    // protocol error.
    if (!response) return util::Unexpected{MappingError::NETWORK_ERROR};

    if (const uint16_t result{ReadBE16(&(*response)[RESULT_OFFSET])}; result != RESULT_SUCCESS) {
        LogWarning("natpmp: Getting external address failed with result %s\n", NATPMPResultString(result));
        return util::Unexpected{MappingError::PROTOCOL_ERROR};
    }
    const uint8_t* const address{&(*response)[address_response::ADDRESS_OFFSET]};
    return CNetAddr::FromIPv4({address[0], address[1], address[2], address[3]});
}

// Bytes not named in the initializer, including the two after the opcode, are zero. The external
// port is only a wish, and the same number as the internal one is asked for.
std::array<uint8_t, map_request::SIZE> MakeMapRequest(uint16_t port, uint32_t lifetime)
{
    std::array<uint8_t, map_request::SIZE> request{VERSION, OPCODE_MAP_TCP};
    WriteBE16(&request[map_request::INTERNAL_PORT_OFFSET], port);
    WriteBE16(&request[map_request::EXTERNAL_PORT_OFFSET], port);
    WriteBE32(&request[map_request::LIFETIME_OFFSET], lifetime);
    return request;
}

MappingError ReportRefusal(uint16_t result)
{
    // A router with mapping switched off refuses every attempt, which is worth one warning only.
    static std::atomic<bool> warned_not_authorized{false};
    // `exchange` returns the old value: the first such refusal sees false and warns, later ones
    // see true and go to the debug log. Other codes never reach it and warn every time. The flag
    // is shared by all calls in the process, hence atomic.
    if (result == RESULT_NOT_AUTHORIZED && warned_not_authorized.exchange(true)) {
        LogDebug(QZLog::NET, "natpmp: Port mapping failed with result %s\n", NATPMPResultString(result));
    } else {
        LogWarning("natpmp: Port mapping failed with result %s\n", NATPMPResultString(result));
    }
    return result == RESULT_NO_RESOURCES ? MappingError::NO_RESOURCES : MappingError::PROTOCOL_ERROR;
}

} // namespace

std::string NATPMPResultString(uint16_t code)
{
    return DescribeResultCode(RESULT_NAMES, code);
}

MappingOutcome NATPMPRequestPortMap(const CNetAddr& gateway, uint16_t port, uint32_t lifetime,
                                    const CThreadInterrupt& interrupt, int tries,
                                    std::chrono::milliseconds timeout_per_try)
{
    LogDebug(QZLog::NET, "natpmp: Requesting port mapping port %d from gateway %s\n", port, gateway.ToStringAddr());
    // The protocol carries IPv4 addresses only, so other gateways are turned away before a channel
    // is opened.
    if (!gateway.IsIPv4()) return util::Unexpected{MappingError::NETWORK_ERROR};

    GatewayChannel channel{"natpmp", tries, timeout_per_try, interrupt};
    // The local address of the channel becomes the internal end of the mapping.
    const auto internal{channel.Open(gateway, /*bind=*/std::nullopt)};
    if (!internal) return util::Unexpected{MappingError::NETWORK_ERROR};

    // Asked first, so that no mapping is requested when the external address cannot be learned.
    const auto external{RequestExternalAddress(channel)};
    if (!external) return util::Unexpected{external.error()};

    const auto answer{channel.PCPSendRecv(MakeMapRequest(port, lifetime),
                                          [port](Bytes datagram) { return IsMapResponseFor(port, datagram); })};
    if (!answer) return util::Unexpected{MappingError::NETWORK_ERROR};

    const Bytes response{*answer};
    if (const uint16_t result{ReadBE16(&response[RESULT_OFFSET])}; result != RESULT_SUCCESS) {
        return util::Unexpected{ReportRefusal(result)};
    }
    // Port and lifetime come from the reply, since the router may grant others than were
    // requested.
    return MappingResult{
        .version = VERSION,
        .internal = {*internal, port},
        .external = {*external, ReadBE16(&response[map_response::EXTERNAL_PORT_OFFSET])},
        .lifetime = ReadBE32(&response[map_response::LIFETIME_OFFSET]),
    };
}
