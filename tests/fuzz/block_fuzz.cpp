#include "common/chain_selection.h"
#include "consensus/chain_params.h"
#include "consensus/header_pow.h"
#include "consensus/validation_state.h"
#include "fuzz/fuzz.h"
#include "peer/block_preparation.h"
#include "primitives/block.h"
#include "primitives/merkle.h"
#include "util/check.h"
#include "validation/block_checks.h"

#include <memory>
#include <string>

namespace {

/// What the checks that a received block meets in its turn, in their order, say of `block`.
std::string Verdicts(const CBlock& block, bool segwit_active)
{
    std::string verdicts{IsBlockMutated(block, segwit_active) ? "mutated" : "intact"};
    BlockValidationState state;
    verdicts += CheckBlock(block, state, Params().GetConsensus()) ? " checked" : " " + state.ToString();
    verdicts += CheckWitnessMalleation(block, segwit_active, state) ? " committed" : " " + state.ToString();
    return verdicts;
}

/// A block read ahead meets every check as one read in its turn: the marks that reading ahead leaves change nothing.
void CompareWithReadAhead(const CBlock& block, bool segwit_active)
{
    // Never destroyed, so that its worker outlives every input.
    static auto& preparer{*new BlockPreparer};
    const std::vector<uint8_t> bytes{Encode(block)};
    DataStream payload{std::span{bytes}};
    const std::unique_ptr<PayloadWork> work{preparer.Start(payload)};
    Assert(work);
    Assert(work->Finish().size() == bytes.size());
    const std::shared_ptr<CBlock> ahead{static_cast<PreparedBlock*>(work.get())->TakeReading().value().block};
    const auto now{Decode<CBlock>(bytes)};
    Assert(!ahead == !now);
    if (!now) return;
    Assert(ahead->GetHash() == now->GetHash());
    Assert(Verdicts(*ahead, segwit_active) == Verdicts(*now, segwit_active));
}

} // namespace

/// Any block that can be read, with or without a merged-mining proof, can be checked and keeps its hash when rewritten.
void FuzzOne(FuzzedDataProvider& input)
{
    const bool mend_merkle_root{input.ConsumeBool()};
    const std::vector<uint8_t> bytes{input.ConsumeRemainingBytes<uint8_t>()};
    auto block{Decode<CBlock>(bytes)};
    // Within the limits the bounded read finds what the whole read finds, and fails where it fails.
    const BlockReading bounded{ReadReceivedBlock(std::as_bytes(std::span{bytes}))};
    Assert(!bounded.failure == (block || bounded.refusal.IsInvalid()));
    if (bounded.refusal.IsValid() && block)
        Assert(bounded.block->GetHash() == block->GetHash() && bounded.block->vtx.size() == block->vtx.size());
    if (!block) return;
    if (mend_merkle_root) block->hashMerkleRoot = BlockMerkleRoot(*block);
    for (const bool segwit_active : {true, false})
        CompareWithReadAhead(*block, segwit_active);

    const Consensus::Params& consensus{Params().GetConsensus()};
    std::ignore = CheckProofOfWork(*block, consensus);
    if (block->auxpow) std::ignore = block->auxpow->check(block->GetHash(), consensus.nMergedMiningChainId, consensus);
    IsBlockMutated(*block, /*check_witness_root=*/true);

    BlockValidationState state;
    if (!CheckBlock(*block, state, consensus, /*check_pow=*/false)) return;
    Assert(Decode<CBlock>(Encode(*block)).value().GetHash() == block->GetHash());
}
