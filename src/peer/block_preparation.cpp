#include "peer/block_preparation.h"

#include "consensus/validation_state.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "validation/block_checks.h"

#include <utility>

/// Holds one of the preparer's places until both the message and the worker are done with it, so that the payloads of
/// messages dropped before their turn cannot pile up in the worker's queue.
struct PreparedBlock::Shared {
    explicit Shared(std::shared_ptr<std::atomic<int>> count) : place{std::move(count)} {}
    ~Shared() { --*place; }

    const std::shared_ptr<std::atomic<int>> place;
    DataStream payload;
    std::shared_ptr<CBlock> block;
};

namespace {

/// Only successes are marked, so a failure is met again, and reported, where it is met today.
std::shared_ptr<CBlock> ReadAndCheck(const DataStream& payload)
{
    auto block{std::make_shared<CBlock>()};
    try {
        SpanReader{std::span{payload.data(), payload.size()}} >> WITH_WITNESS(*block);
    } catch (...) {
        return nullptr;
    }
    BlockValidationState state;
    if (CheckBlockMerkleRoot(*block, state) && CheckBlockTransactions(*block, state)) {
        // The commitment is needed once the witness deployment is active after the parent, which is the usual case.
        (void)CheckWitnessMalleation(*block, /*expect_commitment=*/true, state);
    }
    return block;
}

} // namespace

BlockPreparer::BlockPreparer()
{
    m_worker.Start(1);
}

BlockPreparer::~BlockPreparer() = default;

std::unique_ptr<PayloadWork> BlockPreparer::Start(DataStream& payload)
{
    if (m_places->fetch_add(1) >= MAX_PREPARED_BLOCKS) {
        --*m_places;
        return nullptr;
    }
    auto shared{std::make_shared<PreparedBlock::Shared>(m_places)};
    shared->payload.swap(payload);
    auto done{m_worker.Submit([shared]() mutable {
        // Let go within the task, before its future is ready.
        const std::shared_ptr<PreparedBlock::Shared> held{std::move(shared)};
        try {
            held->block = ReadAndCheck(held->payload);
        } catch (...) {
            held->block = nullptr;
        }
    })};
    if (!done) {
        payload.swap(shared->payload);
        return nullptr;
    }
    return std::make_unique<PreparedBlock>(std::move(shared), std::move(*done));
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

std::shared_ptr<CBlock> PreparedBlock::TakeBlock()
{
    return std::move(m_shared->block);
}
