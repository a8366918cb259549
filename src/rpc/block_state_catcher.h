#pragma once

#include "consensus/validation_state.h"
#include "primitives/block.h"
#include "util/uint256.h"
#include "validation/signals.h"

#include <memory>

/// Keeps the latest verdict that validation gives on one block. Register it as a shared listener, hand the block to
/// validation, unregister it, and only then read the fields, which no lock guards.
class submitblock_StateCatcher final : public CValidationInterface
{
public:
    explicit submitblock_StateCatcher(const uint256& block_hash) : hash{block_hash} {}

    const uint256 hash;
    bool found{false};
    BlockValidationState state;

private:
    void BlockChecked(const std::shared_ptr<const CBlock>& block, const BlockValidationState& verdict) override
    {
        if (block->GetHash() != hash) return;
        found = true;
        state = verdict;
    }
};
