/*
 * Takes a thread pool through starting, interrupting, stopping and restarting, and checks what
 * becomes of work submitted at each stage: accepted tasks hand back futures, refused ones an error
 * that is compared as text.
 */
#include "util/thread_pool.h"

#include "util/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

TEST(ThreadPool, FuturesCarryResultsAndExceptions)
{
    ThreadPool pool{"http"};
    pool.Start(1);
    auto failing{pool.Submit([] { throw std::runtime_error{"boom"}; })};
    // The captured pointer can't be copied, so this builds only while the pool takes move-only
    // callables.
    auto naming{pool.Submit([move_only = std::make_unique<int>()] { return GetInternalThreadName(); })};
    EXPECT_THROW(failing->get(), std::runtime_error);
    EXPECT_EQ(naming->get(), "http.00");
}

TEST(ThreadPool, RefusesWorkUnlessRunningAndCanBeRestarted)
{
    ThreadPool pool{"test"};
    EXPECT_EQ(SubmitErrorText(pool.Submit([] {}).error()), "No active workers");
    pool.Start(2);
    EXPECT_THAT([&] { pool.Start(1); }, ThrowsMessage<std::runtime_error>(StrEq("Thread pool already started")));

    pool.Interrupt();
    EXPECT_EQ(SubmitErrorText(pool.Submit(std::vector<std::function<void()>>(3, [] {})).error()), "Interrupted");
    EXPECT_EQ(pool.QueuedTaskCount(), 0U);
    EXPECT_THAT([&] { pool.Start(1); },
                ThrowsMessage<std::runtime_error>(StrEq("Thread pool has been interrupted or is stopping")));

    pool.Stop();
    pool.Start(1);
    EXPECT_EQ(pool.Submit([] { return 7; })->get(), 7);
}

TEST(ThreadPool, StopHelpsToRunEverythingThatWasAccepted)
{
    ThreadPool pool{"test"};
    pool.Start(1);
    std::promise<void> released;
    std::atomic<int> runs{0};

    // Whichever thread takes the first task is stuck until the other has reached the last.
    std::vector<std::function<void()>> batch(100, [&] { ++runs; });
    batch.front() = [&] { released.get_future().wait(); };
    batch.back() = [&] { released.set_value(); };
    EXPECT_EQ(pool.Submit(std::move(batch))->size(), 100U);
    // The one worker can hold only one of the two linked ends, so the batch finishes only if the
    // thread in Stop runs tasks too. The first and last of the 100 tasks don't count, which leaves
    // 98 runs.
    pool.Stop();
    EXPECT_EQ(runs, 98);
}

} // namespace
