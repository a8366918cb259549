/*
 * Counts calls to show that a handler ends its subscription or runs its cleanup once, through
 * disconnect() or destruction.
 */
#include "interfaces/handler.h"

#include "util/signals.h"

#include <gtest/gtest.h>

namespace interfaces {
namespace {

TEST(Handler, EndsASignalSubscriptionAtDisconnectOrDestruction)
{
    qznsignals::signal<void()> signal;
    int calls{0};
    const auto disconnected{MakeSignalHandler(signal.connect([&] { ++calls; }))};
    auto destroyed{MakeSignalHandler(signal.connect([&] { ++calls; }))};
    signal();
    disconnected->disconnect();
    destroyed.reset();
    signal();
    EXPECT_EQ(calls, 2);
}

TEST(Handler, CleansUpExactlyOnce)
{
    int calls{0};
    MakeCleanupHandler([&] { ++calls; }).reset();
    EXPECT_EQ(calls, 1);
    // The temporary is disconnected and then destroyed, yet adds only one to the count.
    MakeCleanupHandler([&] { ++calls; })->disconnect();
    EXPECT_EQ(calls, 2);
    MakeCleanupHandler({})->disconnect();
}

} // namespace
} // namespace interfaces
