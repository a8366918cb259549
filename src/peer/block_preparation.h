#pragma once

#include "net/net_message.h"
#include "util/thread_pool.h"

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>

class CBlock;

/// Reads the payload of a "block" message on a worker as soon as the message is complete, and runs the checks of the
/// block that log nothing and need no chain state: the merkle root, the transactions' own rules and the witness
/// commitment. Their successes are marked on the block, so that the message thread, which still makes every one of
/// these checks in the message's own turn, finds them done. Nothing but the new block object is touched ahead.
class BlockPreparer
{
public:
    /// At most this many blocks are read ahead, wait to be, or wait, read, for their turn; beyond it the message thread
    /// reads them.
    static constexpr int MAX_PREPARED_BLOCKS{8};

    BlockPreparer();
    ~BlockPreparer();

    /// Takes `payload` and starts reading it, or leaves it and returns null when the limit is reached or the worker
    /// has stopped.
    std::unique_ptr<PayloadWork> Start(DataStream& payload);

private:
    /// The places taken. Shared with each piece of work, which may outlive the preparer in a queue of messages.
    const std::shared_ptr<std::atomic<int>> m_places{std::make_shared<std::atomic<int>>(0)};
    ThreadPool m_worker{"blockread"};
};

/// A payload in the hands of `BlockPreparer`.
class PreparedBlock final : public PayloadWork
{
public:
    struct Shared;

    PreparedBlock(std::shared_ptr<Shared> shared, std::future<void> done);
    ~PreparedBlock() override;

    size_t PayloadMemoryUsage() const override { return m_memory; }
    DataStream Finish() override;

    /// After `Finish`: the block, or null when the payload could not be read, which the message thread then reads
    /// again to meet the same failure.
    std::shared_ptr<CBlock> TakeBlock();

private:
    const std::shared_ptr<Shared> m_shared;
    std::future<void> m_done;
    const size_t m_memory;
};
