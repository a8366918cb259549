#include "mining/block_submission.h"

#include "primitives/block.h"
#include "util/check.h"
#include "util/sync.h"
#include "validation/chainstate_manager.h"
#include "validation/signals.h"

#include <utility>

namespace node {
namespace {

/// Keeps the last verdict on one block. Another thread may be processing the same block, hence the lock.
class SubmitBlockStateCatcher final : public CValidationInterface
{
public:
    explicit SubmitBlockStateCatcher(const uint256& hash) : m_hash{hash} {}

    std::optional<BlockValidationState> Verdict() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        LOCK(m_mutex);
        return m_state;
    }

    void BlockChecked(const std::shared_ptr<const CBlock>& block, const BlockValidationState& state) override
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex)
    {
        if (block->GetHash() != m_hash) return;
        LOCK(m_mutex);
        m_state = state;
    }

private:
    const uint256 m_hash;
    mutable Mutex m_mutex;
    std::optional<BlockValidationState> m_state GUARDED_BY(m_mutex);
};

/// Keeps a listener registered for a scope.
class Subscription
{
public:
    Subscription(ValidationSignals& signals, std::shared_ptr<CValidationInterface> listener)
        : m_signals{signals}, m_listener{std::move(listener)}
    {
        m_signals.RegisterSharedValidationInterface(m_listener);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { m_signals.UnregisterSharedValidationInterface(m_listener); }

private:
    ValidationSignals& m_signals;
    const std::shared_ptr<CValidationInterface> m_listener;
};

} // namespace

SubmissionOutcome ProcessSubmittedBlock(ChainstateManager& chainman, const std::shared_ptr<const CBlock>& block)
{
    const auto catcher{std::make_shared<SubmitBlockStateCatcher>(block->GetHash())};
    const Subscription subscription{*CheckNonFatal(chainman.m_options.signals), catcher};
    SubmissionOutcome outcome;
    outcome.accepted =
        chainman.ProcessNewBlock(block, /*force_processing=*/true, /*min_work_proven=*/true, &outcome.is_new);
    outcome.verdict = catcher->Verdict();
    return outcome;
}

bool SubmitBlock(ChainstateManager& chainman, const std::shared_ptr<const CBlock>& block, std::string& reason,
                 std::string& debug)
{
    reason.clear();
    debug.clear();
    const SubmissionOutcome outcome{ProcessSubmittedBlock(chainman, block)};
    if (outcome.IsDuplicate()) {
        reason = "duplicate";
    } else if (outcome.verdict && !outcome.verdict->IsValid()) {
        reason = outcome.verdict->GetRejectReason();
        debug = outcome.verdict->GetDebugMessage();
    } else if (!outcome.verdict || !outcome.accepted) {
        reason = "inconclusive";
    }
    const bool result{outcome.accepted && reason.empty()};
    CheckNonFatal(result == reason.empty());
    return result;
}

} // namespace node
