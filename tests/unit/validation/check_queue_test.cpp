/*
 * Runs a check queue with no worker, one worker or several, and compares how often its checks ran
 * with how many were added. Each check adds to a shared atomic counter, so a check that is lost or
 * run twice shows up in the total. A control is built on the queue, is given lists of checks, and
 * is then either completed, which yields a failure or nothing, or just destroyed. Separate tests
 * cover waking sleeping workers, stopping them along with the queue, and skipping checks after a
 * failure.
 */
#include "validation/check_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace {

struct CountingCheck {
    // Points to the test's counter, so copies of a check count together; it is atomic because
    // workers may run checks at the same time.
    std::atomic<int>* runs;
    std::optional<int> failure;

    std::optional<int> operator()() const
    {
        ++*runs;
        return failure;
    }
};

/// Adds `count` checks in lists of growing size; the one at position `failing` fails with its position.
void AddChecks(CCheckQueueControl<CountingCheck>& control, std::atomic<int>& runs, int count, int failing = -1)
{
    std::vector<CountingCheck> checks;
    size_t list_size{1};
    for (int position{0}; position < count; ++position) {
        checks.push_back({&runs, position == failing ? std::optional{position} : std::nullopt});
        // For a count of 3 the lists hold 1 and 2 checks, and the closing Add gets an empty list;
        // for a count of 2 it gets the one left over. This relies on Add emptying `checks`, or the
        // earlier ones would be queued again.
        if (checks.size() == list_size) {
            control.Add(checks);
            ++list_size;
        }
    }
    control.Add(checks);
}

class CheckQueue : public testing::TestWithParam<int>
{
protected:
    CCheckQueue<CountingCheck> queue{128, GetParam()};
    std::atomic<int> runs{0};
};

TEST_P(CheckQueue, RunsEveryCheckOnce)
{
    EXPECT_EQ(queue.HasThreads(), GetParam() > 0);
    for (const int count : {0, 1, 2, 129, 20'000}) {
        runs = 0;
        CCheckQueueControl control{queue};
        AddChecks(control, runs, count);
        EXPECT_EQ(control.Complete(), std::nullopt);
        EXPECT_EQ(runs, count);
    }
}

TEST_P(CheckQueue, AFailureStaysInItsRound)
{
    // The failing position equals the round, so over 200 rounds each of the 200 positions fails
    // once.
    for (int round{0}; round < 200; ++round) {
        {
            CCheckQueueControl control{queue};
            AddChecks(control, runs, 200, round);
            // Every other round is abandoned, as when a block fails some other rule first.
            if (round % 2 == 0) {
                ASSERT_EQ(control.Complete(), round);
            }
        }
        // Reset only after the first control is gone, because its checks may still run until then,
        // and a failing round has no fixed number of runs.
        runs = 0;
        CCheckQueueControl control{queue};
        AddChecks(control, runs, 200);
        ASSERT_EQ(control.Complete(), std::nullopt);
        ASSERT_EQ(runs, 200);
    }
}

TEST_P(CheckQueue, NoCheckOutlivesItsControl)
{
    {
        // Complete is not called here, so the control's destructor has to wait for all 5000
        // checks.
        CCheckQueueControl control{queue};
        AddChecks(control, runs, 5000);
    }
    EXPECT_EQ(runs, 5000);
}

INSTANTIATE_TEST_SUITE_P(Workers, CheckQueue, testing::Values(0, 1, 4));

/// Tells its future which thread ran it.
struct ReportingCheck {
    // Shared, so that the check can be copied although a promise cannot. A second run would make
    // set_value throw.
    std::shared_ptr<std::promise<std::thread::id>> ran;

    std::optional<int> operator()() const
    {
        ran->set_value(std::this_thread::get_id());
        return std::nullopt;
    }
};

TEST(CheckQueueWakeUp, ACheckAddedWhileEveryWorkerSleepsIsRunByAWorker)
{
    constexpr int WORKERS{3};
    CCheckQueue<ReportingCheck> queue{128, WORKERS};
    for (int round{0}; round < 20; ++round) {
        // The master does not help before it completes, so only a worker that was woken can run the check.
        while (queue.SleepingWorkers() < WORKERS)
            std::this_thread::yield();
        CCheckQueueControl control{queue};
        auto ran{std::make_shared<std::promise<std::thread::id>>()};
        std::future<std::thread::id> runner{ran->get_future()};
        std::vector checks{ReportingCheck{ran}};
        control.Add(checks);
        // The time limit turns a missed wake-up into a failed test, where a plain get() would
        // block for good.
        ASSERT_EQ(runner.wait_for(std::chrono::minutes{1}), std::future_status::ready);
        EXPECT_NE(runner.get(), std::this_thread::get_id());
        EXPECT_EQ(control.Complete(), std::nullopt);
    }
}

TEST(CheckQueueWakeUp, WorkersThatLookForChecksOrSleepStopWithTheQueue)
{
    // Each round destroys its queue right after Complete, when workers may be asleep or still
    // looking for work. `runs` is declared first and so outlives both queue and control.
    for (int round{0}; round < 200; ++round) {
        std::atomic<int> runs{0};
        CCheckQueue<CountingCheck> queue{128, 4};
        CCheckQueueControl control{queue};
        AddChecks(control, runs, round);
        EXPECT_EQ(control.Complete(), std::nullopt);
        EXPECT_EQ(runs, round);
    }
}

TEST(CheckQueueFailure, SkipsTheRemainingChecks)
{
    CCheckQueue<CountingCheck> queue{1, 0};
    std::atomic<int> runs{0};
    CCheckQueueControl control{queue};
    // The failing check is the last one added, yet only one check runs: with no workers, Complete
    // starts from the newest check and drops the other 99.
    AddChecks(control, runs, 100, 99);
    EXPECT_EQ(control.Complete(), 99);
    EXPECT_EQ(runs, 1);
}

} // namespace
