#pragma once

#include <cstdint>

namespace node {

enum class BroadcastMethod : uint8_t {
    MEMPOOL_AND_RELAY, ///< Add it to the mempool and announce it to all peers.
    MEMPOOL_ONLY,      ///< Add it to the mempool and tell nobody.
    PRIVATE,           ///< Keep it out of the mempool and send it over short-lived anonymous connections.
};

} // namespace node
