/*
 * Tests TxDownloadManager, which decides which peer to ask for a transaction, and when, and what
 * to do with one that the mempool rejects. The tests play the peers and the mempool: they feed in
 * announcements, verdicts and blocks, and read back requests, orphans and packages. Times are
 * passed in as offsets from a fixed `now`, so nothing waits. The fixture ends each test by
 * disconnecting the peers and checking that nothing is left over.
 */
#include "peer/tx_download.h"

#include "unit/support/chain_fixture.h"

#include <gtest/gtest.h>

namespace {

using enum TxValidationResult;
using Ids = std::vector<GenTxid>;

class TxDownload : public testing::Test
{
protected:
    static constexpr NodeId PREFERRED{1};
    static constexpr NodeId ORDINARY{2};

    TxDownload()
    {
        downloads.PeerConnected(PREFERRED, {.m_is_preferred = true});
        downloads.PeerConnected(ORDINARY, {});
    }

    ~TxDownload() override
    {
        // Peer 3 is connected by one test alone; for the others its disconnection must do nothing.
        for (NodeId peer{1}; peer <= 3; ++peer)
            downloads.PeerDisconnected(peer);
        downloads.VerifyEmpty();
    }

    Txid RandomTxid() { return Txid::FromUint256(random.NextUInt256()); }
    // Spends output 0 of each parent and has a single output itself, so results can be chained
    // into parents and children.
    CTransactionRef Spending(const std::vector<Txid>& parents)
    {
        std::vector<COutPoint> inputs;
        for (const Txid& parent : parents)
            inputs.emplace_back(parent, 0);
        return MakeTransactionRef(SpendAnyone(inputs, {COIN}));
    }

    // Reports a verdict as the mempool would, without validating anything, so a test can pick any
    // reason for any transaction.
    node::RejectedTxTodo Reject(const CTransactionRef& tx, TxValidationResult reason, NodeId peer = PREFERRED)
    {
        TxValidationState state;
        state.Invalid(reason, "");
        return downloads.MempoolRejectedTx(tx, state, peer, /*first_time_failure=*/true);
    }

    ChainFixture chain;
    FastRandomContext random;
    // Uses the pool of `chain`, which must therefore be declared before it and be destroyed after
    // it.
    node::TxDownloadManager downloads{{chain.Mempool()}};
    const std::chrono::microseconds now{GetMockedTime()};
};

TEST_F(TxDownload, ASilentAnnouncerYieldsToTheNext)
{
    const Ids wanted{RandomTxid()};
    EXPECT_FALSE(downloads.ReceivedTxAnnouncement(ORDINARY, wanted[0], now));
    EXPECT_FALSE(downloads.ReceivedTxAnnouncement(PREFERRED, wanted[0], now));
    // The preferred peer is asked at once, although it announced second.
    EXPECT_EQ(downloads.GetRequestsToSend(PREFERRED, now), wanted);
    // The request to the first peer blocks the other until it expires after 60 seconds.
    EXPECT_EQ(downloads.GetRequestsToSend(ORDINARY, now + 59s), Ids{});
    EXPECT_EQ(downloads.GetRequestsToSend(ORDINARY, now + 60s), wanted);
}

TEST_F(TxDownload, DelaysAddUpAndAnnouncementsAreCapped)
{
    for (int i{0}; i < 100; ++i)
        downloads.ReceivedTxAnnouncement(ORDINARY, RandomTxid(), now);
    // A peer that isn't preferred is asked two seconds late.
    EXPECT_EQ(downloads.GetRequestsToSend(ORDINARY, now + 2s - 1us), Ids{});
    EXPECT_EQ(downloads.GetRequestsToSend(ORDINARY, now + 2s).size(), 100U);

    // The peer is now overloaded too, and its txids wait for a peer that relays witness hashes.
    downloads.PeerConnected(3, {.m_has_relay_permission = true, .m_uses_wtxid_relay = true});
    for (int i{0}; i < 5001; ++i) {
        downloads.ReceivedTxAnnouncement(ORDINARY, RandomTxid(), now);
        downloads.ReceivedTxAnnouncement(3, Wtxid::FromUint256(random.NextUInt256()), now);
    }
    EXPECT_EQ(downloads.GetRequestsToSend(3, now + 2s).size(), 5001U);
    // Three delays of two seconds add up: not preferred, overloaded by 100 requests in flight, and
    // announcing by txid while a peer relays by witness hash.
    EXPECT_EQ(downloads.GetRequestsToSend(ORDINARY, now + 6s - 1us), Ids{});
    // The cap of 5,000 announcements includes the 100 in flight, which leaves 4,900. Relay
    // permission exempts peer 3 from it.
    EXPECT_EQ(downloads.GetRequestsToSend(ORDINARY, now + 6s).size(), 4900U);
}

TEST_F(TxDownload, ARejectionShutsOutTheTxidOnlyIfNoWitnessCouldHelp)
{
    // A txid does not commit to the witness, so it is shut out only where another witness could
    // not change the verdict, as with nonstandard inputs.
    const struct {
        TxValidationResult reason;
        bool txid_known, wtxid_known, kept_as_extra;
    } cases[]{{TX_CONSENSUS, false, true, true},
              {TX_INPUTS_NOT_STANDARD, true, true, true},
              {TX_RECONSIDERABLE, false, true, true},
              {TX_WITNESS_STRIPPED, false, false, false}};
    for (const auto& expected : cases) {
        const CTransactionRef tx{Spending({RandomTxid()})};
        // Without a witness both hashes would be equal and the two columns could not differ.
        ASSERT_TRUE(tx->HasWitness());
        EXPECT_EQ(Reject(tx, expected.reason).m_add_to_extra_txns, expected.kept_as_extra);
        EXPECT_EQ(downloads.IsKnownTx(tx->GetHash(), true), expected.txid_known);
        EXPECT_EQ(downloads.IsKnownTx(tx->GetWitnessHash(), true), expected.wtxid_known);
        // A new tip clears the rejections, so the same transaction is validated again.
        downloads.OnActiveTipChange();
        EXPECT_TRUE(downloads.ReceivedTx(PREFERRED, tx).first);
    }
}

TEST_F(TxDownload, AnOrphansParentIsFetchedFromItsAnnouncersAndABlockWakesIt)
{
    const CTransactionRef parent{Spending({RandomTxid()})};
    const CTransactionRef child{Spending({parent->GetHash()})};
    downloads.ReceivedTxAnnouncement(ORDINARY, child->GetWitnessHash(), now);
    // The child becomes an orphan with two announcers: the peer that sent it and the one that
    // announced it.
    EXPECT_EQ(Reject(child, TX_MISSING_INPUTS).m_missing_parents, std::vector{parent->GetHash()});

    const Ids wanted{parent->GetHash()};
    EXPECT_EQ(downloads.GetRequestsToSend(PREFERRED, now), wanted);
    downloads.ReceivedNotFoundReply(PREFERRED, wanted);
    // The reply of not found ends the first request early, so just the usual two seconds apply,
    // not the 60 of a silent peer.
    EXPECT_EQ(downloads.GetRequestsToSend(ORDINARY, now + 2s), wanted);

    const auto block{std::make_shared<CBlock>()};
    block->vtx = {parent};
    downloads.OnBlockConnected(block);
    // Exactly one of the two announcers gets the child to retry; which one is left open.
    EXPECT_NE(downloads.HasOrphanWork(PREFERRED), downloads.HasOrphanWork(ORDINARY));
    EXPECT_TRUE(downloads.IsKnownTx(parent->GetHash(), false));
    // After a disconnected block its transactions may be needed again, so they no longer count as
    // known.
    downloads.OnBlockDisconnected();
    EXPECT_FALSE(downloads.IsKnownTx(parent->GetHash(), false));
}

TEST_F(TxDownload, ALowFeeParentIsPairedOnceWithAChildFromTheSamePeer)
{
    const CTransactionRef parent{Spending({RandomTxid()})};
    const CTransactionRef child{Spending({parent->GetHash()})};
    Reject(child, TX_MISSING_INPUTS);
    // No package here: the child came from the other peer.
    EXPECT_FALSE(Reject(parent, TX_RECONSIDERABLE, ORDINARY).m_package);

    const auto [validate, package]{downloads.ReceivedTx(PREFERRED, parent)};
    // The parent isn't validated alone again, as its low fee is already known; it returns paired
    // with the child.
    EXPECT_FALSE(validate);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->m_package_txs, (Package{parent, child}));
    // Once the pair is recorded as rejected, it is not offered again.
    downloads.RecordRejectedPackage(package->m_package_txs);
    EXPECT_FALSE(downloads.ReceivedTx(PREFERRED, parent).second);
}

TEST_F(TxDownload, AnOrphanMayHaveOneLowFeeParentButNotTwo)
{
    std::vector<Txid> parents;
    for (const size_t missing : {1, 0}) {
        CMutableTransaction parent{*Spending({RandomTxid()})};
        // Without a witness the txid equals the witness hash. The rejection is recorded under the
        // latter, while a child names its parent by txid, so this lets the lookup find it.
        parent.vin[0].scriptWitness = {};
        Reject(MakeTransactionRef(parent), TX_RECONSIDERABLE);
        parents.push_back(parent.GetHash());
        // The first child has one low-fee parent and is kept, with that parent to fetch. The
        // second spends both parents and is dropped, so the orphan counted below is still the
        // first.
        EXPECT_EQ(Reject(Spending(parents), TX_MISSING_INPUTS).m_missing_parents.size(), missing);
        EXPECT_EQ(downloads.ListOrphans().size(), 1U);
    }
}

} // namespace
