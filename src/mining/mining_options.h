#pragma once

#include "consensus/limits.h"
#include "policy/fee_rate.h"
#include "script/script.h"

#include <cstdint>
#include <optional>

inline constexpr bool DEFAULT_PRINT_MODIFIED_FEE{false};
inline constexpr uint64_t DEFAULT_BLOCK_MAX_WEIGHT{MAX_BLOCK_WEIGHT};
inline constexpr uint64_t DEFAULT_BLOCK_RESERVED_WEIGHT{8000};
/// In zequin per 1000 virtual bytes.
inline constexpr CAmount DEFAULT_BLOCK_MIN_TX_FEE{1};
inline constexpr uint64_t DEFAULT_COINBASE_RESERVED_SIGOPS{400};

namespace node {

/// How to build a block template. An empty optional takes the node's setting, or failing that the default.
struct MiningOptions {
    /// Without the mempool the block holds only its coinbase.
    bool use_mempool{true};
    std::optional<CFeeRate> block_min_fee_rate{};
    /// Whether to log the fee rate of each transaction that is added.
    std::optional<bool> print_modified_fee{};
    /// Kept free for the header, the transaction count and the coinbase.
    std::optional<uint64_t> block_reserved_weight{};
    std::optional<uint64_t> block_max_weight{};
    /// The signature operation cost kept free for the coinbase's outputs.
    uint64_t coinbase_output_max_additional_sigops{DEFAULT_COINBASE_RESERVED_SIGOPS};
    CScript coinbase_output_script{CScript{} << OP_1};
    /// Whether to check the finished template against the tip.
    bool test_block_validity{true};
};

} // namespace node
