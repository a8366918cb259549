#pragma once

#include <cstdint>
#include <string>

/// Why a connection exists, and so what it may be used for. All but `INBOUND` were opened by this node.
enum class ConnectionType : int32_t {
    INBOUND,
    /// The ordinary automatic connection: relays blocks, transactions and addresses.
    OUTBOUND_FULL_RELAY,
    /// Asked for by the user, through -addnode, -connect or the `addnode` command.
    MANUAL,
    /// Lives just long enough to learn whether an address works.
    FEELER,
    /// Relays neither transactions nor addresses, which makes it hard for others to detect.
    BLOCK_RELAY_ONLY,
    /// Lives just long enough to ask for addresses.
    ADDR_FETCH,
    /// Lives just long enough to hand over one of our own transactions through Tor or I2P.
    PRIVATE_BROADCAST,
};

/// How the messages of a connection are framed.
enum class TransportProtocolType : uint8_t {
    /// The encrypted handshake has neither completed nor fallen back.
    DETECTING,
    /// Plaintext.
    V1,
    /// Encrypted (ZQP324).
    V2,
};

/// The names shown in logs and RPC results, such as "block-relay-only" and "v2".
std::string ConnectionTypeName(ConnectionType type);
std::string TransportTypeName(TransportProtocolType type);
