/*
 * Checks the rules that need a chain or a coin set: absolute and relative lock times, input values
 * and maturity, and signature operation cost. The fixture holds a short chain, a coin cache and
 * one mutable transaction; AddInput puts a coin in the cache and an input spending it in the
 * transaction, so the two stay in step. Tests then freeze the transaction into a CTransaction for
 * each call.
 */
#include "consensus/tx_verify.h"

#include "coins/coins_cache.h"
#include "consensus/block_index.h"
#include "consensus/validation_state.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr uint32_t BY_TIME{CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG};

/// Blocks 0 to 20, a thousand seconds apart from time 0: the median time at height h >= 10 is (h - 5) * 1000.
class TxVerify : public testing::Test
{
protected:
    // Blocks are linked in rising order and BuildSkip runs last, when the block's own height and
    // parent are set and its parent is complete. The pointers stay valid because the array is a
    // member and never moves.
    TxVerify()
    {
        for (size_t height{0}; height < blocks.size(); ++height) {
            blocks[height].nHeight = static_cast<int>(height);
            blocks[height].nTime = static_cast<uint32_t>(height * 1000);
            blocks[height].pprev = height > 0 ? &blocks[height - 1] : nullptr;
            blocks[height].BuildSkip();
        }
    }

    // The index keeps rising even when a test resets tx, so a new coin never lands on an earlier
    // outpoint. The returned reference holds only until the next call, which may reallocate vin.
    CTxIn& AddInput(Coin coin, uint32_t sequence = CTxIn::SEQUENCE_FINAL)
    {
        const COutPoint outpoint{Txid::FromUint256(uint256::ONE), next_index++};
        coins.AddCoin(outpoint, std::move(coin), false);
        return tx.vin.emplace_back(outpoint, CScript{}, sequence);
    }

    std::array<CBlockIndex, 21> blocks;
    CCoinsViewCache coins{&CoinsViewEmpty::Get()};
    CMutableTransaction tx;
    uint32_t next_index{0};
};

TEST_F(TxVerify, ALockTimeMustLieBelowTheHeightOrTheTime)
{
    AddInput({{1, {}}, 1, false}, 0);
    const std::pair<uint32_t, bool> cases[]{
        {0, true}, {99, true}, {100, false}, {499'999'999, false}, {500'000'000, true}, {600'000'000, false}};
    // Values below 500,000,000 are heights and the rest are times; both comparisons are strict. So
    // 99 passes at height 100 but 100 does not, and 499,999,999 fails as a height far ahead while
    // 500,000,000 passes as a time before 600,000,000.
    for (const auto& [lock_time, final] : cases) {
        tx.nLockTime = lock_time;
        EXPECT_EQ(IsFinalTx(CTransaction{tx}, 100, 600'000'000), final) << lock_time;
    }
    // The lock time is still 600,000,000 from the last case; a final sequence on the only input
    // switches it off.
    tx.vin[0].nSequence = CTxIn::SEQUENCE_FINAL;
    EXPECT_TRUE(IsFinalTx(CTransaction{tx}, 100, 600'000'000));
}

TEST_F(TxVerify, RelativeLocksCountFromTheCoin)
{
    struct Case {
        uint32_t version;
        int coin_height;
        uint32_t sequence;
        LockPair locks;
        bool met;
        int anchor_height;
    };
    // A lock names the last height or time that still fails, and the next block is 21. Coin 15
    // with sequence 6 gives 15 + 6 - 1 = 20, which is met; 7 gives 21, which is not. Time counts
    // from the median at height 14, 9000, in steps of 512: 11 steps end at 14,631, below the tip's
    // median of 15,000, and 12 end at 15,143. Version 0xffffffff must be read as unsigned to have
    // locks, and a mempool coin counts as height 21.
    const Case cases[]{
        {1, 15, 100, {-1, -1}, true, 15},
        {0xffffffff, 15, 100, {114, -1}, false, 15},
        {2, 15, CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG | 100, {-1, -1}, true, 0},
        {2, 15, 6, {20, -1}, true, 15},
        {2, 15, 7, {21, -1}, false, 15},
        {2, 15, BY_TIME | 11, {-1, 9000 + 11 * 512 - 1}, true, 15},
        {2, 15, BY_TIME | 12, {-1, 9000 + 12 * 512 - 1}, false, 15},
        {2, 0, BY_TIME | 1, {-1, 511}, true, 0},
        {2, MEMPOOL_HEIGHT, 0, {20, -1}, true, 0},
        {2, MEMPOOL_HEIGHT, 1, {21, -1}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        tx = {};
        tx.version = c.version;
        AddInput({{1, {}}, c.coin_height, false}, c.sequence);
        const LockPoints points{CalculateLockPointsAtTip(&blocks[20], coins, CTransaction{tx}).value()};
        EXPECT_EQ((LockPair{points.height, points.time}), c.locks);
        EXPECT_EQ(points.max_input_block, &blocks[c.anchor_height]);
        EXPECT_EQ(SequenceLocksMetAtTip(&blocks[20], points), c.met);
    }

    // tx is still the last case, version 2 with sequence 1. A coin at height 20 gives lock 20,
    // which block 20 itself does not pass; without the flag no relative lock applies.
    std::vector<int> heights{20};
    EXPECT_FALSE(SequenceLocksSatisfied(CTransaction{tx}, LOCKTIME_VERIFY_SEQUENCE, heights, blocks[20]));
    EXPECT_TRUE(SequenceLocksSatisfied(CTransaction{tx}, 0, heights, blocks[20]));
    // The empty view lacks the coin, so there are no lock points to return.
    EXPECT_FALSE(CalculateLockPointsAtTip(&blocks[20], CoinsViewEmpty::Get(), CTransaction{tx}));
}

TEST_F(TxVerify, InputsMustExistBeMatureAndCoverTheOutputs)
{
    CAmount fee{-1};
    const auto verdict{[&](int height) {
        TxValidationState state;
        (void)CheckTxInputs(CTransaction{tx}, state, coins, height, fee);
        return state.ToString();
    }};
    AddInput({{COIN, {}}, 10, true});
    tx.vout.emplace_back(COIN + 1, CScript{});
    // Height 109 less coin height 10 is depth 99, one short of maturity; at 110 the maturity check
    // passes and the value check is reached.
    EXPECT_EQ(verdict(109), "bad-txns-premature-spend-of-coinbase, tried to spend coinbase at depth 99");
    EXPECT_EQ(verdict(110), "bad-txns-in-belowout, value in (1.00) < value out (1.00000001)");
    // A failed check leaves the caller's fee untouched.
    EXPECT_EQ(fee, -1);

    // The inputs now add up to exactly MAX_MONEY, the largest sum accepted; the single unit added
    // below pushes it over.
    AddInput({{MAX_MONEY - COIN, {}}, 109, false});
    EXPECT_EQ(verdict(110), "Valid");
    EXPECT_EQ(fee, MAX_MONEY - COIN - 1);
    AddInput({{1, {}}, 1, false});
    EXPECT_EQ(verdict(110), "bad-txns-inputvalues-outofrange");
    // At height 109 the coinbase is immature again, yet the missing coin is what gets reported, so
    // existence is checked first.
    coins.SpendCoin(tx.vin.back().prevout);
    EXPECT_EQ(verdict(109), "bad-txns-inputs-missingorspent, CheckTxInputs: inputs missing/spent");
}

TEST_F(TxVerify, SignatureOperationsCostByWhereTheyAre)
{
    // The hash need not match the redeem script, because operations are counted without running
    // any script.
    const std::vector<uint8_t> hash(20);
    const std::vector<uint8_t> redeem_script{OP_3, OP_CHECKMULTISIG};
    tx.vout.emplace_back(0, CScript{} << OP_1 << OP_CHECKMULTISIG);
    AddInput({{1, CScript{} << OP_HASH160 << hash << OP_EQUAL}, 1, false}).scriptSig << redeem_script;
    AddInput({{1, CScript{} << OP_0 << hash}, 1, false});

    const CTransaction spend{tx};
    // The bare multisig in the output counts as 20 whatever number precedes it, and is scaled by
    // 4. The redeem script is counted exactly, as 3, also times 4. The witness key hash adds 1
    // unscaled, so the costs are 80, 92 and 93.
    EXPECT_EQ(ConsensusTxSigOpCount(spend, coins, SCRIPT_VERIFY_NONE), 20 * 4);
    EXPECT_EQ(ConsensusTxSigOpCount(spend, coins, SCRIPT_VERIFY_P2SH), (20 + 3) * 4);
    EXPECT_EQ(ConsensusTxSigOpCount(spend, coins, SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS), (20 + 3) * 4 + 1);
}

} // namespace
