#pragma once

#include "kernel/chainstate_role.h"
#include "kernel/cs_main.h"
#include "kernel/mempool_events.h"
#include "primitives/transaction.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class BlockValidationState;
class CBlock;
class CBlockIndex;
struct CBlockLocator;

namespace util {
class TaskRunnerInterface;
} // namespace util

/// A listener to what happens to the chain and the mempool. It overrides the events that it wants, and never throws.
///
/// Events are queued unless marked as synchronous: they arrive one at a time and in order, on the scheduler's thread or
/// on the listener's own, by when the chain may have moved on. A synchronous one arrives on the thread that caused it,
/// often with `cs_main` held, and so may overtake queued events or overlap with one.
class CValidationInterface
{
protected:
    friend class ValidationSignals;

    /// The signals never destroy a listener through this interface.
    ~CValidationInterface() = default;

    /// Activation has moved the tip, perhaps by many blocks. The fork with the former chain may be null.
    virtual void UpdatedBlockTip(const CBlockIndex* /*new_tip*/, const CBlockIndex* /*fork*/, bool /*initial_download*/)
    {}
    /// Synchronous. Activation or invalidation has moved the tip.
    virtual void ActiveTipChange(const CBlockIndex& /*new_tip*/, bool /*initial_download*/) {}
    virtual void TransactionAddedToMempool(const NewMempoolTransactionInfo&, uint64_t /*mempool_sequence*/) {}
    /// For every reason but confirmation in a block.
    virtual void TransactionRemovedFromMempool(const CTransactionRef&, MemPoolRemovalReason,
                                               uint64_t /*mempool_sequence*/)
    {}
    /// Comes before `BlockConnected` for the same block.
    virtual void MempoolTransactionsRemovedForBlock(const std::shared_ptr<const CBlock>&,
                                                    const std::vector<RemovedMempoolTransactionInfo>&,
                                                    unsigned int /*height*/)
    {}
    virtual void BlockConnected(const kernel::ChainstateRole&, const std::shared_ptr<const CBlock>&, const CBlockIndex*)
    {}
    virtual void BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex*) {}
    /// The chain state is on disk up to the locator's first block.
    virtual void ChainStateFlushed(const kernel::ChainstateRole&, const CBlockLocator&) {}
    /// A snapshot has made `base` the tip without connecting a block: the blocks below it that the former chain lacked
    /// come later, connected by the background chain state.
    virtual void SnapshotActivated(const CBlockIndex& /*base*/) {}
    /// Synchronous. The verdict on a block that has been connected or refused.
    virtual void BlockChecked(const std::shared_ptr<const CBlock>&, const BlockValidationState&) {}
    /// Synchronous. A block that builds on the tip has been accepted, and is not connected yet.
    virtual void NewPoWValidBlock(const CBlockIndex*, const std::shared_ptr<const CBlock>&) {}
};

/// Carries events to the listeners, in the order of their registration. Any thread may call any member, and so may a
/// listener: no lock of the signals is held while one runs.
class ValidationSignals
{
public:
    /// `task_runner` runs the queued events, and must not be null.
    explicit ValidationSignals(std::unique_ptr<util::TaskRunnerInterface> task_runner);
    /// Drops the events that are still queued.
    ~ValidationSignals();

    /// The caller keeps `listener` alive until it is unregistered and no delivery to it can still be running.
    void RegisterValidationInterface(CValidationInterface* listener);
    /// Keeps `listener` alive for as long as that. Registering twice is the same as registering once.
    void RegisterSharedValidationInterface(std::shared_ptr<CValidationInterface> listener);
    /// The same, but the queued events reach `listener` in their order on a thread of its own, so that while it is
    /// slow it holds up no other listener: however many wait for it, the others go on taking theirs. Those that hold a
    /// block are bounded by the chain's producers instead, through `WaitForListenersToHoldAtMost`.
    void RegisterQueuedValidationInterface(std::shared_ptr<CValidationInterface> listener);
    /// These three do not wait for deliveries that are under way. The events that wait in a listener's own queue are
    /// dropped, as those are that have not reached it yet.
    void UnregisterValidationInterface(CValidationInterface* listener);
    void UnregisterSharedValidationInterface(const std::shared_ptr<CValidationInterface>& listener);
    void UnregisterAllValidationInterfaces();

    /// Runs `callback` after every event queued so far.
    void EnqueueCallback(std::function<void()> callback);
    /// Waits until those events have been delivered to every listener, from their own queues too, and until a delivery
    /// under way to one that has unregistered since has ended. Never call it on the scheduler's thread or a listener's
    /// own, after the scheduler's has stopped, or with a lock that a listener takes.
    void SyncWithValidationInterfaceQueue() LOCKS_EXCLUDED(cs_main);
    /// The same for `listener` alone: the others may still have them in their own queues. After its unregistration it
    /// waits for the delivery to it that is under way, if any.
    void SyncWithValidationInterfaceQueue(const CValidationInterface& listener) LOCKS_EXCLUDED(cs_main);
    /// Waits until those events have been delivered to the listeners or handed to their own queues, which is as long
    /// as a producer needs to wait to keep the events that wait for delivery few.
    void SyncWithHandOver() LOCKS_EXCLUDED(cs_main);
    /// Delivers them on the calling thread, once the scheduler's has stopped, and waits for the listeners' own queues.
    void FlushBackgroundCallbacks();
    /// Waits until no listener's own queue holds more than `blocks` events that keep a block in memory. The chain's
    /// producers call it before they connect more, never with `cs_main` or a lock that a listener takes.
    void WaitForListenersToHoldAtMost(size_t blocks) LOCKS_EXCLUDED(cs_main);
    /// How many have not started yet, not counting those in the listeners' own queues.
    size_t PendingCallbackCount();
    /// How many wait for `listener` in its own queue.
    size_t PendingCallbackCount(const CValidationInterface& listener);

    void UpdatedBlockTip(const CBlockIndex* new_tip, const CBlockIndex* fork, bool initial_download);
    void ActiveTipChange(const CBlockIndex& new_tip, bool initial_download);
    void TransactionAddedToMempool(const NewMempoolTransactionInfo& info, uint64_t mempool_sequence);
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                       uint64_t mempool_sequence);
    void MempoolTransactionsRemovedForBlock(std::shared_ptr<const CBlock> block,
                                            std::vector<RemovedMempoolTransactionInfo> removed, unsigned int height);
    void BlockConnected(const kernel::ChainstateRole& role, std::shared_ptr<const CBlock> block,
                        const CBlockIndex* entry);
    void BlockDisconnected(std::shared_ptr<const CBlock> block, const CBlockIndex* entry);
    void ChainStateFlushed(const kernel::ChainstateRole& role, const CBlockLocator& locator);
    void SnapshotActivated(const CBlockIndex& base);
    void BlockChecked(const std::shared_ptr<const CBlock>& block, const BlockValidationState& state);
    void NewPoWValidBlock(const CBlockIndex* entry, const std::shared_ptr<const CBlock>& block);

private:
    class ValidationSignalsImpl;
    const std::unique_ptr<ValidationSignalsImpl> m_impl;
};
