/*
 * Adds up the heap blocks that a shared transaction owns, from its object and control block down
 * to the single scripts and witness items.
 */
#include "primitives/transaction_memory.h"

#include "primitives/transaction.h"
#include "support/memory_usage.h"

namespace {
/// A transaction object together with the control block of its shared pointer.
constexpr size_t SHARED_TRANSACTION_USAGE{192};
} // namespace

size_t TransactionMemoryUsage(const CTransaction& tx)
{
    using memusage::DynamicUsage;
    size_t usage{SHARED_TRANSACTION_USAGE + DynamicUsage(tx.vin) + DynamicUsage(tx.vout)};
    for (const CTxIn& input : tx.vin) {
        usage += DynamicUsage(input.scriptSig) + DynamicUsage(input.scriptWitness.stack);
        // The stack's own usage covers only its array of items, so each item's bytes are added
        // apart.
        for (const auto& item : input.scriptWitness.stack)
            usage += DynamicUsage(item);
    }
    for (const CTxOut& output : tx.vout)
        usage += DynamicUsage(output.scriptPubKey);
    return usage;
}
