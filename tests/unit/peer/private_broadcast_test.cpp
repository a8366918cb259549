/*
 * Drives the PrivateBroadcast queue under a mocked clock: transactions are added, handed to
 * connections one at a time, acknowledged, retried and finally dropped. The choice for a
 * connection depends on earlier sends, their times and acknowledgements, so the steps within a
 * test build on each other.
 */
#include "peer/private_broadcast.h"

#include <gtest/gtest.h>

namespace {

using enum PrivateBroadcast::AddResult;

// The lock time alone makes the transactions differ.
CTransactionRef NumberedTx(uint32_t number)
{
    CMutableTransaction tx;
    tx.nLockTime = number;
    return MakeTransactionRef(tx);
}

class PrivateBroadcastQueue : public testing::Test
{
protected:
    PrivateBroadcastQueue() { SetMockTime(1'000'000s); }
    // Zero returns the clock to real time for the tests that follow.
    ~PrivateBroadcastQueue() override { SetMockTime(0s); }

    static void Wait(std::chrono::seconds time) { SetMockTime(GetMockedTime() + time); }
    CTransactionRef Pick(NodeId node) { return queue.PickTxForNode(node, {}); }

    PrivateBroadcast queue;
    const CTransactionRef tx{NumberedTx(0)};
};

TEST_F(PrivateBroadcastQueue, EachConnectionCarriesTheMostNeglectedTransaction)
{
    EXPECT_EQ(queue.Add(tx), Added);
    EXPECT_EQ(queue.Add(tx), AlreadyQueued);
    EXPECT_EQ(Pick(1), tx);
    const CTransactionRef other{NumberedTx(1)};
    queue.Add(other);
    Wait(1s);
    // Connection 1 already carried a transaction and gets no second one.
    EXPECT_EQ(Pick(1), nullptr);
    EXPECT_EQ(Pick(2), other) << "fewer sends";
    Wait(1s);
    EXPECT_EQ(Pick(3), tx) << "sent longer ago";
    Wait(1s);
    EXPECT_EQ(Pick(4), other);
    queue.MarkReceived(1);
    // Both have two sends and `other` went out more recently, so acknowledgements count before the
    // time of sending.
    EXPECT_EQ(Pick(5), other) << "fewer acknowledgements";

    EXPECT_EQ(queue.GetTxForNode(3), tx);
    // The result is the number of acknowledgements, not of sends, which were two.
    EXPECT_EQ(queue.Remove(tx), 1U);
    EXPECT_EQ(queue.Remove(tx), std::nullopt);
    EXPECT_FALSE(queue.HavePendingSends());
}

TEST_F(PrivateBroadcastQueue, AStaleTransactionIsRetriedUpToTheLimitAndThenStartsAfresh)
{
    queue.Add(tx);
    Wait(300s);
    EXPECT_TRUE(queue.GetStale().empty());
    Wait(1s);
    EXPECT_EQ(queue.GetStale(), std::vector{tx});
    // Refused while sends from the first round are still pending.
    EXPECT_FALSE(queue.TryReattempt(tx));

    Pick(0);
    queue.MarkReceived(0);
    Wait(60s);
    EXPECT_TRUE(queue.GetStale().empty());
    Wait(1s);
    EXPECT_EQ(queue.GetStale(), std::vector{tx});

    // The order of the conditions matters: another attempt is requested once no send is pending,
    // until the limit of 1000 ends the loop.
    for (NodeId node{1}; queue.HavePendingSends() || queue.TryReattempt(tx); ++node)
        Pick(node);
    EXPECT_EQ(queue.GetBroadcastInfo().at(0).peers.size(), 1000U);
    EXPECT_TRUE(queue.GetStale().empty());
    EXPECT_EQ(queue.Add(tx), Added);
    EXPECT_EQ(queue.GetBroadcastInfo().at(0).attempts_remaining, 1000U);
}

TEST_F(PrivateBroadcastQueue, ADoneTransactionKeepsItsPlaceUntilItsSendsAreOver)
{
    queue.Add(tx);
    EXPECT_TRUE(queue.MarkDone(tx));
    EXPECT_TRUE(queue.GetBroadcastInfo().empty());
    for (const NodeId node : {1, 2, 3})
        EXPECT_EQ(Pick(node), tx);
    // With the done transaction, these 9,999 fill the queue of 10,000.
    for (uint32_t number{1}; number < 10'000; ++number)
        ASSERT_EQ(queue.Add(NumberedTx(number)), Added);

    for (const NodeId node : {1, 2, 3}) {
        // Still full before each of the three connections ends; the place is freed by the last
        // one.
        EXPECT_EQ(queue.Add(NumberedTx(10'000)), QueueFull);
        queue.NodeFinished(node);
    }
    EXPECT_EQ(queue.Add(NumberedTx(10'000)), Added);
}

} // namespace
