/*
 * Passes validation events on to registered listeners. Most events are wrapped in a task for the
 * task runner, which later calls each listener, or pushes the event to the listener's own queue if
 * it has one; a few are delivered directly on the caller's thread. One mutex guards the listeners
 * and their queues, and is let go around each call to a listener, so that handlers may register
 * and unregister. Waiting for queued events therefore takes two steps in a fixed order: first the
 * runner must have handed them over, then the own queues must have run them.
 */
#include "validation/signals.h"

#include "consensus/block_index.h"
#include "consensus/validation_state.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "util/check.h"
#include "util/format.h"
#include "util/sync.h"
#include "util/task_runner.h"
#include "validation/listener_queue.h"

#include <future>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Keeps listeners in a list and finds them through an index by address. A claim count on each list
// entry lets a delivery go on from its place although the listener is unregistered while the mutex
// is free.
class ValidationSignals::ValidationSignalsImpl
{
public:
    explicit ValidationSignalsImpl(std::unique_ptr<util::TaskRunnerInterface> task_runner)
        : m_task_runner{std::move(Assert(task_runner))}
    {}

    util::TaskRunnerInterface& TaskRunner() { return *m_task_runner; }

    ~ValidationSignalsImpl()
    {
        // The loop runs over a copy of the queue list, so the mutex is not held while the queues
        // close. The task runner still exists at this point, as members are destroyed only after
        // this body.
        for (const auto& [listener, queue] : WITH_LOCK(m_mutex, return m_queues))
            queue->Close();
    }

    void Register(std::shared_ptr<CValidationInterface> listener, bool own_queue) LOCKS_EXCLUDED(m_mutex)
    {
        // Declared before the lock and so destroyed after it: threads that have ended are joined
        // with the mutex free.
        std::vector<std::shared_ptr<ListenerQueue>> exited;
        LOCK(m_mutex);
        TakeExitedQueues(exited);
        // Registering a listener again only replaces its pointer. It keeps its place in the list
        // and its queue, or the lack of one, whatever `own_queue` says this time.
        const auto [indexed, is_new]{m_listener_index.try_emplace(listener.get())};
        if (is_new) {
            // New listeners go to the end, so they are called in the order of registration, and a
            // delivery under way still reaches them.
            indexed->second = m_listeners.emplace(m_listeners.end());
            if (own_queue) {
                indexed->second->queue = std::make_shared<ListenerQueue>(strprintf("events.%d", ++m_queues_started));
                m_queues.emplace_back(listener.get(), indexed->second->queue);
            }
        }
        indexed->second->listener = std::move(listener);
    }

    // Does nothing for a listener that is not registered. It does not wait for a delivery under
    // way on the runner: that one holds its own claim on the entry, which keeps the shared pointer
    // until the call has returned.
    void Unregister(CValidationInterface* listener) LOCKS_EXCLUDED(m_mutex)
    {
        // Both outlive the inner scope, so that closing the queue and joining ended threads happen
        // without the mutex.
        std::shared_ptr<ListenerQueue> queue;
        std::vector<std::shared_ptr<ListenerQueue>> exited;
        {
            LOCK(m_mutex);
            TakeExitedQueues(exited);
            // Taking the listener out of the index first makes sure that the registration's claim
            // is given up only once, even if the list entry lives on for a delivery.
            const auto indexed{m_listener_index.extract(listener)};
            if (!indexed) return;
            queue = indexed.mapped()->queue;
            Release(indexed.mapped());
        }
        if (queue) queue->Close();
    }

    void UnregisterAll() LOCKS_EXCLUDED(m_mutex)
    {
        std::vector<std::shared_ptr<ListenerQueue>> queues;
        std::vector<std::shared_ptr<ListenerQueue>> exited;
        {
            LOCK(m_mutex);
            TakeExitedQueues(exited);
            // Only registered listeners are in the index. An entry that was unregistered before
            // but is still held by a delivery is not touched, and so loses no claim twice.
            for (const auto& [listener, entry] : m_listener_index) {
                if (entry->queue) queues.push_back(entry->queue);
                Release(entry);
            }
            m_listener_index.clear();
        }
        for (const auto& queue : queues)
            queue->Close();
    }

    /// Calls `notify` with every listener on this thread, those that are added meanwhile included.
    void Deliver(const auto& notify) LOCKS_EXCLUDED(m_mutex)
    {
        WAIT_LOCK(m_mutex, lock);
        // The step to the next entry runs after the body, when the mutex is held again. The
        // successor is thus read only after the handler has returned, when the list may have
        // changed.
        for (auto entry{m_listeners.begin()}; entry != m_listeners.end(); entry = Release(entry)) {
            // This claim keeps the entry in the list while the mutex is free. If the listener is
            // unregistered during the call, the count goes from 2 to 1, and the release after the
            // call brings it to 0 and erases the entry.
            ++entry->count;
            CValidationInterface& listener{*entry->listener};
            REVERSE_LOCK(lock, m_mutex);
            notify(listener);
        }
    }

    /// As `Deliver`, but hands the event to the queue of each listener that has one of its own.
    template <typename Notify>
    void DeliverQueued(const std::shared_ptr<const Notify>& notify, bool holds_block) LOCKS_EXCLUDED(m_mutex)
    {
        WAIT_LOCK(m_mutex, lock);
        for (auto entry{m_listeners.begin()}; entry != m_listeners.end(); entry = Release(entry)) {
            ++entry->count;
            if (entry->queue) {
                // The queue and the listener are copied under the mutex, because the entry may be
                // changed once it is let go. The pushed task owns its copy of the listener, which
                // thus outlives its unregistration until the event has run.
                const std::shared_ptr<ListenerQueue> queue{entry->queue};
                std::shared_ptr<CValidationInterface> listener{entry->listener};
                REVERSE_LOCK(lock, m_mutex);
                queue->Push([listener = std::move(listener), notify] { (*notify)(*listener); }, holds_block);
            } else {
                CValidationInterface& listener{*entry->listener};
                REVERSE_LOCK(lock, m_mutex);
                (*notify)(listener);
            }
        }
    }

    /// Waits until the queues of their own have run what they hold, the event under way in those of unregistered
    /// listeners included: those of every listener, or those that `listener` has had.
    void WaitForOwnQueues(const CValidationInterface* listener = nullptr) LOCKS_EXCLUDED(m_mutex)
    {
        // The waiting is done on a copy of the list, without the mutex, so that deliveries and
        // registrations can go on meanwhile. Queues that are added after the copy was made are not
        // waited for.
        for (const auto& queue : OwnQueues(listener))
            queue->Wait();
    }

    // Looks at each queue by itself: with a limit of 2, three queues may together still hold 6
    // blocks.
    void WaitForOwnQueuesToHoldAtMost(size_t blocks) LOCKS_EXCLUDED(m_mutex)
    {
        for (const auto& queue : OwnQueues(nullptr))
            queue->WaitForBlocksAtMost(blocks);
    }

    // Events that the task runner has not handed over yet are not counted. The sum is 0 for a
    // listener that has no queue of its own.
    size_t PendingInOwnQueues(const CValidationInterface& listener) LOCKS_EXCLUDED(m_mutex)
    {
        size_t pending{0};
        for (const auto& queue : OwnQueues(&listener))
            pending += queue->Pending();
        return pending;
    }

    /// Queues a delivery. `describe` gives the event's log text, and is called only if that is wanted; `holds_block`
    /// says whether the event keeps a block in memory.
    void Enqueue(const util::log::Origin& origin, const auto& describe, auto notify, bool holds_block = false)
    {
        std::string text;
        // The text is made here, while what it describes is still at hand; `describe` may hold
        // references to the caller's arguments, which the task must not use later.
        if (LogAcceptDebug(QZLog::VALIDATION)) {
            text = describe();
            FormatAndLog(origin, QZLog::VALIDATION, QZLog::Level::Debug, /*rate_limit=*/false, "Enqueuing %s", text);
        }
        // Shared by the queues of their own that it reaches, which deliver it later.
        auto shared{std::make_shared<const decltype(notify)>(std::move(notify))};
        // The task holds a plain pointer to this object, which is why the runner has to be
        // destroyed before the other members.
        m_task_runner->Enqueue([this, text = std::move(text), notify = std::move(shared), holds_block] {
            LogDebug(QZLog::VALIDATION, "%s", text);
            DeliverQueued(notify, holds_block);
        });
    }

private:
    // One listener's place in the list. It is erased when the count reaches 0, not at the moment
    // of unregistration.
    struct ListenerEntry {
        std::shared_ptr<CValidationInterface> listener;
        /// One for the registration, and one for each delivery under way.
        int count{1};
        /// Null unless the listener has a queue of its own.
        std::shared_ptr<ListenerQueue> queue;
    };
    using ListenerList = std::list<ListenerEntry>;

    /// Gives up one claim on `entry`, which goes with the last, and returns its successor.
    ListenerList::iterator Release(ListenerList::iterator entry) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        // The successor is taken while the entry is still there: `erase` returns it, and otherwise
        // `next` reads it. A std::list keeps the iterators to all other entries valid, which
        // deliveries and the index rely on.
        return --entry->count == 0 ? m_listeners.erase(entry) : std::next(entry);
    }

    // Returns shared copies, so that the caller can wait on the queues with the mutex free. A null
    // listener selects all queues; an address selects every queue listed for it, including one
    // from an earlier registration.
    std::vector<std::shared_ptr<ListenerQueue>> OwnQueues(const CValidationInterface* listener) LOCKS_EXCLUDED(m_mutex)
    {
        std::vector<std::shared_ptr<ListenerQueue>> queues;
        LOCK(m_mutex);
        for (const auto& [owner, queue] : m_queues) {
            if (!listener || owner == listener) queues.push_back(queue);
        }
        return queues;
    }

    /// Moves the queues whose thread has ended into `exited`, whose owner joins them once the lock is let go.
    void TakeExitedQueues(std::vector<std::shared_ptr<ListenerQueue>>& exited) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        // Called only when listeners are registered or unregistered, so an ended queue stays in
        // the list until the next such call.
        std::erase_if(m_queues, [&](const auto& owned) {
            if (!owned.second->Exited()) return false;
            exited.push_back(owned.second);
            return true;
        });
    }

    Mutex m_mutex;
    ListenerList m_listeners GUARDED_BY(m_mutex);
    // Holds the registered listeners only, while the list may also hold unregistered ones that a
    // delivery still claims.
    std::unordered_map<CValidationInterface*, ListenerList::iterator> m_listener_index GUARDED_BY(m_mutex);
    /// The queues of their own whose thread may still run, by listener: those of the registered listeners, and those
    /// of unregistered ones until their last event has ended. The queues are joined only once they have left it.
    std::vector<std::pair<const CValidationInterface*, std::shared_ptr<ListenerQueue>>> m_queues GUARDED_BY(m_mutex);
    // Only ever counts up, so each queue gets a name of its own: events.1, events.2 and so on.
    int m_queues_started GUARDED_BY(m_mutex){0};
    /// Declared last, so that the queued tasks go before what they refer to.
    const std::unique_ptr<util::TaskRunnerInterface> m_task_runner;
};

namespace {

std::string DescribeBlock(const char* event, const uint256& hash, int height)
{
    return strprintf("%s: block hash=%s block height=%d", event, hash.ToString(), height);
}

std::string DescribeTransaction(const char* event, const CTransaction& tx)
{
    return strprintf("%s: txid=%s wtxid=%s", event, tx.GetHash().ToString(), tx.GetWitnessHash().ToString());
}

} // namespace

ValidationSignals::ValidationSignals(std::unique_ptr<util::TaskRunnerInterface> task_runner)
    : m_impl{std::make_unique<ValidationSignalsImpl>(std::move(task_runner))}
{}

ValidationSignals::~ValidationSignals() = default;

void ValidationSignals::RegisterValidationInterface(CValidationInterface* listener)
{
    // The deleter does nothing, so the listener stays the caller's. It must be kept alive until it
    // is unregistered and no delivery is using it any more, because the shared pointer does not
    // prolong its life.
    RegisterSharedValidationInterface({listener, [](CValidationInterface*) {}});
}

void ValidationSignals::RegisterSharedValidationInterface(std::shared_ptr<CValidationInterface> listener)
{
    m_impl->Register(std::move(listener), /*own_queue=*/false);
}

void ValidationSignals::RegisterQueuedValidationInterface(std::shared_ptr<CValidationInterface> listener)
{
    m_impl->Register(std::move(listener), /*own_queue=*/true);
}

void ValidationSignals::UnregisterValidationInterface(CValidationInterface* listener)
{
    m_impl->Unregister(listener);
}

void ValidationSignals::UnregisterSharedValidationInterface(const std::shared_ptr<CValidationInterface>& listener)
{
    m_impl->Unregister(listener.get());
}

void ValidationSignals::UnregisterAllValidationInterfaces()
{
    m_impl->UnregisterAll();
}

void ValidationSignals::EnqueueCallback(std::function<void()> callback)
{
    m_impl->TaskRunner().Enqueue(std::move(callback));
}

void ValidationSignals::SyncWithValidationInterfaceQueue()
{
    // The hand-over has to come first: an event still with the task runner is in no own queue yet,
    // and waiting on the queues alone would miss it.
    SyncWithHandOver();
    m_impl->WaitForOwnQueues();
}

void ValidationSignals::SyncWithValidationInterfaceQueue(const CValidationInterface& listener)
{
    SyncWithHandOver();
    m_impl->WaitForOwnQueues(&listener);
}

// Puts a marker behind the tasks queued so far and waits until it runs. On a runner that works
// through its tasks one at a time, a call from within a task would never return, since the marker
// could not run before that task ends.
void ValidationSignals::SyncWithHandOver()
{
    // The task shares the promise, because it may still be inside `set_value` when the wait ends.
    // The wallets' handlers of the queued events take their wallet's lock and those after it.
    lock_order::Waiting(LockRank::WALLET);
    const auto reached{std::make_shared<std::promise<void>>()};
    const std::future<void> future{reached->get_future()};
    EnqueueCallback([reached] { reached->set_value(); });
    future.wait();
}

void ValidationSignals::FlushBackgroundCallbacks()
{
    // Draining the runner can fill the listeners' own queues, so those are waited for afterwards.
    m_impl->TaskRunner().DrainQueue();
    m_impl->WaitForOwnQueues();
}

size_t ValidationSignals::PendingCallbackCount()
{
    // Counts the runner's tasks only; events already handed to a listener's own queue are not in
    // it.
    return m_impl->TaskRunner().PendingCount();
}

// Does not wait for the hand-over, so blocks in events that are still with the task runner do not
// count towards the limit.
void ValidationSignals::WaitForListenersToHoldAtMost(size_t blocks)
{
    m_impl->WaitForOwnQueuesToHoldAtMost(blocks);
}

size_t ValidationSignals::PendingCallbackCount(const CValidationInterface& listener)
{
    return m_impl->PendingInOwnQueues(listener);
}

// Both index entries are captured as pointers and read when the event is delivered, so they must
// outlive the delivery. The fork may be null.
void ValidationSignals::UpdatedBlockTip(const CBlockIndex* new_tip, const CBlockIndex* fork, bool initial_download)
{
    const auto describe = [&] {
        return strprintf("%s: new block hash=%s fork block hash=%s (in IBD=%s)", "UpdatedBlockTip",
                         new_tip->GetBlockHash().ToString(), fork ? fork->GetBlockHash().ToString() : "null",
                         initial_download ? "true" : "false");
    };
    m_impl->Enqueue(LOG_ORIGIN, describe,
                    [=](CValidationInterface& listener) { listener.UpdatedBlockTip(new_tip, fork, initial_download); });
}

void ValidationSignals::ActiveTipChange(const CBlockIndex& new_tip, bool initial_download)
{
    LogDebug(QZLog::VALIDATION, "%s: new block hash=%s block height=%d", __func__, new_tip.GetBlockHash().ToString(),
             new_tip.nHeight);
    // Delivered before this call returns, even to a listener with a queue of its own. Such a
    // listener can therefore see this event ahead of others that were queued earlier. Capturing by
    // reference is enough here.
    m_impl->Deliver([&](CValidationInterface& listener) { listener.ActiveTipChange(new_tip, initial_download); });
}

void ValidationSignals::TransactionAddedToMempool(const NewMempoolTransactionInfo& info, uint64_t mempool_sequence)
{
    const auto describe = [&] { return DescribeTransaction("TransactionAddedToMempool", *info.tx); };
    // Capturing by value copies the whole info, since the caller's object may be gone when the
    // task runs.
    m_impl->Enqueue(LOG_ORIGIN, describe, [=](CValidationInterface& listener) {
        listener.TransactionAddedToMempool(info, mempool_sequence);
    });
}

void ValidationSignals::TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                                      uint64_t mempool_sequence)
{
    const auto describe = [&] {
        return DescribeTransaction("TransactionRemovedFromMempool", *tx) + " reason=" + RemovalReasonToString(reason);
    };
    m_impl->Enqueue(LOG_ORIGIN, describe, [=](CValidationInterface& listener) {
        listener.TransactionRemovedFromMempool(tx, reason, mempool_sequence);
    });
}

void ValidationSignals::MempoolTransactionsRemovedForBlock(std::shared_ptr<const CBlock> block,
                                                           std::vector<RemovedMempoolTransactionInfo> removed,
                                                           unsigned int height)
{
    // The count is taken now, because `removed` is moved into the handler below before `describe`
    // is called; its size read then would be that of the emptied vector. The block is copied into
    // the handler and not moved, as the text still needs it.
    const auto describe = [&, removed_count = removed.size()] {
        return strprintf("%s: block hash=%s block height=%s txs removed=%s block txs=%s",
                         "MempoolTransactionsRemovedForBlock", block->GetHash().ToString(), height, removed_count,
                         block->vtx.size());
    };
    m_impl->Enqueue(
        LOG_ORIGIN, describe,
        [block, removed = std::move(removed), height](CValidationInterface& listener) {
            listener.MempoolTransactionsRemovedForBlock(block, removed, height);
        },
        /*holds_block=*/true);
}

void ValidationSignals::BlockConnected(const kernel::ChainstateRole& role, std::shared_ptr<const CBlock> block,
                                       const CBlockIndex* entry)
{
    const auto describe = [&] { return DescribeBlock("BlockConnected", block->GetHash(), entry->nHeight); };
    // The handler shares ownership of the block, which stays in memory until the last listener has
    // dealt with the event; that is why it is counted as holding one.
    m_impl->Enqueue(
        LOG_ORIGIN, describe, [=](CValidationInterface& listener) { listener.BlockConnected(role, block, entry); },
        /*holds_block=*/true);
}

void ValidationSignals::BlockDisconnected(std::shared_ptr<const CBlock> block, const CBlockIndex* entry)
{
    const auto describe = [&] { return DescribeBlock("BlockDisconnected", block->GetHash(), entry->nHeight); };
    m_impl->Enqueue(
        LOG_ORIGIN, describe, [=](CValidationInterface& listener) { listener.BlockDisconnected(block, entry); },
        /*holds_block=*/true);
}

void ValidationSignals::ChainStateFlushed(const kernel::ChainstateRole& role, const CBlockLocator& locator)
{
    const auto describe = [&] {
        return strprintf("%s: block hash=%s", "ChainStateFlushed",
                         locator.IsNull() ? "null" : locator.vHave.front().ToString());
    };
    // The locator and the role come in by reference, but capturing by value copies the objects
    // themselves.
    m_impl->Enqueue(LOG_ORIGIN, describe,
                    [=](CValidationInterface& listener) { listener.ChainStateFlushed(role, locator); });
}

void ValidationSignals::SnapshotActivated(const CBlockIndex& base)
{
    const auto describe = [&] { return DescribeBlock("SnapshotActivated", base.GetBlockHash(), base.nHeight); };
    // Captures the address on purpose: capturing the reference by value would copy the index
    // entry, and listeners would get the copy and not the entry itself.
    m_impl->Enqueue(LOG_ORIGIN, describe,
                    [entry = &base](CValidationInterface& listener) { listener.SnapshotActivated(*entry); });
}

void ValidationSignals::BlockChecked(const std::shared_ptr<const CBlock>& block, const BlockValidationState& state)
{
    LogDebug(QZLog::VALIDATION, "%s: block hash=%s state=%s", __func__, block->GetHash().ToString(), state.ToString());
    // Runs on the caller's thread, so listeners have seen the state before the caller goes on, and
    // a slow handler holds the caller up.
    m_impl->Deliver([&](CValidationInterface& listener) { listener.BlockChecked(block, state); });
}

void ValidationSignals::NewPoWValidBlock(const CBlockIndex* entry, const std::shared_ptr<const CBlock>& block)
{
    LogDebug(QZLog::VALIDATION, "%s: block hash=%s", __func__, block->GetHash().ToString());
    m_impl->Deliver([&](CValidationInterface& listener) { listener.NewPoWValidBlock(entry, block); });
}
