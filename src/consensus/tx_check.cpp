/*
 * Checks a transaction by its own contents, from cheap shape tests through size and output values
 * to the inputs. The helpers return false through `Reject`, so the chain of checks stops at the
 * first failure and that reason is the one recorded. Later checks rely on earlier ones, such as
 * the inputs not being empty.
 */
#include "consensus/tx_check.h"

#include "consensus/limits.h"
#include "consensus/validation_state.h"
#include "primitives/transaction.h"

#include <algorithm>
#include <vector>

namespace {
constexpr size_t MIN_COINBASE_SCRIPT_SIZE{2};
constexpr size_t MAX_COINBASE_SCRIPT_SIZE{100};

bool Reject(TxValidationState& state, const char* reason)
{
    return state.Invalid(TxValidationResult::TX_CONSENSUS, reason);
}

bool CheckOutputValues(const CTransaction& tx, TxValidationState& state)
{
    CAmount total{0};
    for (const CTxOut& output : tx.vout) {
        if (output.nValue < 0) return Reject(state, "bad-txns-vout-negative");
        if (!MoneyRange(output.nValue)) return Reject(state, "bad-txns-vout-toolarge");
        // Both operands are already in the money range, so the addition cannot overflow before the
        // total is tested.
        total += output.nValue;
        if (!MoneyRange(total)) return Reject(state, "bad-txns-txouttotal-toolarge");
    }
    return true;
}

bool SpendsAnOutpointTwice(const CTransaction& tx)
{
    if (tx.vin.size() < 2) return false;
    std::vector<COutPoint> outpoints;
    outpoints.reserve(tx.vin.size());
    for (const CTxIn& input : tx.vin)
        outpoints.push_back(input.prevout);
    // Sorting a copy puts equal outpoints side by side, which avoids comparing each pair.
    std::ranges::sort(outpoints);
    return std::ranges::adjacent_find(outpoints) != outpoints.end();
}

bool CheckInputs(const CTransaction& tx, TxValidationState& state)
{
    if (SpendsAnOutpointTwice(tx)) return Reject(state, "bad-txns-inputs-duplicate");
    if (tx.IsCoinBase()) {
        // `front` relies on `CheckTransaction` having rejected an empty input list.
        const size_t size{tx.vin.front().scriptSig.size()};
        if (size < MIN_COINBASE_SCRIPT_SIZE || size > MAX_COINBASE_SCRIPT_SIZE) return Reject(state, "bad-cb-length");
    } else if (std::ranges::any_of(tx.vin, &COutPoint::IsNull, &CTxIn::prevout)) {
        // A null outpoint marks a coinbase input and refers to no coin.
        return Reject(state, "bad-txns-prevout-null");
    }
    return true;
}
} // namespace

bool CheckTransaction(const CTransaction& tx, TxValidationState& state)
{
    if (tx.vin.empty()) return Reject(state, "bad-txns-vin-empty");
    if (tx.vout.empty()) return Reject(state, "bad-txns-vout-empty");
    // The witness is left out because anyone can pad it without changing the txid.
    if (uint64_t{tx.ComputeStrippedSize()} * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT) {
        return Reject(state, "bad-txns-oversize");
    }
    return CheckOutputValues(tx, state) && CheckInputs(tx, state);
}
