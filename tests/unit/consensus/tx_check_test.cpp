/*
 * Runs CheckTransaction over a table of small transactions and compares both its return value and
 * the reason left in the state. Rows that break two rules at once pin the order of the checks, so
 * moving a check changes a verdict here. A second test covers how a validation state merges
 * several verdicts.
 */
#include "consensus/tx_check.h"

#include "consensus/validation_state.h"
#include "primitives/transaction.h"

#include <gtest/gtest.h>

namespace {
constexpr CAmount ALL_MONEY{1'510'000'000'000'000};
const COutPoint NULL_OUTPOINT;
// Both outpoints share one Txid and differ only by index. Neither counts as null, or the first
// case would fail with bad-txns-prevout-null.
const COutPoint FIRST{Txid{}, 0};
const COutPoint SECOND{Txid{}, 1};

struct Case {
    std::vector<COutPoint> inputs;
    std::vector<CAmount> values;
    std::string verdict;
    uint32_t script_size{2};
};

// The 64 bytes are version 4, input count 1, outpoint 36, script length 5, sequence 4, output
// count 1, value 8, empty script 1 and lock time 4, so a script of 999,936 reaches exactly
// 1,000,000.
TEST(CheckTransaction, ReportsTheFirstBrokenRule)
{
    // With one input and one output, a transaction has 64 bytes besides a long input script.
    const Case cases[]{
        {{FIRST, SECOND}, {0, ALL_MONEY}, "Valid"},
        {{}, {}, "bad-txns-vin-empty"},
        {{FIRST}, {}, "bad-txns-vout-empty"},
        {{FIRST}, {0}, "Valid", 999'936},
        {{FIRST}, {0}, "bad-txns-oversize", 999'937},
        {{FIRST, FIRST}, {-1, 5}, "bad-txns-vout-negative"},
        {{FIRST}, {1, INT64_MAX}, "bad-txns-vout-toolarge"},
        {{FIRST}, {ALL_MONEY, 1, -1}, "bad-txns-txouttotal-toolarge"},
        {{FIRST, SECOND, FIRST}, {0}, "bad-txns-inputs-duplicate"},
        {{NULL_OUTPOINT, NULL_OUTPOINT}, {0}, "bad-txns-inputs-duplicate"},
        {{NULL_OUTPOINT, FIRST}, {0}, "bad-txns-prevout-null"},
        {{NULL_OUTPOINT}, {0}, "bad-cb-length", 1},
        {{NULL_OUTPOINT}, {0}, "Valid", 2},
        {{NULL_OUTPOINT}, {0}, "Valid", 100},
        {{NULL_OUTPOINT}, {0}, "bad-cb-length", 101},
    };
    for (const Case& test : cases) {
        CMutableTransaction tx;
        for (const COutPoint& outpoint : test.inputs) {
            CTxIn& input{tx.vin.emplace_back(outpoint)};
            input.scriptSig.resize(test.script_size);
            // Witness bytes stay out of the size limit; if they counted, the 999,936 row would be
            // oversize.
            input.scriptWitness.stack = {{1}};
        }
        for (const CAmount value : test.values)
            tx.vout.emplace_back(value, CScript{});

        TxValidationState state;
        EXPECT_EQ(CheckTransaction(CTransaction{tx}, state), test.verdict == "Valid");
        EXPECT_EQ(state.ToString(), test.verdict);
    }
}

TEST(ValidationState, AnErrorKeepsTheEarlierReasonAndIsNeverDowngraded)
{
    BlockValidationState state;
    state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "first", "detail");
    state.Error("disk");
    EXPECT_EQ(state.ToString(), "first, detail");
    // The newer reason replaces the text, while the error mode set before it stays.
    state.Invalid(BlockValidationResult::BLOCK_MUTATED, "second");
    EXPECT_EQ(state.ToString(), "second");
    EXPECT_TRUE(state.IsError());
}
} // namespace
