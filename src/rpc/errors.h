#pragma once

#include "json/json_value.h"

#include <cstdint>
#include <string_view>

/// The "code" of an error object. Clients act on these numbers, so none may ever change its meaning.
enum RPCErrorCode : int32_t {
    // Defined by JSON-RPC 2.0.
    RPC_PARSE_ERROR = -32700,
    RPC_INVALID_REQUEST = -32600,
    RPC_METHOD_NOT_FOUND = -32601,
    RPC_INVALID_PARAMS = -32602,
    RPC_INTERNAL_ERROR = -32603,

    // Any command.
    RPC_GENERAL_ERROR = -1,
    RPC_WRONG_TYPE = -3,
    RPC_INVALID_ADDRESS_OR_KEY = -5, ///< Also an unknown block or transaction, and a bad descriptor.
    RPC_OUT_OF_MEMORY = -7,
    RPC_INVALID_PARAMETER = -8,
    RPC_DATABASE_ERROR = -20,
    RPC_UNDECODABLE = -22,
    RPC_WARMING_UP = -28,
    RPC_DEPRECATED = -32,

    // Submitting transactions and blocks.
    RPC_VERIFICATION_FAILED = -25,
    RPC_TRANSACTION_REJECTED = -26,
    RPC_TRANSACTION_ALREADY_IN_UTXO_SET = -27,
    RPC_MEMPOOL_DISABLED = -33,
    RPC_PRIVATE_BROADCAST_FULL = -37,

    // The node and its peers.
    RPC_NOT_CONNECTED = -9, ///< The node has no peers, or is shutting down.
    RPC_IN_INITIAL_DOWNLOAD = -10,
    RPC_PEER_ALREADY_ADDED = -23,
    RPC_PEER_NOT_ADDED = -24,
    RPC_PEER_NOT_CONNECTED = -29,
    RPC_INVALID_IP_OR_SUBNET = -30,
    RPC_P2P_DISABLED = -31,
    RPC_PEER_CAPACITY_REACHED = -34,

    // Wallets.
    RPC_WALLET_ERROR = -4,
    RPC_WALLET_INSUFFICIENT_FUNDS = -6,
    RPC_WALLET_INVALID_LABEL = -11,
    RPC_WALLET_OUT_OF_KEYS = -12,
    RPC_WALLET_LOCKED = -13,
    RPC_WALLET_WRONG_PASSPHRASE = -14,
    RPC_WALLET_WRONG_ENCRYPTION_STATE = -15,
    RPC_WALLET_ENCRYPTION_FAILED = -16,
    RPC_WALLET_NOT_FOUND = -18,
    RPC_WALLET_NOT_SPECIFIED = -19,
    RPC_WALLET_ALREADY_LOADED = -35,
    RPC_WALLET_ALREADY_EXISTS = -36,
};

/// The object `{"code": ..., "message": ...}`. A command fails by throwing one, which reaches the client unchanged.
[[nodiscard]] JsonValue JSONRPCErrorObject(int32_t code, std::string_view message);
