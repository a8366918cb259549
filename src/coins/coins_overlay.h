#pragma once

#include "coins/coins_cache.h"
#include "util/check.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class CBlock;
class ThreadPool;

/// The cache through which one block is connected. Workers read the block's input coins from the view below while
/// the connecting thread checks the transactions, and nothing they read stays in the caches below.
///
/// All members are for the connecting thread. From `StartFetching` until `Flush` or `Reset`, nobody may write to the
/// views below or read through them other than by `PeekCoin`.
class CoinsViewOverlay final : public CCoinsViewCache
{
public:
    /// A pool without workers makes this a plain cache.
    CoinsViewOverlay(CCoinsView* in_view, std::shared_ptr<ThreadPool> pool);
    ~CoinsViewOverlay() override;

    /// Starts reading the inputs of `block`, which must outlive the guard. They are served in block order; a lookup
    /// out of order is still answered, by a direct read. No earlier fetch may be under way.
    ResetGuard StartFetching(const CBlock& block);

    /// While nothing is cached here, a worker searches the view below, and the calling thread need not wait for it
    /// until it asks for the answer. The answer must be had before `Flush`.
    OutputSearch SearchOutputs(std::span<const CTransactionRef> txs) const override;

    void Flush(bool rebuild = true) override;
    void Reset() override;

private:
    struct InputToFetch {
        explicit InputToFetch(const COutPoint& prevout) : outpoint{prevout} {}
        /// Only while the queue is being built, before any worker has touched the input.
        InputToFetch(InputToFetch&& other) noexcept : outpoint{other.outpoint}
        {
            Assert(!other.coin);
            Assert(!other.ready.load(std::memory_order_relaxed));
        }

        /// Set by the worker once `coin` is final. An `int`, on which the system can wait directly.
        std::atomic<int> ready{false};
        const COutPoint& outpoint;
        std::optional<Coin> coin;
    };

    std::optional<Coin> FetchCoinFromBase(const COutPoint& outpoint) const override;

    void AssertIdle() const;
    void QueueInputs(const CBlock& block);
    void SubmitWorkers(size_t count);
    /// Fetches one input; false when none is left. An exception would leave the connecting thread waiting for ever.
    bool ProcessInput() noexcept;
    void StopFetching();

    /// The next input for a worker to claim.
    std::atomic<uint32_t> m_input_head{0};
    /// The next input that the connecting thread is expected to ask for.
    mutable uint32_t m_input_tail{0};
    /// In block order; neither grows nor shrinks while workers run.
    mutable std::vector<InputToFetch> m_inputs;
    std::shared_ptr<ThreadPool> m_thread_pool;
    std::vector<std::future<void>> m_futures;
};
