#include "validation/signals.h"

#include "consensus/block_index.h"
#include "consensus/validation_state.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "util/check.h"
#include "util/format.h"
#include "util/sync.h"
#include "util/task_runner.h"

#include <future>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

class ValidationSignals::ValidationSignalsImpl
{
public:
    explicit ValidationSignalsImpl(std::unique_ptr<util::TaskRunnerInterface> task_runner)
        : m_task_runner{std::move(Assert(task_runner))}
    {}

    util::TaskRunnerInterface& TaskRunner() { return *m_task_runner; }

    void Register(std::shared_ptr<CValidationInterface> listener) LOCKS_EXCLUDED(m_mutex)
    {
        LOCK(m_mutex);
        const auto [indexed, is_new]{m_listener_index.try_emplace(listener.get())};
        if (is_new) indexed->second = m_listeners.emplace(m_listeners.end());
        indexed->second->listener = std::move(listener);
    }

    void Unregister(CValidationInterface* listener) LOCKS_EXCLUDED(m_mutex)
    {
        LOCK(m_mutex);
        if (const auto indexed{m_listener_index.extract(listener)}) Release(indexed.mapped());
    }

    void UnregisterAll() LOCKS_EXCLUDED(m_mutex)
    {
        LOCK(m_mutex);
        for (const auto& [listener, entry] : m_listener_index)
            Release(entry);
        m_listener_index.clear();
    }

    /// Calls `notify` with every listener, those that are added meanwhile included.
    void Deliver(const auto& notify) LOCKS_EXCLUDED(m_mutex)
    {
        WAIT_LOCK(m_mutex, lock);
        for (auto entry{m_listeners.begin()}; entry != m_listeners.end(); entry = Release(entry)) {
            ++entry->count;
            CValidationInterface& listener{*entry->listener};
            REVERSE_LOCK(lock, m_mutex);
            notify(listener);
        }
    }

    /// Queues a delivery. `describe` gives the event's log text, and is called only if that is wanted.
    void Enqueue(const util::log::Origin& origin, const auto& describe, auto notify)
    {
        std::string text;
        if (LogAcceptDebug(QZLog::VALIDATION)) {
            text = describe();
            FormatAndLog(origin, QZLog::VALIDATION, QZLog::Level::Debug, /*rate_limit=*/false, "Enqueuing %s", text);
        }
        m_task_runner->Enqueue([this, text = std::move(text), notify = std::move(notify)] {
            LogDebug(QZLog::VALIDATION, "%s", text);
            Deliver(notify);
        });
    }

private:
    struct ListenerEntry {
        std::shared_ptr<CValidationInterface> listener;
        /// One for the registration, and one for each delivery under way.
        int count{1};
    };
    using ListenerList = std::list<ListenerEntry>;

    /// Gives up one claim on `entry`, which goes with the last, and returns its successor.
    ListenerList::iterator Release(ListenerList::iterator entry) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        return --entry->count == 0 ? m_listeners.erase(entry) : std::next(entry);
    }

    Mutex m_mutex;
    ListenerList m_listeners GUARDED_BY(m_mutex);
    std::unordered_map<CValidationInterface*, ListenerList::iterator> m_listener_index GUARDED_BY(m_mutex);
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
    RegisterSharedValidationInterface({listener, [](CValidationInterface*) {}});
}

void ValidationSignals::RegisterSharedValidationInterface(std::shared_ptr<CValidationInterface> listener)
{
    m_impl->Register(std::move(listener));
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
    m_impl->TaskRunner().DrainQueue();
}

size_t ValidationSignals::PendingCallbackCount()
{
    return m_impl->TaskRunner().PendingCount();
}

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
    m_impl->Deliver([&](CValidationInterface& listener) { listener.ActiveTipChange(new_tip, initial_download); });
}

void ValidationSignals::TransactionAddedToMempool(const NewMempoolTransactionInfo& info, uint64_t mempool_sequence)
{
    const auto describe = [&] { return DescribeTransaction("TransactionAddedToMempool", *info.tx); };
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
    const auto describe = [&, removed_count = removed.size()] {
        return strprintf("%s: block hash=%s block height=%s txs removed=%s block txs=%s",
                         "MempoolTransactionsRemovedForBlock", block->GetHash().ToString(), height, removed_count,
                         block->vtx.size());
    };
    m_impl->Enqueue(LOG_ORIGIN, describe,
                    [block, removed = std::move(removed), height](CValidationInterface& listener) {
                        listener.MempoolTransactionsRemovedForBlock(block, removed, height);
                    });
}

void ValidationSignals::BlockConnected(const kernel::ChainstateRole& role, std::shared_ptr<const CBlock> block,
                                       const CBlockIndex* entry)
{
    const auto describe = [&] { return DescribeBlock("BlockConnected", block->GetHash(), entry->nHeight); };
    m_impl->Enqueue(LOG_ORIGIN, describe,
                    [=](CValidationInterface& listener) { listener.BlockConnected(role, block, entry); });
}

void ValidationSignals::BlockDisconnected(std::shared_ptr<const CBlock> block, const CBlockIndex* entry)
{
    const auto describe = [&] { return DescribeBlock("BlockDisconnected", block->GetHash(), entry->nHeight); };
    m_impl->Enqueue(LOG_ORIGIN, describe,
                    [=](CValidationInterface& listener) { listener.BlockDisconnected(block, entry); });
}

void ValidationSignals::ChainStateFlushed(const kernel::ChainstateRole& role, const CBlockLocator& locator)
{
    const auto describe = [&] {
        return strprintf("%s: block hash=%s", "ChainStateFlushed",
                         locator.IsNull() ? "null" : locator.vHave.front().ToString());
    };
    m_impl->Enqueue(LOG_ORIGIN, describe,
                    [=](CValidationInterface& listener) { listener.ChainStateFlushed(role, locator); });
}

void ValidationSignals::BlockChecked(const std::shared_ptr<const CBlock>& block, const BlockValidationState& state)
{
    LogDebug(QZLog::VALIDATION, "%s: block hash=%s state=%s", __func__, block->GetHash().ToString(), state.ToString());
    m_impl->Deliver([&](CValidationInterface& listener) { listener.BlockChecked(block, state); });
}

void ValidationSignals::NewPoWValidBlock(const CBlockIndex* entry, const std::shared_ptr<const CBlock>& block)
{
    LogDebug(QZLog::VALIDATION, "%s: block hash=%s", __func__, block->GetHash().ToString());
    m_impl->Deliver([&](CValidationInterface& listener) { listener.NewPoWValidBlock(entry, block); });
}
