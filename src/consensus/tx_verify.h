#pragma once

// The rules that judge a transaction against the coins it spends and the block it would enter.
// Nothing here takes a lock: the caller keeps the entries and views that it passes unchanged.

#include "script/verify_flags.h"
#include "util/amount.h"

#include <cstdint>
#include <optional>
#include <vector>

class CBlockIndex;
class CCoinsView;
class CCoinsViewCache;
class CTransaction;
class TxValidationState;

/// The lock-time flag that makes sequence numbers count as relative locks.
inline constexpr int LOCKTIME_VERIFY_SEQUENCE{1 << 0};

/// The height of a coin that exists only in the mempool.
inline constexpr uint32_t MEMPOOL_HEIGHT{0x7FFFFFFF};

/// The last height and the last median time at which a transaction is still locked; -1 is no lock.
struct LockPair {
    int height{-1};
    int64_t time{-1};

    bool operator==(const LockPair&) const = default;
};

/// The relative locks of a transaction as they were worked out at some tip.
struct LockPoints {
    int height{0};
    int64_t time{0};
    /// The highest block that confirms an input. The locks hold for as long as it stays in the active chain.
    CBlockIndex* max_input_block{nullptr};
};

/// Whether the absolute lock time lets `tx` into a block of this height and cutoff time.
bool IsFinalTx(const CTransaction& tx, int block_height, int64_t block_time);

/// The relative locks of `tx` in `block`. `prev_heights` holds the height of each input's coin; those of inputs that
/// carry no lock are set to 0.
LockPair CalculateSequenceLocks(const CTransaction& tx, int flags, std::vector<int>& prev_heights,
                                const CBlockIndex& block);

/// `block` must have a predecessor.
bool LockPairSatisfied(const CBlockIndex& block, const LockPair& locks);
bool SequenceLocksSatisfied(const CTransaction& tx, int flags, std::vector<int>& prev_heights,
                            const CBlockIndex& block);

/// The signature operations that the transaction's own scripts show, counted without looking at any coin.
unsigned int CountLegacySigOps(const CTransaction& tx);

/// Those of the redeem scripts. Every input must be unspent in `inputs`.
unsigned int CountP2SHSigOps(const CTransaction& tx, const CCoinsViewCache& inputs);

/// What `tx` takes of a block's signature operation budget. Every input must be unspent in `inputs`.
int64_t ConsensusTxSigOpCount(const CTransaction& tx, const CCoinsViewCache& inputs, ScriptVerifyFlags flags);

/// Checks that the inputs exist, are mature and cover the outputs, and only then sets `fee`. It runs no script.
/// `tx` must have passed `CheckTransaction` and not be a coinbase.
[[nodiscard]] bool CheckTxInputs(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs,
                                 int spend_height, CAmount& fee);

/// The relative locks of `tx` for the block after `tip`, in which mempool coins are taken to confirm as well.
/// Nothing if `coins` lacks an input.
std::optional<LockPoints> CalculateLockPointsAtTip(CBlockIndex* tip, const CCoinsView& coins, const CTransaction& tx);

/// Whether the absolute lock time lets `tx` into the block after `tip`.
bool ContextualCheckTransactionFinality(const CBlockIndex& tip, const CTransaction& tx);

/// Whether the relative locks have run out for the block after `tip`.
bool SequenceLocksMetAtTip(const CBlockIndex* tip, const LockPoints& lock_points);
