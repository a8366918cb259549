#pragma once

// What the spending commands share: turning their fee arguments into coin-control settings, their subtract-fee
// instructions into output positions, and parsed outputs into recipients, and the one routine that pays recipients
// from the wallet. Each function throws the error object of `JSONRPCErrorObject`, or what the getters of `JsonValue`
// throw, and may then have written part of what it was given.

#include "keys/destination.h"
#include "rpc/arg.h"
#include "rpc/result.h"
#include "support/thread_annotations.h"
#include "util/amount.h"
#include "json/json_value.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct CMutableTransaction;

namespace wallet {

class CCoinControl;
class CWallet;
struct CRecipient;
struct CreatedTransactionResult;

/// Reads a fee rate in zequin per virtual byte, or a confirmation target and an estimate mode, into `coin_control`.
/// Null values count as not given. An explicit rate also makes the spend signal replaceability unless the caller
/// chose already, and with `override_min_feerate` it is used even below the wallet's minimum.
void SetFeeEstimateMode(const CWallet& wallet, CCoinControl& coin_control, const JsonValue& conf_target,
                        const JsonValue& estimate_mode, const JsonValue& fee_rate, bool override_min_feerate);

/// Moves the positional fee arguments into `options`, refusing any that the options give too.
void InterpretFeeEstimationInstructions(const JsonValue& conf_target, const JsonValue& estimate_mode,
                                        const JsonValue& fee_rate, JsonValue& options);

/// Refuses the camel-case option names that newer commands no longer take.
void CheckDeprecatedOptionNames(const JsonValue& options);

/// Refuses "input_weights" in `options` and sets it instead from the `inputs` that carry a "weight".
void CheckInputWeightsPlacement(const JsonValue& inputs, JsonValue& options);

/// The output positions named by `instructions` (null, or an array of positions and of texts from `destinations`).
std::set<int> ParseSubtractFeeFromOutputs(const JsonValue& instructions, const std::vector<std::string>& destinations);

/// One recipient for each output, in order; those at `positions` pay the fee.
std::vector<CRecipient> MakeRecipientList(const std::vector<std::pair<CTxDestination, CAmount>>& outputs,
                                          const std::set<int>& positions);

/// Creates, signs and commits a transaction paying `recipients`, which it puts in a random order. Returns its id, or
/// with `verbose` an object of the id and the reason for its fee rate. Takes `cs_wallet` in a `PaymentLock`, so the
/// caller must not hold it.
JsonValue SendMoney(CWallet& wallet, const CCoinControl& coin_control, std::vector<CRecipient>& recipients,
                    std::optional<std::string> comment, std::optional<std::string> comment_to, bool verbose);

/// The two forms of one element of an outputs array: amounts by address, or one "data" output.
std::vector<RPCArg> OutputsDoc();
/// The fee and solving options that every funding command takes inside its options object.
std::vector<RPCArg> FundTxDoc();
/// "conf_target", "estimate_mode" and "fee_rate", as send and sendall take them before their options.
std::vector<RPCArg> PositionalFeeArgsDoc();
/// What `FinishTransaction` returns.
RPCResults FinishedTransactionDoc();
/// The help of an "estimate_mode" argument.
std::string EstimateModeText();

/// Funds `tx`, which must have no outputs, for `recipients` as `options` (null, or an object of funding options)
/// asks, on top of what the caller set in `coin_control`. With `override_min_fee` an explicit fee rate is used even
/// below the wallet's minimum. The caller first waits for the wallet to follow the chain, with the wallet lock not
/// held; this takes the lock itself, and a caller that commits the result holds it from before this call.
CreatedTransactionResult FundTransaction(CWallet& wallet, const CMutableTransaction& tx,
                                         const std::vector<CRecipient>& recipients, const JsonValue& options,
                                         CCoinControl& coin_control, bool override_min_fee);

/// Signs a funded transaction as far as the wallet can, then commits it, or returns it as hex and as a PSBT, as
/// `options` ("psbt", "add_to_wallet", "locktime") asks. Returns the object of "psbt", "txid", "hex" and "complete".
/// The caller does not hold the wallet lock, which is taken only for the wallet's own parts, so that a signer device
/// is asked without it; so that no other payment takes the coins meanwhile, the caller holds them in a
/// `CoinsReservation` made under the lock that chose them, from then until this returns. `unlock` is what
/// `CWallet::CurrentUnlock` said under that lock: when the wallet was unlocked then and has been locked before the
/// signing ended, the payment fails as on a locked wallet (-13) and nothing is committed or returned.
JsonValue FinishTransaction(const std::shared_ptr<CWallet>& wallet, const JsonValue& options, CMutableTransaction& tx,
                            std::optional<uint64_t> unlock);

} // namespace wallet
