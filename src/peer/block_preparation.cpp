#include "peer/block_preparation.h"

#include "primitives/block.h"
#include "primitives/transaction.h"
#include "primitives/transaction_memory.h"
#include "support/memory_usage.h"
#include "validation/block_checks.h"
#include "validation/block_reading.h"

#include <utility>

/// Holds one of the preparer's places until both the message and the worker are done with it, so that the payloads of
/// messages dropped before their turn cannot pile up in the worker's queue; and the memory of its block until the
/// message thread takes the block, or nobody will.
struct PreparedBlock::Shared {
    explicit Shared(std::shared_ptr<BlockPreparer::Budget> budget) : budget{std::move(budget)} {}
    ~Shared()
    {
        Release();
        --budget->places;
    }

    void Release() { budget->memory -= std::exchange(memory, 0); }

    const std::shared_ptr<BlockPreparer::Budget> budget;
    DataStream payload;
    std::optional<BlockReading> reading;
    size_t memory{0};
};

BlockReading ReadReceivedBlock(std::span<const std::byte> payload)
{
    BlockReading reading{.block = std::make_shared<CBlock>()};
    try {
        (void)ReadBlockWithinLimits(payload, *reading.block, reading.refusal);
    } catch (...) {
        reading.block.reset();
        reading.failure = std::current_exception();
    }
    return reading;
}

size_t BlockMemoryUsage(const CBlock& block)
{
    size_t usage{memusage::DynamicUsage(block.vtx)};
    for (const CTransactionRef& tx : block.vtx)
        usage += TransactionMemoryUsage(*tx);
    return usage;
}

namespace {

/// Only successes are marked, so a failure is met again, and reported, where it is met today.
BlockReading ReadAndCheck(const DataStream& payload)
{
    BlockReading reading{ReadReceivedBlock(std::span{payload.data(), payload.size()})};
    if (!reading.block || reading.refusal.IsInvalid()) return reading;
    const CBlock& block{*reading.block};
    BlockValidationState state;
    if (CheckBlockMerkleRoot(block, state) && CheckBlockTransactions(block, state)) {
        // The commitment is needed once the witness deployment is active after the parent, which is the usual case.
        (void)CheckWitnessMalleation(block, /*expect_commitment=*/true, state);
    }
    return reading;
}

} // namespace

BlockPreparer::BlockPreparer()
{
    m_worker.Start(1);
}

BlockPreparer::~BlockPreparer() = default;

std::unique_ptr<PayloadWork> BlockPreparer::Start(DataStream& payload)
{
    if (m_budget->places.fetch_add(1) >= MAX_PREPARED_BLOCKS) {
        --m_budget->places;
        return nullptr;
    }
    auto shared{std::make_shared<PreparedBlock::Shared>(m_budget)};
    shared->payload.swap(payload);
    auto done{m_worker.Submit([shared]() mutable {
        // Let go within the task, before its future is ready.
        const std::shared_ptr<PreparedBlock::Shared> held{std::move(shared)};
        if (held->budget->memory >= MAX_PREPARED_MEMORY) return;
        try {
            held->reading = ReadAndCheck(held->payload);
        } catch (...) {
            held->reading.reset();
            return;
        }
        if (held->reading->block) held->memory = BlockMemoryUsage(*held->reading->block);
        held->budget->memory += held->memory;
    })};
    if (!done) {
        payload.swap(shared->payload);
        return nullptr;
    }
    return std::make_unique<PreparedBlock>(std::move(shared), std::move(*done));
}

size_t BlockPreparer::PreparedMemory() const
{
    return m_budget->memory;
}

PreparedBlock::PreparedBlock(std::shared_ptr<Shared> shared, std::future<void> done)
    : m_shared{std::move(shared)}, m_done{std::move(done)}, m_memory{m_shared->payload.GetMemoryUsage()}
{}

PreparedBlock::~PreparedBlock() = default;

DataStream PreparedBlock::Finish()
{
    m_done.wait();
    return std::move(m_shared->payload);
}

std::optional<BlockReading> PreparedBlock::TakeReading()
{
    m_shared->Release();
    return std::exchange(m_shared->reading, std::nullopt);
}
