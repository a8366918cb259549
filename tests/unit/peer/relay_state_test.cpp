/*
 * Tests three small pieces of per-peer relay state: the clock offset warning, registration for
 * reconciliation, and the token buckets that limit transaction sends. Each keeps state between
 * calls, so the expectations in a test depend on all the calls before them.
 */
#include "interfaces/warnings.h"
#include "mempool/accept_result.h"
#include "peer/reconciliation.h"
#include "peer/send_rate.h"
#include "peer/time_offsets.h"
#include "unit/support/chain_fixture.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeOffsets, WarnsWhileTheMedianOfTheLastFiftyIsOverTenMinutes)
{
    node::Warnings warnings;
    TimeOffsets offsets{warnings};
    const auto warns_after{[&](int count, std::chrono::seconds offset) {
        while (count-- > 0)
            offsets.Add(offset);
        const bool warned{offsets.WarnIfOutOfSync()};
        EXPECT_EQ(warnings.GetMessages().size(), size_t{warned});
        return warned;
    }};
    // Four samples are too few for a warning, however large.
    EXPECT_FALSE(warns_after(4, 601s));
    // Of eight sorted samples, four are 0 and four are 601, and the upper of the middle two
    // counts.
    EXPECT_TRUE(warns_after(4, 0s));
    // A hundred samples push out all the earlier ones; exactly ten minutes is still tolerated.
    EXPECT_FALSE(warns_after(100, -600s));
    EXPECT_FALSE(warns_after(25, std::chrono::seconds::min()));
    // The 26th of fifty moves the median. The minimum has no positive counterpart, so taking its
    // absolute value would overflow.
    EXPECT_TRUE(warns_after(1, std::chrono::seconds::min()));
}

TEST(Reconciliation, APeerRegistersOnceAndOnlyAfterOurOffer)
{
    using enum ReconciliationRegisterResult;
    TxReconciliationTracker tracker{1};
    EXPECT_EQ(tracker.RegisterPeer(0, true, 1, 7), NotFound);
    tracker.PreRegisterPeer(0);
    EXPECT_EQ(tracker.RegisterPeer(0, true, 0, 7), ProtocolViolation);
    EXPECT_FALSE(tracker.IsRegistered(0));
    // The refusal above did not use up the offer, and a number above the tracker's own 1 is
    // accepted.
    EXPECT_EQ(tracker.RegisterPeer(0, true, 2, 7), Success);
    EXPECT_EQ(tracker.RegisterPeer(0, true, 1, 7), AlreadyRegistered);
    tracker.ForgetPeer(0);
    EXPECT_FALSE(tracker.IsRegistered(0));
}

TEST(SendRate, TheBestTransactionsGoFirstAndTheRestWaitForTokens)
{
    ChainFixture chain;
    std::vector<Wtxid> by_rising_fee;
    const auto coinbases{chain.MatureCoinbases(8)};
    LOCK(cs_main);
    for (const CTransactionRef& coinbase : coinbases) {
        const CTransactionRef tx{SpendAnyone(coinbase, 10'000 * (1 + std::ssize(by_rising_fee)))};
        ASSERT_TRUE(chain.Chainman().ProcessTransaction(tx).m_state.IsValid());
        by_rising_fee.push_back(tx->GetWitnessHash());
    }

    LOCK(chain.Mempool().cs);
    TxSendRateState rate{1};
    TxBacklog& backlog{rate.inbound};
    const NodeClock::time_point start{NodeClock::now()};
    rate.Advance(start);
    backlog.pending = by_rising_fee;
    // Set after Advance, so that the refill doesn't change it.
    backlog.count.tokens = 1;
    EXPECT_EQ(backlog.DrainSendBucket(chain.Mempool()),
              std::vector(by_rising_fee.rbegin(), by_rising_fee.rbegin() + 6));
    // Six sends take the count from 1 to -5. At one token per second it is 0 after five seconds,
    // which is not enough, and 1 after six.
    rate.Advance(start + 5s);
    EXPECT_FALSE(backlog.MaySend());
    rate.Advance(start + 6s);
    EXPECT_TRUE(backlog.MaySend());

    // The size bucket limits a batch too: nearly 50,000 in debt, it lets one more transaction go,
    // the better of the two left.
    backlog.size.tokens = -49'999;
    EXPECT_EQ(backlog.DrainSendBucket(chain.Mempool()), std::vector{by_rising_fee[1]});
    EXPECT_EQ(backlog.pending, std::vector{by_rising_fee[0]});
}

} // namespace
