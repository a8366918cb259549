/*
 * Gives a block's coinbase the witness commitment output and the reserved value that the
 * commitment is hashed with, replacing the first transaction with an altered copy each time.
 */
#include "consensus/witness_commitment.h"
#include "validation/block_checks.h"
#include "validation/block_rules.h"
#include "validation/chainstate_manager.h"

#include <utility>
#include <vector>

namespace {

std::vector<uint8_t> ReservedValue()
{
    return std::vector<uint8_t>(WITNESS_RESERVED_VALUE_SIZE);
}

} // namespace

void ChainstateManager::GenerateCoinbaseCommitment(CBlock& block, const CBlockIndex* prev) const
{
    if (!FindWitnessCommitment(block)) {
        // The coinbase counts as zero in the witness root, so adding the output and the witness to
        // it afterwards leaves this hash valid.
        const uint256 commitment{ComputeWitnessCommitment(block, ReservedValue())};
        CScript script(WITNESS_COMMITMENT_HEADER.begin(), WITNESS_COMMITMENT_HEADER.end());
        script.insert(script.end(), commitment.begin(), commitment.end());

        CMutableTransaction coinbase{*block.vtx.front()};
        coinbase.vout.emplace_back(0, std::move(script));
        block.vtx.front() = MakeTransactionRef(std::move(coinbase));
    }
    AddWitnessReservedValue(block, prev);
}

void ChainstateManager::AddWitnessReservedValue(CBlock& block, const CBlockIndex* prev) const
{
    if (!FindWitnessCommitment(block)) return;
    // `GenerateCoinbaseCommitment` adds its output whatever the height; only the witness waits
    // until segwit is active for the block after `prev`.
    if (!BuriedDeploymentActiveAfter(prev, GetConsensus(), Consensus::DEPLOYMENT_SEGWIT)) return;
    // A submitted block has not been checked yet, so its first transaction may lack an input.
    if (block.vtx.front()->HasWitness() || block.vtx.front()->vin.empty()) return;

    CMutableTransaction coinbase{*block.vtx.front()};
    coinbase.vin.front().scriptWitness.stack = {ReservedValue()};
    block.vtx.front() = MakeTransactionRef(std::move(coinbase));
}
