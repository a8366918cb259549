#pragma once

#include "consensus/validation_state.h"
#include "kernel/cs_main.h"

#include <memory>
#include <optional>
#include <string>

class CBlock;
class ChainstateManager;

namespace node {

/// What became of a block that a miner handed in.
struct SubmissionOutcome {
    /// What `ProcessNewBlock` returned.
    bool accepted{false};
    bool is_new{false};
    /// Nothing if the block was neither connected nor refused, as on a branch that did not become the best.
    std::optional<BlockValidationState> verdict;

    bool IsDuplicate() const { return accepted && !is_new; }
};

/// Processes `block` as one that we asked for, and listens for the verdict on it.
SubmissionOutcome ProcessSubmittedBlock(ChainstateManager& chainman, const std::shared_ptr<const CBlock>& block)
    LOCKS_EXCLUDED(cs_main);

/// The same, with the answer in words. True if the block was new and valid; otherwise `reason` is "duplicate",
/// "inconclusive" or the rule that it breaks, of which `debug` may say more.
bool SubmitBlock(ChainstateManager& chainman, const std::shared_ptr<const CBlock>& block, std::string& reason,
                 std::string& debug) LOCKS_EXCLUDED(cs_main);

} // namespace node
