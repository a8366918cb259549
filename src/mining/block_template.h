#pragma once

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "script/script.h"
#include "util/amount.h"
#include "util/fee_frac.h"
#include "util/time.h"
#include "util/uint256.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace node {

/// What a miner must know to replace the coinbase of a template with its own.
struct CoinbaseTemplate {
    uint32_t version{0};
    /// Of the only input.
    uint32_t sequence{0};
    /// The block's height, with which the input script must begin. The whole script needs at least two bytes.
    CScript script_sig_prefix;
    /// The one element of the input's witness, if it has a witness.
    std::optional<uint256> witness_reserved_value;
    /// The subsidy and the fees. At the premine height this includes the premine.
    CAmount reward_total{0};
    /// What the coinbase must hold besides its payouts: the witness commitment.
    std::vector<CTxOut> required_outputs;
    uint32_t lock_time{0};
};

/// A block that lacks only its merkle root and its proof of work.
struct CBlockTemplate {
    CBlock block;
    /// These two leave out the coinbase: entry `i` belongs to transaction `i + 1`. The fees are those really paid.
    std::vector<CAmount> tx_fees;
    std::vector<int64_t> tx_sigop_costs;
    /// The modified fee and the virtual size of each chunk, in block order.
    std::vector<FeeFrac> chunk_feerates;
    CoinbaseTemplate coinbase;
};

/// When a template is to be replaced even though the tip has not moved.
struct TemplateWaitOptions {
    MillisecondsDouble timeout{MillisecondsDouble::max()};
    /// How much more the new template must pay. From `MAX_MONEY` on, fees are not looked at.
    CAmount fee_threshold{MAX_MONEY};
};

/// The parts of a block's check that a caller can do without.
struct BlockCheckOptions {
    bool check_merkle_root{true};
    bool check_pow{true};
};

} // namespace node
