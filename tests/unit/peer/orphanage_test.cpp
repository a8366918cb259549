/*
 * Exercises TxOrphanage, which stores transactions with unknown parents together with the peers
 * that announced them. The tests add orphans on behalf of numbered peers, then watch what
 * eviction, blocks and retries leave behind. Limits are passed as a latency score and a usage per
 * peer, so small values force evictions after a few additions. CheckConsistency is called after
 * changes to compare the internal bookkeeping with itself.
 */
#include "peer/orphanage.h"

#include "consensus/weight.h"
#include "primitives/block.h"
#include "unit/support/chain_fixture.h"
#include "util/random.h"

#include <gtest/gtest.h>

namespace {

using node::TxOrphanage;

// Random parent ids keep the orphans distinct and free of conflicts with each other. The number of
// inputs sets the weight and latency score, and the two outputs let a test build two children that
// do not conflict.
CTransactionRef RandomOrphan(size_t input_count = 1)
{
    FastRandomContext random;
    std::vector<COutPoint> inputs;
    while (inputs.size() < input_count)
        inputs.emplace_back(Txid::FromUint256(random.NextUInt256()), 0);
    return MakeTransactionRef(SpendAnyone(inputs, {COIN, COIN}));
}

TEST(Orphanage, AnOrphanIsCountedOnceAndLastsAsLongAsAnAnnouncer)
{
    TxOrphanage orphanage;
    const CTransactionRef tx{RandomOrphan(25)};
    // An announcer can't be added before the transaction itself is stored.
    EXPECT_FALSE(orphanage.AddAnnouncer(tx->GetWitnessHash(), 3));
    EXPECT_TRUE(orphanage.AddTx(tx, 7));
    // False means that the transaction was not new, yet peer 3 is still recorded as an announcer,
    // as the set below shows.
    EXPECT_FALSE(orphanage.AddTx(tx, 3));
    EXPECT_FALSE(orphanage.AddAnnouncer(tx->GetWitnessHash(), 3));
    EXPECT_FALSE(orphanage.AddTx(RandomOrphan(2500), 3)) << "too heavy";

    EXPECT_EQ(orphanage.ListOrphans().at(0).m_announcers, (std::set<NodeId>{3, 7}));
    EXPECT_EQ(orphanage.TotalOrphanUsage(), GetTransactionWeight(*tx));
    EXPECT_EQ(orphanage.LatencyScoreOfPeer(3), 3U);
    // Both peers announce an orphan that scores 3 by itself, but the total is 4, not 6: the second
    // announcement adds just one. Usage likewise counts the weight once.
    EXPECT_EQ(orphanage.CurrentLatencyScore(), 4U);

    orphanage.EraseForPeer(7);
    EXPECT_EQ(orphanage.LookupTx(tx->GetWitnessHash()), tx);
    orphanage.EraseForPeer(3);
    EXPECT_EQ(orphanage.CountUniqueOrphans(), 0U);
    orphanage.CheckConsistency();
}

TEST(Orphanage, AFloodEvictsOnlyTheFloodersOldest)
{
    const int64_t weight{GetTransactionWeight(*RandomOrphan())};
    // Two rounds, each with one limit tight and the other ample: first a latency score of 10, then
    // a weight of five orphans per peer, which makes ten for two peers.
    for (const auto& [latency, usage] : {std::pair<uint32_t, int64_t>{10, 404'000}, {3000, 5 * weight}}) {
        TxOrphanage orphanage{latency, usage};
        const CTransactionRef honest{RandomOrphan()};
        orphanage.AddTx(honest, 1);
        std::vector<CTransactionRef> flood;
        for (int i{0}; i < 30; ++i)
            orphanage.AddTx(flood.emplace_back(RandomOrphan()), 2);

        orphanage.CheckConsistency();
        EXPECT_TRUE(orphanage.ContainsTx(honest->GetWitnessHash()));
        // Either limit holds ten of these orphans. One place is the honest peer's, so the flooder
        // keeps its last nine, numbers 21 to 29.
        for (int i{0}; i < 30; ++i)
            EXPECT_EQ(orphanage.ContainsTx(flood[i]->GetWitnessHash()), i >= 21) << i;
    }
}

TEST(Orphanage, OfTwoPeersThatExceedTheirShareAlikeTheHigherIdLosesFirst)
{
    const int64_t weight{GetTransactionWeight(*RandomOrphan())};
    // The names give the order of adding, not of the ids: in the second pair `low` is 9. Swapping
    // them shows that the id decides, not who came first.
    for (const auto& [low, high] : {std::pair<NodeId, NodeId>{1, 2}, {9, 5}}) {
        // Three peers have room for five orphans, two peers for three and a bit.
        TxOrphanage orphanage{3000, weight * 17 / 10};
        const CTransactionRef leaving{RandomOrphan()};
        orphanage.AddTx(leaving, 3);
        std::vector<CTransactionRef> low_orphans, high_orphans;
        for (int i{0}; i < 2; ++i) {
            orphanage.AddTx(low_orphans.emplace_back(RandomOrphan()), low);
            orphanage.AddTx(high_orphans.emplace_back(RandomOrphan()), high);
        }
        ASSERT_EQ(orphanage.AnnouncementCount(), 5U);

        // Peer 3 has no orphan left and so brings no room any more. The limit falls from 5.1 to
        // 3.4 orphans while four remain, so one must go.
        orphanage.RemoveTx(leaving->GetWitnessHash());
        orphanage.CheckConsistency();
        const NodeId loser{std::max(low, high)};
        const auto& lost{loser == low ? low_orphans : high_orphans};
        const auto& kept{loser == low ? high_orphans : low_orphans};
        // Within the losing peer, the oldest orphan is the one evicted.
        EXPECT_FALSE(orphanage.ContainsTx(lost[0]->GetWitnessHash()));
        EXPECT_TRUE(orphanage.ContainsTx(lost[1]->GetWitnessHash()));
        EXPECT_EQ(orphanage.AnnouncementCountOfPeer(std::min(low, high)), 2U);
        EXPECT_TRUE(orphanage.ContainsTx(kept[0]->GetWitnessHash()));
    }
}

TEST(Orphanage, MorePeersThanTheLimitEvictsTheNewestPeer)
{
    TxOrphanage orphanage{3, 404'000};
    // Four orphans of score 1 exceed the limit of 3. Peer 9 announced first and still loses its
    // orphan, since the highest id counts as the newest peer.
    for (const NodeId peer : {9, 1, 2, 3})
        orphanage.AddTx(RandomOrphan(), peer);
    EXPECT_EQ(orphanage.AnnouncementCount(), 3U);
    EXPECT_EQ(orphanage.AnnouncementCountOfPeer(9), 0U);
}

TEST(Orphanage, AChildIsRetriedOnceByOneAnnouncer)
{
    TxOrphanage orphanage;
    FastRandomContext random;
    const CTransactionRef parent{RandomOrphan()};
    const CTransactionRef older{SpendAnyone(parent, 1, 1)};
    // The children spend different outputs of the parent, so they don't conflict and a block can
    // later remove one without the other.
    const CTransactionRef newer{SpendAnyone(parent, 1, 0)};
    orphanage.AddTx(older, 1);
    orphanage.AddTx(newer, 1);
    orphanage.AddTx(RandomOrphan(), 1);
    EXPECT_EQ(orphanage.ChildrenFromPeer(parent, 1), (std::vector{newer, older}));

    EXPECT_EQ(orphanage.AddChildrenToWorkSet(*parent, random).size(), 2U);
    // A second announcer does not earn a second retry: the child already waits in the work set of
    // peer 1.
    orphanage.AddTx(older, 2);
    EXPECT_TRUE(orphanage.AddChildrenToWorkSet(*parent, random).empty());
    EXPECT_FALSE(orphanage.HasTxToReconsider(2));
    EXPECT_EQ(orphanage.TakeTxToReconsider(1), older);
    EXPECT_EQ(orphanage.TakeTxToReconsider(1), newer);
    EXPECT_EQ(orphanage.TakeTxToReconsider(1), nullptr);
    // Taking an orphan for a retry leaves it stored; the third one is the unrelated orphan.
    EXPECT_EQ(orphanage.CountUniqueOrphans(), 3U);

    CBlock block;
    // Another fee makes this a different transaction that spends the same output as `older`.
    block.vtx = {SpendAnyone(parent, /*fee=*/2, 1)};
    orphanage.EraseForBlock(block);
    EXPECT_FALSE(orphanage.ContainsTx(older->GetWitnessHash())) << "conflicts with the block";
    EXPECT_TRUE(orphanage.ContainsTx(newer->GetWitnessHash()));
}

TEST(Orphanage, StaysConsistentUnderRandomUse)
{
    // A fixed seed makes a failing sequence repeatable.
    FastRandomContext random{/*deterministic=*/true};
    std::vector<CTransactionRef> txs;
    for (size_t inputs{1}; inputs < 30; inputs += 3) {
        // The parent is held by value because the additions below may reallocate the vector, which
        // would leave a reference dangling.
        const CTransactionRef parent{txs.emplace_back(RandomOrphan(inputs))};
        const COutPoint output{parent->GetHash(), 0};
        txs.push_back(SpendAnyone(parent, 1));
        txs.push_back(MakeTransactionRef(SpendAnyone({output, output}, {1})));
    }

    // Small enough that evictions happen all the time.
    TxOrphanage orphanage{20, 3000};
    for (int step{0}; step < 5000; ++step) {
        const CTransactionRef& tx{txs[random.UniformBelow(txs.size())]};
        // Four peers at first share many announcements of the same orphans; later up to thirty
        // compete for a latency limit of 20.
        const NodeId peer{random.UniformBelow(step < 2500 ? 4 : 30)};
        // Eight of twelve draws add an orphan, so the orphanage stays filled despite the removals.
        switch (random.UniformBelow(12)) {
        case 0: orphanage.RemoveTx(tx->GetWitnessHash()); break;
        case 1: orphanage.EraseForPeer(peer); break;
        case 2: orphanage.TakeTxToReconsider(peer); break;
        case 3: orphanage.AddChildrenToWorkSet(*tx, random); break;
        default: orphanage.AddTx(tx, peer);
        }
        orphanage.CheckConsistency();
    }
}

} // namespace
