#include "common/chain_selection.h"
#include "consensus/chain_params.h"
#include "consensus/header_pow.h"
#include "consensus/validation_state.h"
#include "fuzz/fuzz.h"
#include "primitives/block.h"
#include "primitives/merkle.h"
#include "util/check.h"
#include "validation/block_checks.h"

/// Any block that can be read, with or without a merged-mining proof, can be checked and keeps its hash when rewritten.
void FuzzOne(FuzzedDataProvider& input)
{
    const bool mend_merkle_root{input.ConsumeBool()};
    auto block{Decode<CBlock>(input.ConsumeRemainingBytes<uint8_t>())};
    if (!block) return;
    if (mend_merkle_root) block->hashMerkleRoot = BlockMerkleRoot(*block);

    const Consensus::Params& consensus{Params().GetConsensus()};
    std::ignore = CheckProofOfWork(*block, consensus);
    if (block->auxpow) std::ignore = block->auxpow->check(block->GetHash(), consensus.nMergedMiningChainId, consensus);
    IsBlockMutated(*block, /*check_witness_root=*/true);

    BlockValidationState state;
    if (!CheckBlock(*block, state, consensus, /*check_pow=*/false)) return;
    Assert(Decode<CBlock>(Encode(*block)).value().GetHash() == block->GetHash());
}
