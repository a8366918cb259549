#pragma once

#include "consensus/validation_state.h"
#include "net/net_message.h"
#include "util/thread_pool.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <span>

class CBlock;

/// What the read of a "block" payload found: a block, or a block that breaks the size or weight limits, or a failure.
struct BlockReading {
    /// Null exactly when `failure` is set.
    std::shared_ptr<CBlock> block;
    /// Invalid when the read stopped at a limit; `block` then holds no transactions (`ReadBlockWithinLimits`).
    BlockValidationState refusal;
    /// What the read threw, for the message thread to throw where it would have read the payload itself.
    std::exception_ptr failure;
};

/// Reads `payload` no further than a block within the limits reaches.
BlockReading ReadReceivedBlock(std::span<const std::byte> payload);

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
    /// The blocks read ahead and still waiting for their turn hold no more memory than this and one block more: a
    /// payload whose reading comes while they hold this much is left for the message thread to read.
    static constexpr size_t MAX_PREPARED_MEMORY{64 << 20};

    BlockPreparer();
    ~BlockPreparer();

    /// Takes `payload` and starts reading it, or leaves it and returns null when the limit is reached or the worker
    /// has stopped.
    std::unique_ptr<PayloadWork> Start(DataStream& payload);

    /// What the blocks read ahead and waiting for their turn hold, by `BlockMemoryUsage`.
    size_t PreparedMemory() const;

    /// The places taken, and the memory held. Shared with each piece of work, which may outlive the preparer in a
    /// queue of messages.
    struct Budget {
        std::atomic<int> places{0};
        std::atomic<size_t> memory{0};
    };

private:
    const std::shared_ptr<Budget> m_budget{std::make_shared<Budget>()};
    ThreadPool m_worker{"blockread"};
};

/// The estimated heap use of a block's transactions.
size_t BlockMemoryUsage(const CBlock& block);

/// A payload in the hands of `BlockPreparer`.
class PreparedBlock final : public PayloadWork
{
public:
    struct Shared;

    PreparedBlock(std::shared_ptr<Shared> shared, std::future<void> done);
    ~PreparedBlock() override;

    size_t PayloadMemoryUsage() const override { return m_memory; }
    DataStream Finish() override;

    /// After `Finish`: what the worker read, or nothing when it left the payload for the message thread to read.
    std::optional<BlockReading> TakeReading();

private:
    const std::shared_ptr<Shared> m_shared;
    std::future<void> m_done;
    const size_t m_memory;
};
