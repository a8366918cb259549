#include "validation/signals.h"

#include "consensus/block_index.h"
#include "consensus/validation_state.h"
#include "primitives/block.h"
#include "unit/support/patience.h"
#include "util/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

/// Appends its name to a shared trace: as it is for a queued event, and with a "!" for a synchronous one.
struct Listener final : CValidationInterface {
    Listener(std::string& trace, char name) : trace{trace}, name{name} {}

    void ChainStateFlushed(const kernel::ChainstateRole&, const CBlockLocator& locator) override
    {
        trace += name + std::to_string(locator.vHave.size());
    }
    void BlockChecked(const std::shared_ptr<const CBlock>&, const BlockValidationState&) override
    {
        if (on_check) on_check();
        trace += {name, '!'};
    }

    std::string& trace;
    const char name;
    std::function<void()> on_check;
};

/// Records the queued events that reach it; while its gate is shut, each of them waits inside it.
struct GatedListener final : CValidationInterface {
    explicit GatedListener(bool shut = false) : open{!shut} {}

    void ChainStateFlushed(const kernel::ChainstateRole&, const CBlockLocator& locator) override
    {
        Pass(locator.vHave.size());
    }
    /// Recorded as 0, which no flush that `RaiseQueued` raises is.
    void BlockConnected(const kernel::ChainstateRole&, const std::shared_ptr<const CBlock>&,
                        const CBlockIndex*) override
    {
        Pass(0);
    }
    void Pass(size_t number)
    {
        std::unique_lock lock{mutex};
        ++entered;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        received.push_back(number);
        if (also) also->push_back(number);
    }

    void Open()
    {
        std::lock_guard lock{mutex};
        open = true;
        changed.notify_all();
    }
    void WaitUntilEntered(int events)
    {
        std::unique_lock lock{mutex};
        changed.wait(lock, [&] { return entered >= events; });
    }
    std::vector<size_t> Received()
    {
        std::lock_guard lock{mutex};
        return received;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool open;
    int entered{0};
    std::vector<size_t> received;
    /// Gets them too, and may outlive the listener.
    std::vector<size_t>* also{nullptr};
};

/// 1, 2, ... `count`: the events that `RaiseQueued` raises in that order.
std::vector<size_t> Numbered(size_t count)
{
    std::vector<size_t> numbers(count);
    for (size_t index{0}; index < count; ++index)
        numbers[index] = index + 1;
    return numbers;
}

/// Whether `wait` returns within a moment, run on a thread of its own so that a wait that hangs fails the test.
bool ReturnsSoon(std::future<void>& wait, std::chrono::milliseconds moment = TEST_PATIENCE)
{
    return wait.wait_for(moment) == std::future_status::ready;
}

class SignalsTest : public testing::Test
{
protected:
    ~SignalsTest() override { scheduler.RequestStop(); }

    void StartScheduler() { scheduler.m_service_thread = std::thread{&CScheduler::ServiceQueue, &scheduler}; }

    /// Starts the scheduler, and registers a listener that holds each of its events until it is opened and then one
    /// that takes them at once, each with a queue of its own.
    std::pair<std::shared_ptr<GatedListener>, std::shared_ptr<GatedListener>> StartWithSlowAndQuick()
    {
        StartScheduler();
        auto slow{std::make_shared<GatedListener>(/*shut=*/true)};
        auto quick{std::make_shared<GatedListener>()};
        signals.RegisterQueuedValidationInterface(slow);
        signals.RegisterQueuedValidationInterface(quick);
        return {std::move(slow), std::move(quick)};
    }

    void RaiseQueued(size_t number) { signals.ChainStateFlushed({}, CBlockLocator{std::vector<uint256>(number)}); }
    void RaiseSynchronous() { signals.BlockChecked(std::make_shared<const CBlock>(), {}); }

    CScheduler scheduler;
    ValidationSignals signals{std::make_unique<SerialTaskRunner>(scheduler)};
    std::string trace;
    Listener a{trace, 'a'};
    Listener b{trace, 'b'};
};

TEST_F(SignalsTest, QueuedEventsKeepTheirOrderAndSynchronousOnesOvertakeThem)
{
    for (Listener* listener : {&a, &b, &a})
        signals.RegisterValidationInterface(listener);
    RaiseQueued(1);
    RaiseQueued(2);
    RaiseSynchronous();
    EXPECT_EQ(trace, "a!b!");
    EXPECT_EQ(signals.PendingCallbackCount(), 2u);

    scheduler.m_service_thread = std::thread{&CScheduler::ServiceQueue, &scheduler};
    signals.SyncWithValidationInterfaceQueue();
    EXPECT_EQ(trace, "a!b!a1b1a2b2");
}

TEST_F(SignalsTest, AnEventReachesThoseWhoAreRegisteredWhenItIsDelivered)
{
    signals.RegisterValidationInterface(&a);
    RaiseQueued(1);
    signals.UnregisterValidationInterface(&a);
    signals.UnregisterValidationInterface(&a);
    signals.RegisterValidationInterface(&b);
    signals.FlushBackgroundCallbacks();
    EXPECT_EQ(trace, "b1");
}

TEST_F(SignalsTest, AListenerMayReplaceEveryoneFromInsideAnEventAndOutlivesThatCall)
{
    auto shared{std::make_shared<Listener>(trace, 's')};
    const std::weak_ptr<Listener> watcher{shared};
    shared->on_check = [&] {
        signals.UnregisterAllValidationInterfaces();
        signals.RegisterValidationInterface(&b);
        EXPECT_FALSE(watcher.expired());
    };
    signals.RegisterSharedValidationInterface(std::move(shared));
    signals.RegisterValidationInterface(&a);

    RaiseSynchronous();
    EXPECT_TRUE(watcher.expired());
    RaiseSynchronous();
    EXPECT_EQ(trace, "s!b!b!");
}

TEST_F(SignalsTest, AListenerThatWaitsInItsOwnQueueHoldsUpNoOtherUntilAllAreWaitedFor)
{
    const auto [slow, quick]{StartWithSlowAndQuick()};
    signals.RegisterValidationInterface(&a);
    for (size_t number : Numbered(3))
        RaiseQueued(number);
    slow->WaitUntilEntered(1);

    auto quick_wait{std::async(std::launch::async, [&] { signals.SyncWithValidationInterfaceQueue(*quick); })};
    auto hand_over{std::async(std::launch::async, [&] { signals.SyncWithHandOver(); })};
    auto everyone{std::async(std::launch::async, [&] { signals.SyncWithValidationInterfaceQueue(); })};
    const bool quick_returned{ReturnsSoon(quick_wait)};
    const bool hand_over_returned{ReturnsSoon(hand_over)};
    const bool everyone_returned{ReturnsSoon(everyone, 200ms)};
    EXPECT_EQ(signals.PendingCallbackCount(*slow), 2u);
    slow->Open();
    EXPECT_TRUE(quick_returned && hand_over_returned);
    EXPECT_FALSE(everyone_returned) << "the wait for every listener ended before the slow one had its events";
    EXPECT_TRUE(ReturnsSoon(everyone));

    EXPECT_EQ(quick->Received(), Numbered(3));
    EXPECT_EQ(trace, "a1a2a3");
    EXPECT_EQ(slow->Received(), Numbered(3));
    EXPECT_EQ(signals.PendingCallbackCount(*slow), 0u);
}

TEST_F(SignalsTest, HoweverManyEventsWaitForASlowListenerTheOthersGetThemAndOnlyItsBlocksHoldBackTheProducers)
{
    const auto [slow, quick]{StartWithSlowAndQuick()};
    // Far more than a burst of the mempool's: none of them waits to be handed over to the slow listener.
    const size_t raised{1000};
    for (size_t number : Numbered(raised))
        RaiseQueued(number);
    slow->WaitUntilEntered(1);
    auto hand_over{std::async(std::launch::async, [&] { signals.SyncWithHandOver(); })};
    auto quick_wait{std::async(std::launch::async, [&] { signals.SyncWithValidationInterfaceQueue(*quick); })};
    EXPECT_TRUE(ReturnsSoon(hand_over) && ReturnsSoon(quick_wait));
    EXPECT_EQ(quick->Received(), Numbered(raised));
    EXPECT_EQ(signals.PendingCallbackCount(*slow), raised - 1);
    auto no_blocks{std::async(std::launch::async, [&] { signals.WaitForListenersToHoldAtMost(0); })};
    EXPECT_TRUE(ReturnsSoon(no_blocks));

    // Three blocks wait for the slow listener: a producer that allows two waits until it has taken one.
    const auto block{std::make_shared<const CBlock>()};
    CBlockIndex entry;
    for (int connected{0}; connected < 3; ++connected)
        signals.BlockConnected(kernel::ChainstateRole{}, block, &entry);
    auto quick_blocks{std::async(std::launch::async, [&] { signals.SyncWithValidationInterfaceQueue(*quick); })};
    EXPECT_TRUE(ReturnsSoon(quick_blocks));
    EXPECT_EQ(quick->Received().size(), raised + 3);
    auto room{std::async(std::launch::async, [&] { signals.WaitForListenersToHoldAtMost(2); })};
    const bool waited{!ReturnsSoon(room, 200ms)};
    slow->Open();
    EXPECT_TRUE(waited) << "the producer went on while three blocks waited for the slow listener";
    EXPECT_TRUE(ReturnsSoon(room));

    signals.SyncWithValidationInterfaceQueue();
    std::vector<size_t> expected{Numbered(raised)};
    expected.insert(expected.end(), 3, 0);
    EXPECT_EQ(slow->Received(), expected);
}

TEST_F(SignalsTest, AnUnregistrationDropsWhatWaitsInTheOwnQueueAndTheWaitEndsWithTheEventUnderWay)
{
    StartScheduler();
    auto slow{std::make_shared<GatedListener>(/*shut=*/true)};
    GatedListener& listener{*slow};
    std::vector<size_t> received;
    listener.also = &received;
    const std::weak_ptr<GatedListener> watcher{slow};
    signals.RegisterQueuedValidationInterface(slow);
    for (size_t number : Numbered(3))
        RaiseQueued(number);
    listener.WaitUntilEntered(1);
    signals.UnregisterSharedValidationInterface(slow);
    slow.reset();

    auto own_wait{std::async(std::launch::async, [&] { signals.SyncWithValidationInterfaceQueue(listener); })};
    const bool returned_under_way{ReturnsSoon(own_wait, 200ms)};
    EXPECT_FALSE(watcher.expired());
    listener.Open();
    EXPECT_FALSE(returned_under_way) << "the wait ended while an event was still reaching the listener";
    EXPECT_TRUE(ReturnsSoon(own_wait));
    // The event under way ended; the two behind it were dropped, and the listener went with its last reference.
    EXPECT_TRUE(watcher.expired());
    EXPECT_EQ(received, std::vector<size_t>{1});

    // Whatever comes later reaches the others only, and a new queue of its own starts where the last has ended.
    const auto later{std::make_shared<GatedListener>()};
    signals.RegisterQueuedValidationInterface(later);
    RaiseQueued(4);
    signals.SyncWithValidationInterfaceQueue();
    EXPECT_EQ(later->Received(), std::vector<size_t>{4});
}

TEST_F(SignalsTest, TheFlushAtShutdownDeliversFromTheOwnQueuesTooAndTheSignalsEndTheQueuesStillRegistered)
{
    const auto own{std::make_shared<GatedListener>()};
    signals.RegisterQueuedValidationInterface(own);
    signals.RegisterValidationInterface(&a);
    for (size_t number : Numbered(2))
        RaiseQueued(number);
    signals.FlushBackgroundCallbacks();
    EXPECT_EQ(own->Received(), Numbered(2));
    EXPECT_EQ(trace, "a1a2");

    // Still registered when the signals go: they end its thread.
    auto other{std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(scheduler))};
    const auto registered{std::make_shared<GatedListener>()};
    other->RegisterQueuedValidationInterface(registered);
    other->ChainStateFlushed({}, CBlockLocator{});
    other->FlushBackgroundCallbacks();
    other.reset();
    EXPECT_EQ(registered->Received(), std::vector<size_t>{0});
}

} // namespace
