/*
 * Turns a size without witness data and a full size into one weight, for transactions, blocks and
 * single inputs.
 */
#include "consensus/weight.h"

namespace {
int64_t Weigh(uint64_t stripped_size, uint64_t total_size)
{
    // Non-witness bytes are part of both sizes, so they count factor - 1 times here and once more
    // in the total.
    return static_cast<int64_t>(stripped_size * (WITNESS_SCALE_FACTOR - 1) + total_size);
}
} // namespace

int32_t GetTransactionWeight(const CTransaction& tx)
{
    const unsigned int stripped_size{tx.ComputeStrippedSize()};
    return static_cast<int32_t>(Weigh(stripped_size, tx.HasWitness() ? tx.ComputeTotalSize() : stripped_size));
}

int64_t GetBlockWeight(const CBlock& block)
{
    return Weigh(GetSerializeSize(WITHOUT_WITNESS(block)), GetSerializeSize(WITH_WITNESS(block)));
}

int64_t GetTransactionInputWeight(const CTxIn& input)
{
    return Weigh(GetSerializeSize(input), GetSerializeSize(input, input.scriptWitness.stack));
}
