#pragma once

#include "apps/quorvane-cli/request_handler.h"

#include <cstdint>

inline constexpr int NETINFO_LEVEL_MAX{4};

/// -netinfo: a dashboard of the node's peers. The words are the level of detail and "outonly", both optional.
class NetinfoRequestHandler : public BaseRequestHandler
{
public:
    JsonValue BuildRequest(std::span<const std::string> words) override;
    JsonValue HandleReply(const JsonValue& reply) const override;

private:
    int m_level{0};
    bool m_outbound_only{false};
};

/// What "-netinfo help" prints.
std::string NetinfoHelp();
