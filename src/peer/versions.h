#pragma once

// Versions of the peer-to-peer protocol. The common version of a connection is the lower of the two announced on it.

#include <cstdint>

inline constexpr int PROTOCOL_VERSION{110017};
/// Announced on private-broadcast connections, which should not give away what software we run.
inline constexpr int PRIVATE_BROADCAST_PROTOCOL_VERSION{110016};
/// Older peers are disconnected.
inline constexpr int MIN_PEER_PROTO_VERSION{31800};

// The first common version with each feature.
inline constexpr int FEATURE_MESSAGE_VERSION{110017};
inline constexpr int WTXID_RELAY_VERSION{110016};
inline constexpr int EARLY_COMPACT_BLOCK_VERSION{110015};
inline constexpr int COMPACT_BLOCK_VERSION{110014};
inline constexpr int FEEFILTER_VERSION{110013};
inline constexpr int SENDHEADERS_VERSION{110012};
inline constexpr int PING_NONCE_VERSION{60001};

/// Peers that announce at least this bound their "headers" messages by size as well as by count.
inline constexpr int HEADERS_SIZE_LIMIT_VERSION{110000};
/// The last common version that still listens to alerts.
inline constexpr int LAST_ALERT_VERSION{70012};

/// The one compact block encoding that we speak: short ids of witness hashes.
inline constexpr uint64_t COMPACT_BLOCK_ENCODING{2};
inline constexpr uint32_t TX_RECONCILIATION_VERSION{1};
