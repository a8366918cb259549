/*
 * Searches the outputs of the block's first transaction from last to first, so the highest
 * matching index is returned.
 */
#include "consensus/witness_commitment.h"

#include "primitives/block.h"
#include "support/bytes.h"

std::optional<size_t> FindWitnessCommitment(const CBlock& block)
{
    if (block.vtx.empty()) return std::nullopt;
    const std::vector<CTxOut>& outputs{block.vtx.front()->vout};
    // The test comes before the decrement, so the body sees size - 1 down to 0.
    for (size_t index{outputs.size()}; index-- > 0;) {
        const CScript& script{outputs[index].scriptPubKey};
        if (script.size() >= MIN_WITNESS_COMMITMENT_SIZE && HasBytePrefix(script, WITNESS_COMMITMENT_HEADER))
            return index;
    }
    return std::nullopt;
}
