#pragma once

#include "util/amount.h"
#include "util/arith_uint256.h"
#include "util/uint256.h"

#include <cstdint>
#include <functional>
#include <optional>

class CCoinsViewDB;
class COutPoint;
class CScript;
class Coin;
class MuHash3072;

namespace node {
class BlockManager;
} // namespace node

namespace kernel {

enum class CoinStatsHashType {
    HASH_SERIALIZED, ///< The double SHA-256 of all coins in order, by which snapshots are known.
    MUHASH,          ///< A hash that can be kept up to date coin by coin.
    NONE,
};

/// What the set of unspent outputs amounts to after one block.
struct CCoinsStats {
    CCoinsStats() = default;
    CCoinsStats(int block_height, const uint256& hash) : height{block_height}, block_hash{hash} {}

    int height{0};
    uint256 block_hash;
    /// Those with an unspent output.
    uint64_t transactions{0};
    uint64_t transaction_outputs{0};
    /// A measure of size that does not depend on the database.
    uint64_t bogo_size{0};
    /// Of the type asked for; zero for none.
    uint256 serialized_hash;
    uint64_t disk_size{0};
    /// Absent if the sum overflows.
    std::optional<CAmount> total_amount{0};
    uint64_t coins_count{0};

    /// Whether the figures come from the statistics index, which alone knows the totals below.
    bool index_used{false};
    CAmount total_subsidy{0};
    CAmount total_unspendables_genesis_block{0};
    CAmount total_unspendables_duplicate_coinbases{0};
    CAmount total_unspendables_scripts{0};
    CAmount total_unspendables_unclaimed_rewards{0};
    arith_uint256 total_prevout_spent_amount;
    arith_uint256 total_new_outputs_ex_coinbase_amount;
    arith_uint256 total_coinbase_amount;
};

/// What an output with this script adds to the bogo size.
uint64_t OutputBogoSize(const CScript& script);

/// Add a coin to a running hash of the set, and take it out again.
void ApplyCoinHash(MuHash3072& muhash, const COutPoint& outpoint, const Coin& coin);
void RemoveCoinHash(MuHash3072& muhash, const COutPoint& outpoint, const Coin& coin);

/// Walks all coins of `view`, whose best block must be in the index. It takes `cs_main` only to begin.
/// `interruption_point` runs for every coin and may throw to end the walk. Nothing if a coin cannot be read.
std::optional<CCoinsStats> ComputeUTXOStats(CoinStatsHashType hash_type, const CCoinsViewDB& view,
                                            const node::BlockManager& blockman,
                                            const std::function<void()>& interruption_point = {});

} // namespace kernel
