// A payment's hold of the wallet lock while the chain's events keep coming.

#include "unit/support/patience.h"
#include "unit/wallet/wallet_on_chain.h"
#include "wallet/wallet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace wallet {
namespace {

using namespace std::chrono_literals;

class PaymentLockBesideEvents : public WalletOnChain
{
};

TEST_F(PaymentLockBesideEvents, APaymentWaitsForTheEventsBeforeItNotForThoseThatKeepComing)
{
    const std::shared_ptr<CWallet> wallet{Attached()};
    // The wallet's own: each event finds it again and records where it is.
    const CTransactionRef tx{PayTo(*wallet)};
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    // Events of six threads overlap, so that one always waits for the wallet lock or holds it. No more: once the
    // events before it are done, the payment contends for the lock with those that came after it as any caller does,
    // and a lock that serves no one in turn, taken again at once by many threads, can keep a busy machine's payment
    // waiting past the tests' patience, whatever the payment waits for first (24 threads did once, at a load of 80).
    std::vector<std::thread> streams;
    for (int i{0}; i < 6; ++i) {
        streams.emplace_back([&] {
            while (!stop) {
                wallet->transactionAddedToMempool(tx);
                ++delivered;
            }
        });
    }
    while (delivered < 1000)
        std::this_thread::yield();

    std::promise<void> held;
    std::future<void> holding{held.get_future()};
    std::thread payer{[&] {
        const PaymentLock lock{*wallet};
        held.set_value();
    }};
    const bool in_time{holding.wait_for(TEST_PATIENCE) == std::future_status::ready};
    const int delivered_meanwhile{delivered};
    stop = true;
    for (std::thread& stream : streams)
        stream.join();
    payer.join();
    EXPECT_TRUE(in_time) << delivered_meanwhile << " events went first";
}

} // namespace
} // namespace wallet
