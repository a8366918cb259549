/*
 * Checks transactions against the coins they spend and the chain they would join: lock times,
 * signature operation cost, and amounts. Relative locks are reduced to one height and one time,
 * each the last value at which the transaction is still too early, and then compared with the
 * block before the one that would include it. For the mempool, the same calculation runs against
 * an imagined next block, and its result is kept with the block it depends on. Functions that read
 * coins through `SpentCoin` need the inputs to exist, so `CheckTxInputs` tests that first.
 */
#include "consensus/tx_verify.h"

#include "coins/coins_cache.h"
#include "consensus/block_index.h"
#include "consensus/limits.h"
#include "consensus/validation_state.h"
#include "logging/log.h"
#include "primitives/transaction.h"
#include "script/interpreter.h"
#include "util/check.h"
#include "util/money_text.h"

#include <algorithm>

namespace {

constexpr uint32_t FIRST_VERSION_WITH_SEQUENCE_LOCKS{2};

const Coin& SpentCoin(const CCoinsViewCache& inputs, const CTxIn& input)
{
    const Coin& coin{inputs.AccessCoin(input.prevout)};
    // A missing coin is a caller's error here and not an invalid transaction.
    Assert(!coin.IsSpent());
    return coin;
}

std::optional<std::vector<int>> CalculatePrevHeights(const CBlockIndex& tip, const CCoinsView& coins,
                                                     const CTransaction& tx)
{
    std::vector<int> heights;
    heights.reserve(tx.vin.size());
    for (const CTxIn& input : tx.vin) {
        const std::optional<Coin> coin{coins.GetCoin(input.prevout)};
        if (!coin) {
            LogInfo("ERROR: %s: Missing input %d in transaction '%s'\n", __func__, heights.size(),
                    tx.GetHash().GetHex());
            return std::nullopt;
        }
        // An unconfirmed coin is treated as if it were confirmed in the next block.
        heights.push_back(coin->nHeight == MEMPOOL_HEIGHT ? tip.nHeight + 1 : static_cast<int>(coin->nHeight));
    }
    return heights;
}

// A lock height of 100 is met once `prev` is at height 100, so the transaction fits into block
// 101. The time must be exceeded strictly, and a negative one means no time lock.
bool LocksExpiredAfter(const CBlockIndex& prev, const LockPair& locks)
{
    // Most transactions have no time lock, and the median takes a sort.
    return locks.height <= prev.nHeight && (locks.time < 0 || locks.time < prev.GetMedianTimePast());
}

} // namespace

bool IsFinalTx(const CTransaction& tx, int block_height, int64_t block_time)
{
    const int64_t bound{tx.nLockTime < LOCKTIME_THRESHOLD ? block_height : block_time};
    // The comparison is strict: a lock time of 100 is not final in block 100 but is in block 101.
    if (tx.nLockTime == 0 || tx.nLockTime < bound) return true;
    // An unexpired lock time has no effect if each input carries the final sequence number.
    return std::ranges::all_of(tx.vin, [](const CTxIn& input) { return input.nSequence == CTxIn::SEQUENCE_FINAL; });
}

LockPair CalculateSequenceLocks(const CTransaction& tx, int flags, std::vector<int>& prev_heights,
                                const CBlockIndex& block)
{
    Assert(prev_heights.size() == tx.vin.size());
    LockPair locks;
    // An early return leaves `prev_heights` unchanged.
    if (tx.version < FIRST_VERSION_WITH_SEQUENCE_LOCKS || !(flags & LOCKTIME_VERIFY_SEQUENCE)) return locks;

    for (size_t i{0}; i < tx.vin.size(); ++i) {
        const uint32_t sequence{tx.vin[i].nSequence};
        const int value{static_cast<int>(sequence & CTxIn::SEQUENCE_LOCKTIME_MASK)};
        int& coin_height{prev_heights[i]};
        if (sequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG) {
            // Clears the caller's entry, so that `CalculateLockPointsAtTip` does not tie its
            // result to a coin whose lock is switched off.
            coin_height = 0;
        } else if (sequence & CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG) {
            // The clock starts at the earliest time that the coin's block could have had.
            const int64_t start{Assert(block.GetAncestor(std::max(coin_height - 1, 0)))->GetMedianTimePast()};
            // Units are 512 seconds. From a start of 1000, a value of 2 gives 1000 + 1024 - 1 =
            // 2023, so the median time must reach 2024. Taking the maximum leaves the strictest
            // input in force.
            locks.time = std::max(locks.time, start + (int64_t{value} << CTxIn::SEQUENCE_LOCKTIME_GRANULARITY) - 1);
        } else {
            // A coin from height 100 with a value of 10 gives 109, so block 110 is the first that
            // may include the spend.
            locks.height = std::max(locks.height, coin_height + value - 1);
        }
    }
    return locks;
}

bool LockPairSatisfied(const CBlockIndex& block, const LockPair& locks)
{
    // The time tested is the predecessor's median time past, which the miner of `block` cannot
    // influence. Genesis has no predecessor and fails the assertion.
    return LocksExpiredAfter(*Assert(block.pprev), locks);
}

bool SequenceLocksSatisfied(const CTransaction& tx, int flags, std::vector<int>& prev_heights, const CBlockIndex& block)
{
    // `prev_heights` may come back with entries set to zero.
    return LockPairSatisfied(block, CalculateSequenceLocks(tx, flags, prev_heights, block));
}

unsigned int CountLegacySigOps(const CTransaction& tx)
{
    unsigned int count{0};
    // Counts the scripts that the transaction itself contains, not those it spends, so no coins
    // are needed. The inaccurate mode charges each multisig check as 20 operations.
    for (const CTxIn& input : tx.vin)
        count += input.scriptSig.GetSigOpCount(/*accurate=*/false);
    for (const CTxOut& output : tx.vout)
        count += output.scriptPubKey.GetSigOpCount(/*accurate=*/false);
    return count;
}

unsigned int CountP2SHSigOps(const CTransaction& tx, const CCoinsViewCache& inputs)
{
    if (tx.IsCoinBase()) return 0;
    unsigned int count{0};
    for (const CTxIn& input : tx.vin) {
        const CScript& script{SpentCoin(inputs, input).out.scriptPubKey};
        // The operations sit in the redeem script, which is the last push of the `scriptSig`, so
        // both scripts are needed.
        if (script.IsPayToScriptHash()) count += script.GetSigOpCount(input.scriptSig);
    }
    return count;
}

int64_t ConsensusTxSigOpCount(const CTransaction& tx, const CCoinsViewCache& inputs, ScriptVerifyFlags flags)
{
    // Operations outside the witness are scaled up, while those counted by `CountWitnessSigOps`
    // are added as they are.
    int64_t cost{int64_t{CountLegacySigOps(tx)} * WITNESS_SCALE_FACTOR};
    // A coinbase spends no coins, so the lookups below would fail.
    if (tx.IsCoinBase()) return cost;

    if (flags & SCRIPT_VERIFY_P2SH) cost += int64_t{CountP2SHSigOps(tx, inputs)} * WITNESS_SCALE_FACTOR;
    for (const CTxIn& input : tx.vin) {
        const CScript& script{SpentCoin(inputs, input).out.scriptPubKey};
        cost += static_cast<int64_t>(CountWitnessSigOps(input.scriptSig, script, input.scriptWitness, flags));
    }
    return cost;
}

bool CheckTxInputs(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, int spend_height,
                   CAmount& fee)
{
    using enum TxValidationResult;
    // Must come first, because `SpentCoin` asserts that each coin is there.
    if (!inputs.HaveInputs(tx)) {
        return state.Invalid(TX_MISSING_INPUTS, "bad-txns-inputs-missingorspent",
                             strprintf("%s: inputs missing/spent", __func__));
    }

    CAmount value_in{0};
    for (const CTxIn& input : tx.vin) {
        const Coin& coin{SpentCoin(inputs, input)};
        const int depth{spend_height - static_cast<int>(coin.nHeight)};
        // With a maturity of 100, a coinbase from height 500 can first be spent at height 600.
        if (coin.IsCoinBase() && depth < COINBASE_MATURITY) {
            return state.Invalid(TX_PREMATURE_SPEND, "bad-txns-premature-spend-of-coinbase",
                                 strprintf("tried to spend coinbase at depth %d", depth));
        }
        // The coin's value is tested first, so the sum in the second test is formed from two
        // amounts in range and cannot overflow.
        if (!MoneyRange(coin.out.nValue) || !MoneyRange(value_in + coin.out.nValue)) {
            return state.Invalid(TX_CONSENSUS, "bad-txns-inputvalues-outofrange");
        }
        value_in += coin.out.nValue;
    }

    const CAmount value_out{tx.GetValueOut()};
    if (value_in < value_out) {
        return state.Invalid(
            TX_CONSENSUS, "bad-txns-in-belowout",
            strprintf("value in (%s) < value out (%s)", FormatAmount(value_in), FormatAmount(value_out)));
    }
    if (!MoneyRange(value_in - value_out)) return state.Invalid(TX_CONSENSUS, "bad-txns-fee-outofrange");
    // `fee` is written on success alone; after a failure it holds whatever the caller put there.
    fee = value_in - value_out;
    return true;
}

std::optional<LockPoints> CalculateLockPointsAtTip(CBlockIndex* tip, const CCoinsView& coins, const CTransaction& tx)
{
    auto prev_heights{CalculatePrevHeights(*Assert(tip), coins, tx)};
    if (!prev_heights) return std::nullopt;

    // A temporary entry for the block to come. Parent and height are what the ancestor lookups in
    // `CalculateSequenceLocks` need.
    CBlockIndex next;
    next.pprev = tip;
    next.nHeight = tip->nHeight + 1;
    const LockPair locks{CalculateSequenceLocks(tx, LOCKTIME_VERIFY_SEQUENCE, *prev_heights, next)};

    // A mempool coin depends on no block: any lock on it other than zero is unmet on every chain.
    int max_input_height{0};
    for (const int height : *prev_heights) {
        // Finds the highest block that holds a spent coin. Coins counted as being in the next
        // block are passed over, as no such block exists yet.
        if (height != next.nHeight) max_input_height = std::max(max_input_height, height);
    }
    // The result holds while this ancestor stays in the chain. If no confirmed coin counts, it is
    // the genesis block.
    return LockPoints{locks.height, locks.time, Assert(tip->GetAncestor(max_input_height))};
}

bool ContextualCheckTransactionFinality(const CBlockIndex& tip, const CTransaction& tx)
{
    // The next block's own time is unknown, so the tip's median time past serves as the cutoff.
    return IsFinalTx(tx, tip.nHeight + 1, tip.GetMedianTimePast());
}

bool SequenceLocksMetAtTip(const CBlockIndex* tip, const LockPoints& lock_points)
{
    return LocksExpiredAfter(*Assert(tip), {lock_points.height, lock_points.time});
}
