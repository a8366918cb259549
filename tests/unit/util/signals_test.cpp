/*
 * Checks how a signal combines the answers of its slots, what a slot may do to the signal during
 * emission, and how a connection behaves without a live signal.
 */
#include "util/signals.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Signals, AnyOfCallsEverySlotInOrderWithTheSameArguments)
{
    qznsignals::signal<bool(std::string), qznsignals::any_of> question;
    EXPECT_FALSE(question("?"));

    std::string calls;
    for (const char name : {'a', 'b', 'c'}) {
        question.connect([&calls, name](std::string text) {
            // Slot b answers true, yet c must still be called, so the combiner may not stop at the
            // first true.
            calls += name + text;
            return name == 'b';
        });
    }
    EXPECT_TRUE(question(std::string{"?"}));
    EXPECT_EQ(calls, "a?b?c?");
}

TEST(Signals, SlotsMayChangeTheSignalWhileItIsEmitted)
{
    qznsignals::signal<void()> signal;
    qznsignals::connection first, second;
    std::string calls;
    first = signal.connect([&] {
        // The running slot disconnects itself and then goes on using its captures, which must stay
        // alive until it returns.
        first.disconnect();
        second.disconnect();
        signal.connect([&] { calls += 'n'; });
        calls += 'a';
    });
    second = signal.connect([&] { calls += 'b'; });
    signal.connect([&] { calls += 'c'; });

    signal();
    // Slot b is skipped although it was connected when the emission began, and n waits for the
    // next one.
    EXPECT_EQ(calls, "ac");
    signal();
    EXPECT_EQ(calls, "accn");
}

TEST(Signals, AConnectionMayBeEmptyOrOutliveItsSignal)
{
    qznsignals::connection connection;
    connection.disconnect();
    const auto captured{std::make_shared<int>()};
    // The signal is a temporary and is gone after this statement.
    connection = qznsignals::signal<void()>{}.connect([captured] {});
    connection.disconnect();
    connection = {};
    EXPECT_EQ(captured.use_count(), 1);
}

} // namespace
