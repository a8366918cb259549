#include "support/mutex.h"
#include "util/sync.h"

#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

namespace {

// The test needs no other thread to meet for the order to fail it: one thread that takes two locks the wrong way
// round is enough, however rarely another thread would take them the right way meanwhile.
TEST(LockOrderDeathTest, ALockTakenAgainstTheOrderEndsTheProcessNamingBothPlaces)
{
    RecursiveMutex wallet{LockRank::WALLET};
    RecursiveMutex manager{LockRank::KEY_MANAGER};
    Mutex key{LockRank::WALLET_KEY};
    EXPECT_DEATH(
        {
            LOCK(manager);
            LOCK(wallet);
        },
        "Lock order violated: the wallet lock taken at .*lock_order_test.cpp:[0-9]+, while this thread holds the "
        "key manager lock taken at .*lock_order_test.cpp:[0-9]+");
    EXPECT_DEATH(
        {
            LOCK(key);
            LOCK(manager);
        },
        "the key manager lock .* holds the wallet key lock");
    // Held under a lock that was only tried, the order still counts it.
    EXPECT_DEATH(
        {
            TRY_LOCK(key, tried);
            LOCK(wallet);
        },
        "the wallet lock .* holds the wallet key lock");
}

TEST(LockOrder, TheOrderAllowsWhatCannotDeadlock)
{
    RecursiveMutex unlock{LockRank::WALLET_UNLOCK};
    RecursiveMutex wallet{LockRank::WALLET};
    RecursiveMutex other_wallet{LockRank::WALLET};
    RecursiveMutex manager{LockRank::KEY_MANAGER};
    RecursiveMutex chain{LockRank::CHAIN};
    Mutex key{LockRank::WALLET_KEY};
    Mutex unranked;
    {
        // In order, skipping ranks, with a lock of the same rank beside, a recursive lock taken again under later
        // ones, and an unranked lock anywhere.
        LOCK(unranked);
        LOCK2(unlock, wallet);
        LOCK(other_wallet);
        LOCK(chain);
        LOCK(manager);
        // As a call that takes the wallet's lock itself, with it held.
        [&] { LOCK(wallet); }();
        LOCK(key);
    }
    {
        // Once let go, a lock no longer counts, whichever order the holds end in.
        WAIT_LOCK(key, held_key);
        held_key.unlock();
        LOCK(wallet);
        LOCK(manager);
    }
    {
        // A lock let go for a scope is taken again under the order at its end.
        WAIT_LOCK(manager, held_manager);
        {
            REVERSE_LOCK(held_manager, manager);
            LOCK(wallet);
        }
        LOCK(key);
    }
    {
        // A wait on a condition variable lets its lock go and takes it again; nothing else is taken meanwhile.
        std::condition_variable woken;
        bool ready{false};
        std::thread waker{[&] {
            LOCK(key);
            ready = true;
            woken.notify_one();
        }};
        {
            WAIT_LOCK(key, held_key);
            woken.wait(held_key, [&] { return ready; });
        }
        waker.join();
        LOCK(wallet);
    }
    // Each thread keeps its own account: a key held elsewhere does not stop this thread taking the wallet's lock.
    WAIT_LOCK(key, held_key);
    std::thread other{[&] { LOCK(wallet); }};
    other.join();
}

} // namespace
