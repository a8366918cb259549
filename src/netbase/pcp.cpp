/*
 * Asks a gateway for a TCP port mapping in one PCP MAP exchange and turns the reply into a mapping
 * or an error. The request is a fixed 60-byte array filled in by offset, and the same offsets
 * serve to check and read the response. A filter handed to the channel decides which datagrams
 * count as the answer; the reader that runs afterwards relies on the size and fields which that
 * filter has checked. A gateway that speaks only NAT-PMP gets an error of its own, so that the
 * caller can fall back.
 */
#include "netbase/pcp.h"

#include "crypto/endian.h"
#include "logging/log.h"
#include "netbase/gateway_channel.h"
#include "util/format.h"

#include <algorithm>
#include <atomic>

namespace {

using Bytes = std::span<const uint8_t>;

constexpr uint8_t VERSION{2};
constexpr uint8_t OPCODE_MAP{1};
// Marks a reply in the opcode byte: MAP is 0x01 in a request and 0x81 in its response.
constexpr uint8_t RESPONSE_BIT{0x80};
constexpr uint8_t PROTOCOL_TCP{6};

/// A MAP request and its response have the same layout, but for the result and the client's address.
constexpr size_t VERSION_OFFSET{0};
constexpr size_t OPCODE_OFFSET{1};
constexpr size_t RESULT_OFFSET{3};
constexpr size_t LIFETIME_OFFSET{4};
constexpr size_t CLIENT_ADDRESS_OFFSET{8};
// The 16-byte client address fills 8 to 23, and the 12-byte nonce runs from here up to the
// protocol at 36.
constexpr size_t NONCE_OFFSET{24};
constexpr size_t PROTOCOL_OFFSET{36};
constexpr size_t INTERNAL_PORT_OFFSET{40};
constexpr size_t EXTERNAL_PORT_OFFSET{42};
constexpr size_t EXTERNAL_ADDRESS_OFFSET{44};
constexpr size_t MAP_SIZE{60};

constexpr uint8_t NATPMP_VERSION{0};
constexpr size_t NATPMP_ERROR_SIZE{8};

constexpr uint8_t RESULT_SUCCESS{0};
constexpr uint8_t RESULT_UNSUPP_VERSION{1};
constexpr uint8_t RESULT_NOT_AUTHORIZED{2};
constexpr uint8_t RESULT_NO_RESOURCES{8};

constexpr std::array<std::string_view, 14> RESULT_NAMES{
    "SUCCESS",       "UNSUPP_VERSION",          "NOT_AUTHORIZED",   "MALFORMED_REQUEST",     "UNSUPP_OPCODE",
    "UNSUPP_OPTION", "MALFORMED_OPTION",        "NETWORK_FAILURE",  "NO_RESOURCES",          "UNSUPP_PROTOCOL",
    "USER_EX_QUOTA", "CANNOT_PROVIDE_EXTERNAL", "ADDRESS_MISMATCH", "EXCESSIVE_REMOTE_PEER",
};

/// PCP gives every address 16 bytes, an IPv4 one in its IPv4-mapped form. Other networks have no such form.
[[nodiscard]] bool PCPWrapAddress(std::span<uint8_t> field, const CNetAddr& address)
{
    // Without this check an onion, I2P or CJDNS address would go into the packet as zeros.
    if (!address.IsIPv4() && !address.IsIPv6()) return false;
    std::ranges::copy(address.ToLegacyBytes(), field.begin());
    return true;
}

CNetAddr PCPUnwrapAddress(Bytes field)
{
    CNetAddr address;
    address.SetLegacyIPv6(field.first(ADDR_IPV6_SIZE));
    return address;
}

std::optional<std::array<uint8_t, MAP_SIZE>> MakeMapRequest(const PCPMappingNonce& nonce, const CService& internal,
                                                            const CNetAddr& suggested_external, uint32_t lifetime)
{
    // Bytes not named here start as zero, and the reserved ones stay so.
    std::array<uint8_t, MAP_SIZE> request{VERSION, OPCODE_MAP};
    WriteBE32(&request[LIFETIME_OFFSET], lifetime);
    std::ranges::copy(nonce, &request[NONCE_OFFSET]);
    request[PROTOCOL_OFFSET] = PROTOCOL_TCP;
    WriteBE16(&request[INTERNAL_PORT_OFFSET], internal.GetPort());
    // This is only a suggestion: the gateway may grant another external port, so the result takes
    // its port from the response.
    WriteBE16(&request[EXTERNAL_PORT_OFFSET], internal.GetPort());
    // Each span runs to the end of the array, but only 16 bytes are written: 8 to 23 and 44 to 59.
    if (!PCPWrapAddress(std::span{request}.subspan(CLIENT_ADDRESS_OFFSET), internal) ||
        !PCPWrapAddress(std::span{request}.subspan(EXTERNAL_ADDRESS_OFFSET), suggested_external)) {
        return std::nullopt;
    }
    return request;
}

/// How a gateway that speaks only NAT-PMP answers a PCP request.
bool IsNatPmpVersionError(Bytes response)
{
    // The size is compared first, so that the reads stay inside the datagram. NAT-PMP has a
    // two-byte result at offset 2, high byte first, so offset 3 holds its low byte.
    return response.size() == NATPMP_ERROR_SIZE && response[VERSION_OFFSET] == NATPMP_VERSION &&
           response[RESULT_OFFSET] == RESULT_UNSUPP_VERSION;
}

// The result code is not examined here, so a refusal also passes and reaches `ReadMapResponse` as
// the answer.
bool IsMapResponseFor(const PCPMappingNonce& nonce, uint16_t port, Bytes response)
{
    // The checks below and `ReadMapResponse` read at fixed offsets under 60. A longer response
    // passes, since PCP options may follow the MAP data.
    if (response.size() < MAP_SIZE) {
        LogWarning("pcp: Response too small\n");
        return false;
    }
    if (response[VERSION_OFFSET] != VERSION || response[OPCODE_OFFSET] != (OPCODE_MAP | RESPONSE_BIT)) {
        LogWarning("pcp: Response to wrong command\n");
        return false;
    }
    if (!std::ranges::equal(response.subspan(NONCE_OFFSET, nonce.size()), nonce)) {
        LogWarning("pcp: Mapping nonce mismatch\n");
        return false;
    }
    if (response[PROTOCOL_OFFSET] != PROTOCOL_TCP || ReadBE16(&response[INTERNAL_PORT_OFFSET]) != port) {
        LogWarning("pcp: Response protocol or port doesn't match request\n");
        return false;
    }
    return true;
}

MappingError ReportRefusal(uint8_t result)
{
    // A router with mapping switched off refuses every attempt, which is worth one warning only.
    static std::atomic<bool> warned_not_authorized{false};
    // `exchange` returns the old value, so the first NOT_AUTHORIZED warns and later ones go to the
    // debug log. Other results never touch the flag and warn each time.
    if (result == RESULT_NOT_AUTHORIZED && warned_not_authorized.exchange(true)) {
        LogDebug(QZLog::NET, "pcp: Mapping failed with result %s\n", PCPResultString(result));
    } else {
        LogWarning("pcp: Mapping failed with result %s\n", PCPResultString(result));
    }
    return result == RESULT_NO_RESOURCES ? MappingError::NO_RESOURCES : MappingError::PROTOCOL_ERROR;
}

MappingOutcome ReadMapResponse(Bytes response, const CService& internal)
{
    // This has to come first: the reply has only 8 bytes, and its result of 1 would otherwise be
    // reported as a PCP refusal.
    if (IsNatPmpVersionError(response)) return util::Unexpected{MappingError::UNSUPP_VERSION};
    if (response[RESULT_OFFSET] != RESULT_SUCCESS) return util::Unexpected{ReportRefusal(response[RESULT_OFFSET])};
    return MappingResult{
        .version = VERSION,
        .internal = internal,
        .external = {PCPUnwrapAddress(response.subspan(EXTERNAL_ADDRESS_OFFSET)),
                     ReadBE16(&response[EXTERNAL_PORT_OFFSET])},
        .lifetime = ReadBE32(&response[LIFETIME_OFFSET]),
    };
}

} // namespace

std::string MappingResult::ToString() const
{
    return strprintf("%s:%s -> %s (for %ds)", version == NATPMP_VERSION ? "natpmp" : "pcp", internal.ToStringAddrPort(),
                     external.ToStringAddrPort(), lifetime);
}

std::string PCPResultString(uint8_t code)
{
    return DescribeResultCode(RESULT_NAMES, code);
}

MappingOutcome PCPRequestPortMap(const PCPMappingNonce& nonce, const CNetAddr& gateway, const CNetAddr& bind,
                                 uint16_t port, uint32_t lifetime, const CThreadInterrupt& interrupt, int tries,
                                 std::chrono::milliseconds timeout_per_try)
{
    LogDebug(QZLog::NET, "pcp: Requesting port mapping for addr %s port %d from gateway %s\n", bind.ToStringAddr(),
             port, gateway.ToStringAddr());

    GatewayChannel channel{"pcp", tries, timeout_per_try, interrupt};
    const auto local{channel.Open(gateway, bind)};
    if (!local) return util::Unexpected{MappingError::NETWORK_ERROR};
    LogDebug(QZLog::NET, "pcp: Internal address after connect: %s\n", local->ToStringAddr());

    const CService internal{*local, port};
    const auto request{MakeMapRequest(nonce, internal, bind, lifetime)};
    if (!request) return util::Unexpected{MappingError::NETWORK_ERROR};

    // The NAT-PMP test goes first because `IsMapResponseFor` would log such a reply as too small.
    const auto response{channel.PCPSendRecv(*request, [&](Bytes datagram) {
        return IsNatPmpVersionError(datagram) || IsMapResponseFor(nonce, port, datagram);
    })};
    if (!response) return util::Unexpected{MappingError::NETWORK_ERROR};
    return ReadMapResponse(*response, internal);
}
