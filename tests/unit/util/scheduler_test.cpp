/*
 * Checks that CScheduler runs tasks by due time and that SerialTaskRunner keeps its callbacks in
 * order on top of it. Some tests service the queue in their own thread; others start service
 * threads, wait on a promise for a task to run and then call RequestStop.
 */
#include "util/scheduler.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Scheduler, RunsTasksByDueTimeThenByArrival)
{
    CScheduler scheduler;
    std::string order;
    const auto now{CScheduler::Clock::now()};
    scheduler.schedule([&] { order += 'b'; }, now);
    scheduler.schedule([&] { order += 'c'; }, now);
    scheduler.schedule([&] { order += 'a'; }, now - 1s);
    scheduler.schedule([&] { order += 'x'; }, now + 1h);
    // The exception ends ServiceQueue, which would otherwise keep waiting for the task that is an
    // hour away.
    scheduler.schedule([] { throw std::runtime_error{"boom"}; }, now + 5ms);

    EXPECT_THROW(scheduler.ServiceQueue(), std::runtime_error);
    EXPECT_GE(CScheduler::Clock::now(), now + 5ms);
    EXPECT_EQ(order, "abc");
    EXPECT_FALSE(scheduler.AreThreadsServicingQueue());
}

TEST(Scheduler, MockTimeWakesTheThreadAndRepeatingTasksReturn)
{
    CScheduler scheduler;
    std::promise<void> ran;
    scheduler.m_service_thread = std::thread{[&] { scheduler.ServiceQueue(); }};
    scheduler.scheduleEvery([&] { ran.set_value(); }, 1h);
    const auto later{CScheduler::Clock::now() + 10h};
    scheduler.schedule([] { FAIL(); }, later);

    const auto before{CScheduler::Clock::now()};
    // Brings the queued tasks an hour nearer: the repeating one falls due, and the other moves to
    // later - 1h, nine hours off.
    scheduler.AdvanceMockTime(1h);
    ran.get_future().wait();
    scheduler.RequestStop();

    CScheduler::Clock::time_point first, last;
    // The repeating task has been queued again beside the one that did not run.
    EXPECT_EQ(scheduler.GetQueueInfo(first, last), 2U);
    EXPECT_GE(first, before + 1h);
    EXPECT_EQ(last, later - 1h);
}

TEST(SerialTaskRunner, KeepsOrderOnManyServiceThreads)
{
    CScheduler scheduler;
    SerialTaskRunner runner{scheduler};
    std::vector<std::jthread> threads;
    for (int i{0}; i < 4; ++i)
        threads.emplace_back([&] { scheduler.ServiceQueue(); });

    std::vector<int> expected(2000), seen;
    std::iota(expected.begin(), expected.end(), 0);
    std::promise<void> done;
    for (const int number : expected)
        runner.Enqueue([&, number] { seen.push_back(number); });
    runner.Enqueue([&] { done.set_value(); });
    done.get_future().wait();
    scheduler.RequestStop();
    // Joins the threads while the scheduler they use still exists; without the stop before it,
    // this would hang.
    threads.clear();
    EXPECT_EQ(seen, expected);
}

TEST(SerialTaskRunner, DrainSurvivesAnExceptionAndRunsWhatCallbacksQueue)
{
    CScheduler scheduler;
    SerialTaskRunner runner{scheduler};
    bool nested_ran{false};
    runner.Enqueue([] { throw std::runtime_error{"boom"}; });
    runner.Enqueue([&] { runner.Enqueue([&] { nested_ran = true; }); });

    EXPECT_THROW(runner.DrainQueue(), std::runtime_error);
    // The callback that threw is gone, while the one behind it is kept for the next drain.
    EXPECT_EQ(runner.PendingCount(), 1U);
    // One call runs both the waiting callback and the one that it queues.
    runner.DrainQueue();
    EXPECT_TRUE(nested_ran);
}

} // namespace
