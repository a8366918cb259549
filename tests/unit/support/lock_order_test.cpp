#include "support/mutex.h"
#include "util/sync.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace {

/// Takes `first` and then `second`, which the order must refuse with a report that matches `report`.
template <typename First, typename Second>
void ExpectRefused(First& first, Second& second, const char* report)
{
    EXPECT_DEATH(
        {
            LOCK(first);
            LOCK(second);
        },
        report);
}

// The test needs no other thread to meet for the order to fail it: one thread that takes two locks the wrong way
// round is enough, however rarely another thread would take them the right way meanwhile.
TEST(LockOrderDeathTest, ALockTakenAgainstTheOrderEndsTheProcessNamingBothPlaces)
{
    RecursiveMutex wallet{LockRank::WALLET};
    RecursiveMutex manager{LockRank::KEY_MANAGER};
    Mutex key{LockRank::WALLET_KEY};
    ExpectRefused(manager, wallet,
                  "Lock order violated: the wallet lock taken at .*lock_order_test.cpp:[0-9]+, while this thread holds "
                  "the key manager lock taken at .*lock_order_test.cpp:[0-9]+");
    ExpectRefused(key, manager, "the key manager lock .* holds the wallet key lock");
    // Held under a lock that was only tried, the order still counts it.
    EXPECT_DEATH(
        {
            TRY_LOCK(key, tried);
            LOCK(wallet);
        },
        "the wallet lock .* holds the wallet key lock");
}

// Two wallets' locks, or two managers', deadlock as surely as two ranks taken the wrong way round, unless every
// thread takes them in one order; only a caller that states such an order may hold two of them.
TEST(LockOrderDeathTest, TwoLocksOfOneRankAreHeldTogetherOnlyWhereTheCallerSaysSo)
{
    RecursiveMutex wallet{LockRank::WALLET};
    RecursiveMutex other_wallet{LockRank::WALLET};
    RecursiveMutex manager{LockRank::KEY_MANAGER};
    RecursiveMutex other_manager{LockRank::KEY_MANAGER};
    Mutex leaf{LockRank::LEAF};
    Mutex other_leaf{LockRank::LEAF};
    ExpectRefused(wallet, other_wallet,
                  "Lock order violated: a second wallet lock taken at .*lock_order_test.cpp:[0-9]+, while this thread "
                  "holds the wallet lock taken at .*lock_order_test.cpp:[0-9]+");
    ExpectRefused(leaf, other_leaf, "a second leaf lock .* holds the leaf lock");
    // Allowing one rank allows no other, and the allowance ends with its scope.
    EXPECT_DEATH(
        {
            {
                const lock_order::SameRank nested{LockRank::KEY_MANAGER};
                LOCK(wallet);
                LOCK2(manager, other_manager);
            }
            LOCK(manager);
            LOCK(other_manager);
        },
        "a second key manager lock .* holds the key manager lock");
    EXPECT_DEATH(
        {
            const lock_order::SameRank nested{LockRank::KEY_MANAGER};
            LOCK(wallet);
            LOCK(other_wallet);
        },
        "a second wallet lock");
}

// The standard library's locks, and a lock let go for a scope, are checked as the project's own, and each report
// names the line that took the lock.
TEST(LockOrderDeathTest, EveryWayOfTakingALockIsChecked)
{
    RecursiveMutex wallet{LockRank::WALLET};
    RecursiveMutex manager{LockRank::KEY_MANAGER};
    Mutex key{LockRank::WALLET_KEY};
    EXPECT_DEATH(
        {
            const std::lock_guard held{key};
            const std::lock_guard inverted{manager};
        },
        "the key manager lock .* holds the wallet key lock");
    EXPECT_DEATH(
        {
            LOCK(manager);
            const std::scoped_lock inverted{wallet};
        },
        "the wallet lock .* holds the key manager lock");
    // The manager's lock is taken again at the end of the reversed scope, while the key is still held.
    EXPECT_DEATH(
        {
            WAIT_LOCK(manager, held_manager);
            std::optional<UniqueLock<Mutex>> held_key;
            {
                REVERSE_LOCK(held_manager, manager);
                held_key.emplace(key);
            }
        },
        "the key manager lock taken at .*lock_order_test.cpp:[0-9]+, while this thread holds the wallet key lock");
}

// A thread that waits for another while it holds a lock that the other needs waits for ever, however the two are
// ordered: the wait says which locks the other may take.
TEST(LockOrderDeathTest, AWaitForAThreadThatTakesAHeldLockEndsTheProcess)
{
    RecursiveMutex relock{LockRank::WALLET_RELOCK};
    RecursiveMutex wallet{LockRank::WALLET};
    Mutex key{LockRank::WALLET_KEY};
    EXPECT_DEATH(
        {
            LOCK(wallet);
            lock_order::Waiting(LockRank::WALLET);
        },
        "Lock order violated: a wait at .*lock_order_test.cpp:[0-9]+ for a thread that may take the wallet lock, "
        "while this thread holds the wallet lock taken at .*lock_order_test.cpp:[0-9]+");
    EXPECT_DEATH(
        {
            LOCK(key);
            lock_order::Waiting(LockRank::WALLET);
        },
        "a thread that may take the wallet lock, while this thread holds the wallet key lock");
    // Locks before the rank, and locks let go, do not count.
    {
        LOCK(relock);
        {
            LOCK(wallet);
        }
        lock_order::Waiting(LockRank::WALLET);
    }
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
        // In order, skipping ranks, with a lock of the same rank beside where that is allowed, a recursive lock
        // taken again under later ones, and an unranked lock anywhere.
        LOCK(unranked);
        LOCK2(unlock, wallet);
        const lock_order::SameRank nested{LockRank::WALLET};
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
