#pragma once

// What a valid transaction must also be for us to relay and mine it. None of this is consensus, and nothing here
// throws.

#include "consensus/validation_state.h"
#include "policy/fee_rate.h"
#include "script/solver.h"
#include "util/amount.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CCoinsViewCache;
class CScript;
class CTransaction;
class CTxIn;
class CTxOut;

inline constexpr uint32_t MIN_STANDARD_TX_VERSION{1};
inline constexpr uint32_t MAX_STANDARD_TX_VERSION{3};
inline constexpr int32_t MAX_STANDARD_TX_WEIGHT{400'000};
inline constexpr size_t MAX_STANDARD_SCRIPTSIG_SIZE{1650};
inline constexpr unsigned int MAX_STANDARD_BARE_MULTISIG_KEYS{3};
inline constexpr size_t MAX_DUST_OUTPUTS_PER_TX{1};

inline constexpr size_t MAX_STANDARD_P2WSH_SCRIPT_SIZE{3600};
/// Not counting the witness script.
inline constexpr size_t MAX_STANDARD_P2WSH_STACK_ITEMS{100};
inline constexpr size_t MAX_STANDARD_P2WSH_STACK_ITEM_SIZE{80};
inline constexpr size_t MAX_STANDARD_TAPSCRIPT_STACK_ITEM_SIZE{80};

/// The signature operations that a transaction may run outside its witnesses.
inline constexpr unsigned int MAX_TX_LEGACY_SIGOPS{2500};
inline constexpr unsigned int MAX_P2SH_SIGOPS{15};

/// Default rates, in zequin per 1000 virtual bytes.
inline constexpr CAmount DEFAULT_MIN_RELAY_FEE{100};
inline constexpr CAmount DEFAULT_INCREMENTAL_RELAY_FEE{100};
inline constexpr CAmount DEFAULT_DUST_RELAY_FEE{3000};

inline constexpr uint32_t DEFAULT_BYTES_PER_SIGOP{20};
/// The setting of -bytespersigop. Written at start-up only, before other threads run.
extern uint32_t g_bytes_per_sigop;

/// The weight, or what the signature operations are charged as if that is more.
int64_t GetSigOpsAdjustedWeight(int64_t weight, int64_t sigop_cost, uint32_t bytes_per_sigop);

/// The adjusted weight in virtual bytes, rounded up.
int64_t GetVirtualTransactionSize(int64_t weight, int64_t sigop_cost, uint32_t bytes_per_sigop);
int64_t GetVirtualTransactionSize(const CTransaction& tx, int64_t sigop_cost = 0, uint32_t bytes_per_sigop = 0);
int64_t GetVirtualInputSize(const CTxIn& input, int64_t sigop_cost = 0, uint32_t bytes_per_sigop = 0);

/// The smallest value at which the output is worth the fee for creating and spending it; 0 if it is unspendable.
CAmount GetDustThreshold(const CTxOut& output, const CFeeRate& dust_rate);
bool IsDust(const CTxOut& output, const CFeeRate& dust_rate);

/// The indexes of the outputs that are dust, in order.
std::vector<uint32_t> GetDust(const CTransaction& tx, const CFeeRate& dust_rate);

/// Whether an output script is standard. `type` receives its classification either way.
bool IsStandard(const CScript& script, TxoutType& type);

/// The checks that need no coins. `datacarrier_budget` bounds the total size of the data-carrying output scripts;
/// without one there may be none. `reason` is written only on failure.
bool IsStandardTx(const CTransaction& tx, std::optional<unsigned int> datacarrier_budget, bool permit_bare_multisig,
                  const CFeeRate& dust_rate, std::string& reason);

// In the checks of inputs below, a coin that `coins` lacks reads as an empty script.

/// Whether every witness belongs to a witness program and keeps within the limits of its kind.
bool IsWitnessStandard(const CTransaction& tx, const CCoinsViewCache& coins);

/// Whether some input spends an output that calls for a witness, which tells a stripped transaction from a bad one.
bool SpendsWitnessProgram(const CTransaction& tx, const CCoinsViewCache& coins);

/// Whether the inputs stay within `MAX_TX_LEGACY_SIGOPS`. `tx` must not be a coinbase.
bool CheckSigopsZQP54(const CTransaction& tx, const CCoinsViewCache& coins);

/// Refuses inputs that spend unknown script forms or would be costly to verify. `tx` must not be a coinbase.
TxValidationState AreInputsStandard(const CTransaction& tx, const CCoinsViewCache& coins);
