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
    // Events of several threads overlap, so that one always waits for the wallet lock or holds it.
    std::vector<std::thread> streams;
    for (int i{0}; i < 24; ++i) {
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
