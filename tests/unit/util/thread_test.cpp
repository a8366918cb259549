/*
 * Checks thread names, traced threads, interruptible waits and the guards for locks and permits,
 * running the concurrent side on a second thread whose future brings back the result or the
 * exception.
 */
#include "util/thread.h"

#include "unit/support/log_capture.h"
#include "util/fs_helpers.h"
#include "util/semaphore.h"
#include "util/signal_interrupt.h"
#include "util/sync.h"
#include "util/thread_interrupt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

namespace {

using testing::HasSubstr;

// The launch policy forces a new thread, so a name set there does not stick to the test's own.
// Dropping the future waits for the function to end.
auto OnNewThread(auto function)
{
    return std::async(std::launch::async, function);
}

TEST(Thread, LongNamesAreCutForTheLogAndForTheSystem)
{
    OnNewThread([] {
        EXPECT_EQ(GetInternalThreadName(), "");
        RenameThread(std::string(200, 'n'));
        EXPECT_EQ(GetInternalThreadName(), std::string(127, 'n'));
        // Linux keeps 15 characters of a thread name: the two of the prefix and 13 of the name.
        EXPECT_EQ(ReadBinaryFileContents("/proc/thread-self/comm").second, "q-nnnnnnnnnnnnn\n");
    }).get();
}

TEST(Thread, TraceLogsStartAndExitButReportsAndRethrowsAnException)
{
    const LogCapture log;
    OnNewThread([] { util::TraceThread("calm", [] {}); }).get();
    EXPECT_EQ(log.Text(), "calm thread start\ncalm thread exit\n");

    auto failing{OnNewThread([] { util::TraceThread("net", [] { throw std::runtime_error{"boom"}; }); })};
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_THAT(log.Text(), HasSubstr("boom"));
    EXPECT_THAT(log.Text(), testing::Not(HasSubstr("net thread exit")));
}

TEST(Thread, InterruptsWakeSleepersUntilReset)
{
    CThreadInterrupt interrupt;
    auto sleeper{OnNewThread([&] { return interrupt.SleepFor(1h); })};
    // The sleeper need not be asleep yet: the interrupt stays set until it is reset, as the wait
    // of zero seconds shows.
    interrupt.Interrupt();
    EXPECT_FALSE(sleeper.get());
    EXPECT_FALSE(interrupt.SleepFor(0s));
    interrupt.Reset();
    EXPECT_TRUE(interrupt.SleepFor(1ms));

    util::SignalInterrupt shutdown;
    auto waiter{OnNewThread([&] { return shutdown.Wait(); })};
    EXPECT_EQ(waiter.wait_for(5ms), std::future_status::timeout);
    shutdown.Trigger();
    EXPECT_TRUE(waiter.get());
    shutdown.Reset();
    EXPECT_FALSE(shutdown.IsSet());
}

TEST(Sync, ReverseLockFreesTheMutexForItsScopeOnly)
{
    Mutex mutex;
    // Asks from another thread, as the test's own may be the holder.
    const auto is_free{[&] {
        return OnNewThread([&] {
                   TRY_LOCK(mutex, attempt);
                   return attempt.owns_lock();
               })
            .get();
    }};

    WAIT_LOCK(mutex, lock);
    {
        REVERSE_LOCK(lock, mutex);
        EXPECT_TRUE(is_free());
    }
    EXPECT_FALSE(is_free());
}

TEST(Sync, APermitTravelsWithItsGrantAndReturnsOnce)
{
    Semaphore slots{1};
    SlotGrant owner;
    {
        SlotGrant first{slots};
        // Moving empties the first grant, so the end of its scope returns no permit.
        owner = std::move(first);
    }
    EXPECT_FALSE(SlotGrant(slots, /*try_only=*/true));

    auto waiter{OnNewThread([&] { return SlotGrant{slots}; })};
    owner.Release();
    // A second release must do nothing. Were the permit counted twice, one would be left for the
    // last attempt after the waiter took its own.
    owner.Release();
    const SlotGrant second{waiter.get()};
    EXPECT_TRUE(second);
    EXPECT_FALSE(slots.TryAcquire());
}

} // namespace
