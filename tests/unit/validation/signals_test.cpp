#include "validation/signals.h"

#include "consensus/validation_state.h"
#include "primitives/block.h"
#include "util/scheduler.h"

#include <gtest/gtest.h>

#include <string>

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

class SignalsTest : public testing::Test
{
protected:
    ~SignalsTest() override { scheduler.RequestStop(); }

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

} // namespace
