#pragma once

#include "consensus/limits.h"
#include "policy/fee_rate.h"
#include "script/script.h"
#include "util/result.h"

#include <cstdint>
#include <optional>

class ArgsManager;

inline constexpr bool DEFAULT_LOG_TX_FEERATES{false};
inline constexpr uint64_t DEFAULT_BLOCK_MAX_WEIGHT{MAX_BLOCK_WEIGHT};
inline constexpr uint64_t DEFAULT_BLOCK_RESERVED_WEIGHT{8000};
inline constexpr uint64_t MIN_BLOCK_RESERVED_WEIGHT{2000};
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
    std::optional<bool> log_tx_feerates{};
    /// Kept free for the header, the transaction count and the coinbase.
    std::optional<uint64_t> block_reserved_weight{};
    std::optional<uint64_t> block_max_weight{};
    /// The signature operation cost kept free for the coinbase's outputs.
    uint64_t coinbase_output_max_additional_sigops{DEFAULT_COINBASE_RESERVED_SIGOPS};
    CScript coinbase_output_script{CScript{} << OP_1};
    /// Whether to check the finished template against the tip.
    bool test_block_validity{true};
};

/// Gives each empty optional its default.
MiningOptions ApplyDefaultBlockCreateOptions(MiningOptions options);

/// Gives each optional that the client left empty the node's setting.
MiningOptions MergeBlockCreateOptions(MiningOptions client, const MiningOptions& node);

/// The options with their defaults, if a block can be built with them. With `from_args` a message names the
/// command-line option instead of the field.
[[nodiscard]] util::Result<MiningOptions> CheckBlockCreateOptions(MiningOptions options, bool from_args);

/// The same for a client's options, but a failure throws `std::runtime_error`.
MiningOptions FinalizeBlockCreateOptions(MiningOptions options);

/// Reads and checks the user's options. Those that were not given stay empty.
[[nodiscard]] util::Result<MiningOptions> ApplyArgsManOptions(const ArgsManager& args);

} // namespace node

/// How many nonces the block-generating commands try unless told otherwise.
inline constexpr uint64_t DEFAULT_MAX_TRIES{1'000'000};
