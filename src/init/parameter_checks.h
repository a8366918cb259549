#pragma once

#include "netbase/protocol.h"
#include "primitives/block_filter_type.h"

#include <chrono>
#include <set>

class ArgsManager;

// What `AppInitParameterInteraction` derives from the options. Only the start-up thread uses these.
extern ServiceFlags g_local_service_flags;
extern std::set<BlockFilterType> g_enabled_block_filters;
extern int g_available_fd_count;
extern int g_max_automatic_connections;
extern std::chrono::seconds g_peer_connect_timeout;

/// Checks the options and their combinations before anything is started, and applies those that hold for the whole
/// process. It reports the first error to the user and stops there. The network must have been selected.
[[nodiscard]] bool AppInitParameterInteraction(const ArgsManager& args);

/// Checks the syntax of every port in the options. A failure has been reported to the user.
[[nodiscard]] bool CheckHostPortOptions(const ArgsManager& args);

inline void AddLocalServiceFlags(ServiceFlags added)
{
    g_local_service_flags = static_cast<ServiceFlags>(g_local_service_flags | added);
}
