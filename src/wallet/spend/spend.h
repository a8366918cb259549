#pragma once

// Spending from a wallet: which coins may be spent and how large they are once signed, how coins are chosen for a
// payment, and how the transaction is built. Every function that takes a wallet expects its `cs_wallet` to be held,
// except `CreateTransaction` and `FundTransaction`, which take it.

#include "common/fee_modes.h"
#include "keys/destination.h"
#include "keys/output_type.h"
#include "policy/fee_rate.h"
#include "primitives/transaction.h"
#include "util/amount.h"
#include "util/result.h"
#include "wallet/spend/coinselection.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Descriptor;
class FastRandomContext;
class SigningProvider;

namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {

class CCoinControl;
class CWallet;

/// The version that subjects a transaction to the rules for topologically restricted, replaceable transactions.
inline constexpr uint32_t TRUC_VERSION{3};
/// The weight that such a transaction may have when it spends an unconfirmed parent.
inline constexpr int TRUC_CHILD_WEIGHT_LIMIT{4000};
/// The most coins of one script in one group when partial spends are avoided.
inline constexpr size_t MAX_OUTPUTS_PER_GROUP{100};
/// Whether coins and transactions that would make too long a chain of unconfirmed transactions are refused
/// (-walletrejectlongchains).
inline constexpr bool DEFAULT_WALLET_REJECT_LONG_CHAINS{true};

// Coins and their sizes.

/// The coins of one spend, bucketed by output type.
struct CoinsResult {
    std::map<OutputType, std::vector<COutput>> m_coins;
    /// Of all coins added, at their nominal value.
    CAmount m_total_amount{0};
    /// Of the coins added that carry an effective value; absent until the first of them.
    std::optional<CAmount> m_total_effective_amount;

    /// The totals follow only what is added; later changes to a stored coin leave them alone.
    void Add(OutputType type, const COutput& out);
    /// All buckets in type order, each in its stored order.
    std::vector<COutput> All() const;
    size_t Size() const;
    void Shuffle(FastRandomContext& rng);
    CAmount GetTotalAmount() const { return m_total_amount; }
    std::optional<CAmount> GetEffectiveTotalAmount() const { return m_total_effective_amount; }
};

/// Which coins one `AvailableCoins` call lists.
struct CoinFilterParams {
    CAmount min_amount{1};
    CAmount max_amount{MAX_MONEY};
    /// Below the money maximum, the scan stops once the listed coins add up to this.
    CAmount min_sum_amount{MAX_MONEY};
    /// Other than 0, the scan stops once this many coins are listed.
    uint64_t max_count{0};
    bool include_immature_coinbase{false};
    /// Also passes over the coins that a payment in progress has reserved.
    bool skip_locked{true};
    /// Unconfirmed coins obey the version-3 rules against the coin control's version, or the default version when
    /// there is no coin control.
    bool check_truc_version{true};
};

/// The estimated size of a signed transaction; both are -1 when it cannot be estimated.
struct TxSize {
    int64_t vsize{-1};
    int64_t weight{-1};
};

/// The coins of the wallet that may be spent now under the coin control (which may be null) and the filter. With a fee
/// rate each coin carries its fee, its effective value and the fee that bumps its unconfirmed ancestors to that rate; a
/// coin whose bump fee the node cannot work out is left out.
CoinsResult AvailableCoins(const CWallet& wallet, const CCoinControl* coin_control = nullptr,
                           std::optional<CFeeRate> feerate = std::nullopt, const CoinFilterParams& params = {});

/// The available coins, locked ones included, by the address of their first ancestor that is not change.
std::map<CTxDestination, std::vector<COutput>> ListCoins(const CWallet& wallet);

/// Follows change back through first inputs to an output that is not change. The outpoint's transaction must be the
/// wallet's.
const CTxOut& FindNonChangeParentOutput(const CWallet& wallet, const COutPoint& outpoint);

/// The virtual size of the signed input that spends `txout`, from what `provider` knows; -1 when it cannot be told.
/// `can_grind_r` allows for signatures ground to a low R.
int CalculateMaximumSignedInputSize(const CTxOut& txout, const COutPoint& outpoint, const SigningProvider* provider,
                                    bool can_grind_r, const CCoinControl* coin_control);
/// The same from the wallet's own solving data.
int CalculateMaximumSignedInputSize(const CTxOut& txout, const CWallet* wallet,
                                    const CCoinControl* coin_control = nullptr);

/// The size of `tx` once signed, where `txouts[i]` is the output that input i spends.
TxSize CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* wallet, const std::vector<CTxOut>& txouts,
                                    const CCoinControl* coin_control = nullptr);
/// The same, looking the spent outputs up in the wallet and in the coin control's external inputs.
TxSize CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet* wallet,
                                    const CCoinControl* coin_control = nullptr);

/// The descriptor of `script` as the wallet's key managers and the coin control's external data describe it.
std::unique_ptr<Descriptor> InferInputDescriptor(const CWallet* wallet, const CCoinControl* coin_control,
                                                 const CScript& script);

/// The largest weight of an input that spends an output of `descriptor`, outpoint, sequence and counts included.
std::optional<int64_t> MaxInputWeight(const Descriptor& descriptor, const std::optional<CTxIn>& txin,
                                      const CCoinControl* coin_control, bool tx_is_segwit, bool can_grind_r);

// The selection driver.

/// Groups of positive selection amount, for branch and bound, CoinGrinder and the single random draw; and groups of
/// any amount, for the knapsack solver.
struct GroupLists {
    std::vector<OutputGroup> m_positive_groups;
    std::vector<OutputGroup> m_mixed_groups;
};

/// The groups that passed one filter, by output type and over all types.
struct OutputGroupTypeMap {
    std::map<OutputType, GroupLists> m_groups_by_type;
    GroupLists m_all_groups;

    /// Files a non-empty group under its type and under all types.
    void Push(const OutputGroup& group, OutputType type, bool insert_positive, bool insert_mixed);
    size_t TypesCount() const { return m_groups_by_type.size(); }
};

using GroupsByFilter = std::map<CoinEligibilityFilter, OutputGroupTypeMap>;

/// One rung of the ladder of ever looser eligibility rules.
struct EligibilityRung {
    CoinEligibilityFilter m_filter;
    bool m_allow_mixed_output_types{true};
};

/// Whether a failed selection gives a reason; a failure without one just found nothing.
bool HasErrorMessage(const util::Result<SelectionResult>& result);

/// Why the wallet's output at `outpoint`, named as an input, can never be spent: it is a coinbase that has not
/// matured, its transaction conflicts with a mined one or has been replaced (`CWallet::IsTxReplaced`), or a confirmed
/// transaction already spends it; nor can it while a payment in progress has reserved it (`CoinsReservation`). Nothing
/// when it may be spent, or when the wallet does not hold it; an output spent only by an unconfirmed transaction may be
/// spent again, which replaces that transaction.
std::optional<bilingual_str> NamedInputUnspendable(const CWallet& wallet, const COutPoint& outpoint);
/// What `NamedInputUnspendable` says of `outpoint`, leaving reservations aside: a payment that reserved its coins
/// asks it again before it commits them, since a block may have spent one meanwhile, or a replacement of the coin's
/// unconfirmed transaction been committed.
std::optional<bilingual_str> CoinSpentOrUnspendable(const CWallet& wallet, const COutPoint& outpoint);
/// What `CoinSpentOrUnspendable` says of the first of `tx`'s inputs that it finds fault with. A payment whose coins
/// were chosen under an earlier hold of the wallet's lock asks it under the hold that commits it, since a block may
/// have spent one of them meanwhile.
std::optional<bilingual_str> InputSpentOrUnspendable(const CWallet& wallet, const CTransaction& tx);

/// The first of `tx`'s inputs whose coin the node holds neither in its UTXO set nor in its mempool; a coin that a
/// transaction of the mempool spends is still held. The wallet hears of blocks later than the node connects them, so
/// a coin that it still counts may be one that such a block spent, or whose transaction a block conflicted.
std::optional<COutPoint> InputGoneFromNode(const CWallet& wallet, const CTransaction& tx);
/// Who chose a payment's lock time: the wallet, from its last block, by `SetAntiFeeSnipingLockTime`, or the caller.
enum class LockTimeChoice { CALLER, WALLET };
/// Who chose the lock time of `tx`, made by `CreateTransaction` under `coin_control`: the caller, by a lock time or by
/// an input's sequence, which leave the lock time as they find it, or else the wallet.
LockTimeChoice LockTimeChosenBy(const CCoinControl& coin_control, const CTransaction& tx);
/// What became of a transaction that `CommitOfferingToNode` stored and offered to the node.
struct NodeOffer {
    /// The transaction stored last: the one given, or the one made again.
    CTransactionRef tx;
    bool remade{false};
    /// The node's reason, when it refused `tx`; the wallet then tried to give it up.
    std::optional<std::string> refusal;
    bool given_up{false};
    /// Why the transaction, which had to be made again, could not be, or the coin that the node no longer holds for
    /// it. Nothing further was stored; a `tx` stored before was refused and given up.
    std::optional<bilingual_str> not_remade;
    std::optional<COutPoint> gone;
};
/// Stores a transaction and offers it to the node, filling in the node's reason when it refuses it.
using CommitFn = std::function<void(const CTransactionRef& tx, std::string& refusal)>;
/// Stores `tx` by `commit`, which offers it to the node, under `cs_wallet`. A transaction that the node refuses is
/// given up at once, since nobody else has it. Taken is one that entered the mempool, or, unless
/// `taken_only_into_mempool`, one that the node was not refused. When the wallet chose the lock time
/// (`lock_time_by_wallet`) and the node would not find it final, since the node's chain went back below the wallet's
/// last block while the caller held the lock, or the node refused it as not final, it is made once more with a lock
/// time chosen again at most at the node's tip, the same inputs and outputs, and signed again; not for a wallet with an
/// external signer, which may wait for its user. A wallet that hands its transactions to nobody only stores it. Throws
/// what `commit` throws, but for a transaction made again that was stored.
NodeOffer CommitOfferingToNode(CWallet& wallet, const CTransactionRef& tx, bool lock_time_by_wallet,
                               bool taken_only_into_mempool, const CommitFn& commit);
/// Commits a payment whose caller is answered by the result, under `cs_wallet`, held since the last look at its coins.
/// Refuses it, storing nothing, when `InputSpentOrUnspendable` finds fault with a coin or, for a wallet that hands its
/// transactions to the node, when `InputGoneFromNode` names one. It is stored and offered by `CommitOfferingToNode`,
/// made again when `lock_time` says that the wallet chose its lock time, and answered as made only when the node took
/// it, or when the wallet does not broadcast; a refusal returns the node's reason. The result is the transaction that
/// the wallet stored and the node took, which is `tx` or the one made again. Throws what `CWallet::CommitTransaction`
/// throws.
util::Result<CTransactionRef> CommitPayment(CWallet& wallet, const CTransactionRef& tx, LockTimeChoice lock_time,
                                            std::optional<std::string> comment, std::optional<std::string> comment_to,
                                            std::vector<std::string> messages);

/// Whether a version-3 spend of the coin control's pre-selected inputs is the child of an unconfirmed version-3
/// parent, which holds the whole transaction to `TRUC_CHILD_WEIGHT_LIMIT`.
bool SpendsUnconfirmedTrucParent(const CWallet& wallet, const CCoinControl& coin_control);

/// The coin control's pre-selected inputs as coins at the effective rate, all under `OutputType::UNKNOWN`. Refuses an
/// input that `NamedInputUnspendable` names.
util::Result<CoinsResult> FetchSelectedInputs(const CWallet& wallet, const CCoinControl& coin_control,
                                              const CoinSelectionParams& params);

/// Groups the coins once and files each group under every rung whose filter it passes, once under each filter however
/// many rungs share it. Groups that no rung takes go to `discarded`, when given.
GroupsByFilter GroupOutputs(const CWallet& wallet, const CoinsResult& coins, const CoinSelectionParams& params,
                            const std::vector<EligibilityRung>& rungs, std::vector<OutputGroup>* discarded = nullptr);

/// Runs the algorithms on one set of groups and keeps the result of least waste.
util::Result<SelectionResult> ChooseSelectionResult(interfaces::Chain& chain, const CAmount& nTargetValue,
                                                    GroupLists& groups, const CoinSelectionParams& params);

/// One output type at a time, and all mixed only when no single type succeeds and the rung allows it.
util::Result<SelectionResult> AttemptSelection(interfaces::Chain& chain, const CAmount& nTargetValue,
                                               OutputGroupTypeMap& groups, const CoinSelectionParams& params,
                                               bool allow_mixed_output_types);

/// Walks the eligibility ladder from confirmed coins to long unconfirmed chains; stops at the first rung that selects.
/// May shuffle `available_coins`.
util::Result<SelectionResult> AutomaticCoinSelection(const CWallet& wallet, CoinsResult& available_coins,
                                                     const CAmount& nTargetValue, const CoinSelectionParams& params);

/// The pre-selected inputs and, when they fall short and the coin control allows it, an automatic selection.
util::Result<SelectionResult> SelectCoins(const CWallet& wallet, CoinsResult& available_coins,
                                          const CoinsResult& pre_set_inputs, const CAmount& nTargetValue,
                                          const CCoinControl& coin_control, const CoinSelectionParams& params);

// Creation.

/// One payment of a spend.
struct CRecipient {
    CTxDestination dest;
    CAmount amount;
    /// This recipient pays an equal share of the fee out of `amount`.
    bool subtract_fee_from_amount;
};

/// A created transaction.
struct CreatedTransactionResult {
    CTransactionRef tx;
    /// The selected inputs' value less the outputs'.
    CAmount fee;
    FeeReason fee_reason;
    /// Empty when the transaction has no change output.
    std::optional<unsigned int> change_pos;
};

/// Builds and, with `sign`, signs a transaction paying `recipients`; takes the wallet lock. When allowed, a second
/// attempt that spends whole address groups wins if it costs at most -maxapsfee more. A failure uses up no change
/// address.
util::Result<CreatedTransactionResult> CreateTransaction(CWallet& wallet, const std::vector<CRecipient>& recipients,
                                                         std::optional<unsigned int> change_pos,
                                                         const CCoinControl& coin_control, bool sign = true);

/// One attempt of `CreateTransaction`, under the wallet lock held by the caller.
util::Result<CreatedTransactionResult> CreateTransactionInternal(CWallet& wallet,
                                                                 const std::vector<CRecipient>& recipients,
                                                                 std::optional<unsigned int> change_pos,
                                                                 const CCoinControl& coin_control, bool sign);

/// Completes `tx`, which has inputs and no outputs, into an unsigned transaction paying `recipients`; takes the wallet
/// lock. Leaves the inputs, their version and lock time in `coin_control`, also on failure. With `lockUnspents` the
/// inputs of the result are locked in memory.
util::Result<CreatedTransactionResult> FundTransaction(CWallet& wallet, const CMutableTransaction& tx,
                                                       const std::vector<CRecipient>& recipients,
                                                       std::optional<unsigned int> change_pos, bool lockUnspents,
                                                       CCoinControl& coin_control);

/// The sum of two amounts of 0 or more, held at `MAX_MONEY + 1` once it passes the money range. No wallet holds more
/// than that range, so a sum held there is refused as more than the wallet has, where the sum is compared with the
/// funds, instead of wrapping. Values that a caller gives are summed through this.
[[nodiscard]] CAmount AddAmountsCapped(CAmount total, CAmount amount);

/// The serialized size of the recipient's output.
size_t RecipientOutputSize(const CRecipient& recipient);
bool IsRecipientDust(const CRecipient& recipient, const CFeeRate& dust_relay_fee);

/// Sets a lock time at about the tip, so that a miner gains nothing by rewriting recent blocks; 0 while the tip is
/// older than eight hours or the node is catching up. The tip is the wallet's block `block_hash` at `block_height`,
/// or the node's own where that is lower, so that the node finds the transaction final. `tx` needs its inputs.
void SetAntiFeeSnipingLockTime(CMutableTransaction& tx, FastRandomContext& rng, interfaces::Chain& chain,
                               const uint256& block_hash, int block_height);
/// Whether the tip `block_hash` is recent enough for an anti-fee-sniping lock time.
bool IsCurrentForAntiFeeSniping(interfaces::Chain& chain, const uint256& block_hash);

} // namespace wallet
