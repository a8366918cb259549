#include "support/mutex.h"
#include "util/sync.h"

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

/// A way of taking locks that the order must refuse, and what its report must match.
struct Refusal {
    std::function<void()> steps;
    const char* report;
};

/// Runs each refusal in a process of its own, which the order must end with the refusal's report.
void ExpectRefused(const std::vector<Refusal>& refusals)
{
    for (const auto& [steps, report] : refusals) {
        SCOPED_TRACE(report);
        EXPECT_DEATH(steps(), report);
    }
}

/// Takes `first` and then `second`.
template <typename First, typename Second>
std::function<void()> InTurn(First& first, Second& second)
{
    return [&first, &second] {
        LOCK(first);
        LOCK(second);
    };
}

/// The locks the tests take: two of a rank where a rank may be held twice, and one outside the order.
class LockOrderTest : public testing::Test
{
protected:
    RecursiveMutex unlock{LockRank::WALLET_UNLOCK};
    RecursiveMutex relock{LockRank::WALLET_RELOCK};
    RecursiveMutex wallet{LockRank::WALLET};
    RecursiveMutex other_wallet{LockRank::WALLET};
    RecursiveMutex chain{LockRank::CHAIN};
    RecursiveMutex manager{LockRank::KEY_MANAGER};
    RecursiveMutex other_manager{LockRank::KEY_MANAGER};
    Mutex key{LockRank::WALLET_KEY};
    Mutex leaf{LockRank::LEAF};
    Mutex other_leaf{LockRank::LEAF};
    Mutex unranked;
};
using LockOrderDeathTest = LockOrderTest;

// The test needs no other thread to meet for the order to fail it: one thread that takes two locks the wrong way
// round is enough, however rarely another thread would take them the right way meanwhile. Two wallets' locks, or two
// managers', deadlock as surely, unless every thread takes them in one order; only a caller that states such an order
// may hold two of them.
TEST_F(LockOrderDeathTest, ALockAgainstTheOrderOrASecondOfOneRankEndsTheProcessNamingBothPlaces)
{
    ExpectRefused({
        {InTurn(manager, wallet),
         "Lock order violated: the wallet lock taken at .*lock_order_test.cpp:[0-9]+, while this thread holds the key "
         "manager lock taken at .*lock_order_test.cpp:[0-9]+"},
        {InTurn(key, manager), "the key manager lock .* holds the wallet key lock"},
        // Held under a lock that was only tried, the order still counts it.
        {[&] {
             TRY_LOCK(key, tried);
             LOCK(wallet);
         },
         "the wallet lock .* holds the wallet key lock"},
        {InTurn(wallet, other_wallet),
         "Lock order violated: a second wallet lock taken at .*lock_order_test.cpp:[0-9]+, while this thread holds the "
         "wallet lock taken at .*lock_order_test.cpp:[0-9]+"},
        {InTurn(leaf, other_leaf), "a second leaf lock .* holds the leaf lock"},
        // Allowing one rank allows no other, and the allowance ends with its scope.
        {[&] {
             {
                 const lock_order::SameRank nested{LockRank::KEY_MANAGER};
                 LOCK(wallet);
                 LOCK2(manager, other_manager);
             }
             InTurn(manager, other_manager)();
         },
         "a second key manager lock .* holds the key manager lock"},
        {[&] {
             const lock_order::SameRank nested{LockRank::KEY_MANAGER};
             InTurn(wallet, other_wallet)();
         },
         "a second wallet lock"},
    });
}

// The standard library's locks, and a lock let go for a scope, are checked as the project's own, and each report
// names the line that took the lock.
TEST_F(LockOrderDeathTest, EveryWayOfTakingALockIsChecked)
{
    ExpectRefused({
        {[&] {
             const std::lock_guard held{key};
             const std::lock_guard inverted{manager};
         },
         "the key manager lock .* holds the wallet key lock"},
        {[&] {
             LOCK(manager);
             const std::scoped_lock inverted{wallet};
         },
         "the wallet lock .* holds the key manager lock"},
        // The manager's lock is taken again at the end of the reversed scope, while the key is still held.
        {[&] {
             WAIT_LOCK(manager, held_manager);
             std::optional<UniqueLock<Mutex>> held_key;
             {
                 REVERSE_LOCK(held_manager, manager);
                 held_key.emplace(key);
             }
         },
         "the key manager lock taken at .*lock_order_test.cpp:[0-9]+, while this thread holds the wallet key lock"},
    });
}

// A thread that waits for another while it holds a lock that the other needs waits for ever, however the two are
// ordered: the wait says which locks the other may take.
TEST_F(LockOrderDeathTest, AWaitForAThreadThatTakesAHeldLockEndsTheProcess)
{
    const auto waiting_under{[](auto& held) {
        return [&held] {
            LOCK(held);
            lock_order::Waiting(LockRank::WALLET);
        };
    }};
    ExpectRefused({
        {waiting_under(wallet),
         "Lock order violated: a wait at .*lock_order_test.cpp:[0-9]+ for a thread that may take the wallet lock, "
         "while this thread holds the wallet lock taken at .*lock_order_test.cpp:[0-9]+"},
        {waiting_under(key), "a thread that may take the wallet lock, while this thread holds the wallet key lock"},
    });
    // Locks before the rank, and locks let go, do not count.
    {
        LOCK(relock);
        {
            LOCK(wallet);
        }
        lock_order::Waiting(LockRank::WALLET);
    }
}

// A top-up of every key manager of a wallet holds them all at once: each hold counts until it is let go, in whatever
// order the holds end, however many a thread has.
TEST_F(LockOrderDeathTest, EachOfManyHeldLocksCountsUntilItIsLetGo)
{
    constexpr size_t COUNT{40};
    constexpr size_t KEPT{21};
    std::deque<Mutex> managers;
    for (size_t i{0}; i < COUNT; ++i)
        managers.emplace_back(LockRank::KEY_MANAGER);
    std::array<std::optional<UniqueLock<Mutex>>, COUNT> holds;
    const auto take_all{[&] {
        const lock_order::SameRank nested{LockRank::KEY_MANAGER};
        for (size_t i{0}; i < COUNT; ++i)
            holds[i].emplace(managers[i], std::source_location::current());
    }};
    // The odd ones first, then the even ones, so that holds end in the middle of the account as well as at its end.
    const auto let_go_all_but{[&](std::optional<size_t> kept) {
        for (size_t start : {1, 0}) {
            for (size_t i{start}; i < COUNT; i += 2) {
                if (i != kept) holds[i].reset();
            }
        }
    }};
    ExpectRefused({
        {[&] {
             take_all();
             let_go_all_but(KEPT);
             LOCK(wallet);
         },
         "Lock order violated: the wallet lock taken at .*lock_order_test.cpp:[0-9]+, while this thread holds the key "
         "manager lock taken at .*lock_order_test.cpp:[0-9]+"},
    });
    take_all();
    let_go_all_but(std::nullopt);
    LOCK(wallet);
    take_all();
    LOCK(key);
    let_go_all_but(std::nullopt);
}

/// Locks that a static object's destructor takes at exit.
RecursiveMutex g_exit_wallet{LockRank::WALLET};
Mutex g_exit_key{LockRank::WALLET_KEY};

/// Takes locks when it is destroyed, which for a static object is at exit, after the thread-local objects of the
/// thread that exits.
struct LocksAtExit {
    void (*take)();
    ~LocksAtExit() { take(); }
};

/// Exits, once this thread's account of its locks is in use, with a static object that takes `locks` at the exit.
[[noreturn]] void ExitTaking(void (*locks)())
{
    static const LocksAtExit at_exit{locks};
    g_exit_key.lock();
    g_exit_key.unlock();
    std::exit(0);
}

// A static object whose destructor takes ranked locks, as a wallet's database does, is checked at exit as at any other
// time, in every program.
TEST(LockOrderAtExitDeathTest, LocksThatStaticObjectsTakeAtExitAreChecked)
{
    EXPECT_EXIT(ExitTaking([] {
                    LOCK(g_exit_wallet);
                    LOCK(g_exit_key);
                }),
                testing::ExitedWithCode(0), "");
    EXPECT_DEATH(ExitTaking([] {
                     LOCK(g_exit_key);
                     LOCK(g_exit_wallet);
                 }),
                 "the wallet lock taken at .*lock_order_test.cpp:[0-9]+, while this thread holds the wallet key lock");
}

TEST_F(LockOrderTest, TheOrderAllowsWhatCannotDeadlock)
{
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
