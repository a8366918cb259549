#pragma once

#include "interfaces/filter_source.h"
#include "net/connman/options.h"

#include <cstdint>

class ArgsManager;

inline constexpr bool DEFAULT_BLOCKSONLY{false};
inline constexpr bool DEFAULT_TXRECONCILIATION_ENABLE{false};
inline constexpr uint32_t DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN{100};
inline constexpr int32_t DEFAULT_TX_SEND_RATE{14};
inline constexpr int32_t MAX_TX_SEND_RATE{1000};

struct PeerManagerOptions {
    /// Refuse transactions from every peer that lacks the relay permission.
    bool blocks_only{DEFAULT_BLOCKSONLY};
    bool tx_reconciliation{DEFAULT_TXRECONCILIATION_ENABLE};
    /// How many rejected or replaced transactions are kept in case a compact block names them.
    uint32_t extra_txs_kept{DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN};
    bool capture_all_messages{false};
    /// For tests: make the same random choices on every run.
    bool fixed_randomness{false};
    /// A "headers" message may be no larger. Merged-mining proofs have no bound of their own.
    uint32_t headers_hard_byte_limit{6 << 20};
    uint32_t headers_max_count{2000};
    /// A "headers" message of this size is full, however few headers it holds.
    uint32_t headers_target_bytes{4 << 20};
    bool use_private_broadcast{DEFAULT_PRIVATE_BROADCAST};
    /// Transactions announced to inbound peers each second.
    int32_t tx_send_rate{DEFAULT_TX_SEND_RATE};
    /// Where the block filters that peers ask for come from. Without it such requests go unanswered.
    interfaces::FilterSourceFinder find_filter_source{};
};

namespace node {

/// Overwrites the fields whose option is set. Values out of range are clamped.
void ApplyArgsManOptions(const ArgsManager& args, PeerManagerOptions& options);

} // namespace node
