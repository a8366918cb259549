#include "policy/policy.h"

#include "consensus/limits.h"
#include "consensus/weight.h"
#include "primitives/transaction.h"
#include "script/script.h"
#include "serialize/serialize.h"

#include <algorithm>

uint32_t g_bytes_per_sigop{DEFAULT_BYTES_PER_SIGOP};

namespace {

/// An outpoint, the length of the input script and a sequence number.
constexpr int32_t BARE_INPUT_SIZE{32 + 4 + 1 + 4};
/// A signature and a public key.
constexpr int32_t TYPICAL_SOLUTION_SIZE{107};

/// The size of a typical input that spends `script`, in virtual bytes.
int32_t SpendSize(const CScript& script)
{
    int version;
    std::vector<unsigned char> program;
    const bool in_witness{script.IsWitnessProgram(version, program)};
    return BARE_INPUT_SIZE + (in_witness ? TYPICAL_SOLUTION_SIZE / WITNESS_SCALE_FACTOR : TYPICAL_SOLUTION_SIZE);
}

// These three give the reject reason, or null.

const char* InputScriptsFault(const CTransaction& tx)
{
    for (const CTxIn& input : tx.vin) {
        if (input.scriptSig.size() > MAX_STANDARD_SCRIPTSIG_SIZE) return "scriptsig-size";
        if (!input.scriptSig.IsPushOnly()) return "scriptsig-not-pushonly";
    }
    return nullptr;
}

const char* OutputScriptsFault(const CTransaction& tx, unsigned int datacarrier_budget, bool permit_bare_multisig)
{
    for (const CTxOut& output : tx.vout) {
        TxoutType type;
        if (!IsStandard(output.scriptPubKey, type)) return "scriptpubkey";
        if (type == TxoutType::MULTISIG && !permit_bare_multisig) return "bare-multisig";
        if (type == TxoutType::NULL_DATA) {
            if (output.scriptPubKey.size() > datacarrier_budget) return "datacarrier";
            datacarrier_budget -= output.scriptPubKey.size();
        }
    }
    return nullptr;
}

const char* TransactionFault(const CTransaction& tx, unsigned int datacarrier_budget, bool permit_bare_multisig,
                             const CFeeRate& dust_rate)
{
    if (tx.version < MIN_STANDARD_TX_VERSION || tx.version > MAX_STANDARD_TX_VERSION) return "version";
    if (GetTransactionWeight(tx) > MAX_STANDARD_TX_WEIGHT) return "tx-size";
    if (const char* fault{InputScriptsFault(tx)}) return fault;
    if (const char* fault{OutputScriptsFault(tx, datacarrier_budget, permit_bare_multisig)}) return fault;
    if (GetDust(tx, dust_rate).size() > MAX_DUST_OUTPUTS_PER_TX) return "dust";
    return nullptr;
}

} // namespace

int64_t GetSigOpsAdjustedWeight(int64_t weight, int64_t sigop_cost, uint32_t bytes_per_sigop)
{
    return std::max(weight, sigop_cost * bytes_per_sigop);
}

int64_t GetVirtualTransactionSize(int64_t weight, int64_t sigop_cost, uint32_t bytes_per_sigop)
{
    return (GetSigOpsAdjustedWeight(weight, sigop_cost, bytes_per_sigop) + WITNESS_SCALE_FACTOR - 1) /
           WITNESS_SCALE_FACTOR;
}

int64_t GetVirtualTransactionSize(const CTransaction& tx, int64_t sigop_cost, uint32_t bytes_per_sigop)
{
    return GetVirtualTransactionSize(GetTransactionWeight(tx), sigop_cost, bytes_per_sigop);
}

int64_t GetVirtualInputSize(const CTxIn& input, int64_t sigop_cost, uint32_t bytes_per_sigop)
{
    return GetVirtualTransactionSize(GetTransactionInputWeight(input), sigop_cost, bytes_per_sigop);
}

CAmount GetDustThreshold(const CTxOut& output, const CFeeRate& dust_rate)
{
    if (output.scriptPubKey.IsUnspendable()) return 0;
    return dust_rate.GetFee(static_cast<int32_t>(GetSerializeSize(output)) + SpendSize(output.scriptPubKey));
}

bool IsDust(const CTxOut& output, const CFeeRate& dust_rate)
{
    return output.nValue < GetDustThreshold(output, dust_rate);
}

std::vector<uint32_t> GetDust(const CTransaction& tx, const CFeeRate& dust_rate)
{
    std::vector<uint32_t> dust;
    for (uint32_t index{0}; index < tx.vout.size(); ++index) {
        if (IsDust(tx.vout[index], dust_rate)) dust.push_back(index);
    }
    return dust;
}

bool IsStandard(const CScript& script, TxoutType& type)
{
    std::vector<std::vector<uint8_t>> solutions;
    type = Solver(script, solutions);
    if (type != TxoutType::MULTISIG) return type != TxoutType::NONSTANDARD;

    const unsigned int required{solutions.front().front()};
    const unsigned int keys{solutions.back().front()};
    return required >= 1 && required <= keys && keys <= MAX_STANDARD_BARE_MULTISIG_KEYS;
}

bool IsStandardTx(const CTransaction& tx, std::optional<unsigned int> datacarrier_budget, bool permit_bare_multisig,
                  const CFeeRate& dust_rate, std::string& reason)
{
    const char* const fault{TransactionFault(tx, datacarrier_budget.value_or(0), permit_bare_multisig, dust_rate)};
    if (fault) reason = fault;
    return !fault;
}
