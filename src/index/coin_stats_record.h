#pragma once

#include "serialize/formatters.h"
#include "serialize/serialize.h"
#include "util/amount.h"
#include "util/arith_uint256.h"
#include "util/uint256.h"

#include <cstdint>

/// What the coin statistics index stores for a block. Every figure is a running total that includes the block.
struct CoinStatsRecord {
    /// As 32 bytes, the least significant first.
    struct WideFormatter {
        static void Write(auto& stream, const arith_uint256& value) { ::Serialize(stream, ArithToUint256(value)); }

        static void Read(auto& stream, arith_uint256& value)
        {
            uint256 bytes;
            ::Unserialize(stream, bytes);
            value = UintToArith256(bytes);
        }
    };

    /// The digest of the set of unspent outputs, which the next three describe.
    uint256 muhash;
    uint64_t transaction_output_count{0};
    uint64_t bogo_size{0};
    CAmount total_amount{0};

    CAmount total_subsidy{0};
    /// These three count the same money again whenever it moves, so 64 bits would not last.
    arith_uint256 total_prevout_spent_amount;
    arith_uint256 total_new_outputs_ex_coinbase_amount;
    arith_uint256 total_coinbase_amount;

    CAmount total_unspendables_genesis_block{0};
    CAmount total_unspendables_zqp30{0};
    CAmount total_unspendables_scripts{0};
    CAmount total_unspendables_unclaimed_rewards{0};

    SERIALIZE_FIELDS(muhash, transaction_output_count, bogo_size, total_amount, total_subsidy,
                     WithFormatter<WideFormatter>(total_prevout_spent_amount),
                     WithFormatter<WideFormatter>(total_new_outputs_ex_coinbase_amount),
                     WithFormatter<WideFormatter>(total_coinbase_amount), total_unspendables_genesis_block,
                     total_unspendables_zqp30, total_unspendables_scripts, total_unspendables_unclaimed_rewards)
};
