/*
 * Follows the pool after transactions have entered it: removal by blocks, expiry, eviction, relay,
 * reorganisations and the file that outlives a restart. Tests build small families of transactions
 * on the fixture's coins, disturb the pool and compare what is left in mining order. Time is
 * mocked, so age and decay depend only on the calls to Advance. DisconnectTip and Load wrap the
 * chain and file steps and take cs_main themselves.
 */
#include "mempool/persist.h"
#include "unit/mempool/pool_fixture.h"
#include "unit/support/log_capture.h"
#include "validation/signals.h"

#include <fstream>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pair;
using testing::Pointee;
using testing::UnorderedElementsAre;

constexpr CAmount VALUE{PoolFixture::COIN_VALUE};

void Advance(std::chrono::seconds time)
{
    // Steps add up, because each starts from the mocked time already set.
    SetMockTime(GetMockedTime() + time);
}

void DisconnectTip(PoolFixture& node)
{
    BlockValidationState state;
    // cs_main is held only while the chainstate is fetched. InvalidateBlock runs without it, and
    // it is taken again for the check.
    Chainstate& chainstate{WITH_LOCK(cs_main, return node.Chainman().ActiveChainstate())};
    ASSERT_TRUE(chainstate.InvalidateBlock(state, &node.Tip()));
    LOCK(cs_main);
    // The tip is now the parent of the block that went, so the pool is checked for the height of
    // that block.
    node.Mempool().check(chainstate.CoinsTip(), node.Tip().nHeight + 1);
}

bool Load(PoolFixture& node, const fs::path& path)
{
    return node::LoadMempool(node.Mempool(), path, WITH_LOCK(cs_main, return node.Chainman().ActiveChainstate()))
        .has_value();
}

TEST(MempoolUpkeep, BlockRemovesWhatItConfirmsAndWhatItConflictsWith)
{
    PoolFixture node;
    const CTransactionRef confirmed{node.Add(SpendAnyone(node.funding, 100))};
    const CTransactionRef survivor{node.Add(SpendAnyone(confirmed, 100))};
    const CTransactionRef loser{node.Add(SpendAnyone(node.funding, 100, 1))};
    node.Add(SpendAnyone(loser, 100));
    // The winner spends the same coin as the loser and never enters the pool, so only the block
    // makes it known.
    const CTransactionRef winner{SpendAnyone(node.funding, 0, 1)};
    for (const CTransactionRef& tx : {confirmed, loser, winner})
        node.Mempool().PrioritiseTransaction(tx->GetHash(), 5);

    node.Mine({confirmed, winner});
    EXPECT_THAT(node.Contents(), ElementsAre(survivor));
    // The fee deltas go for the confirmed transaction, for the one removed as a conflict and for
    // the winner, which had a delta without being in the pool.
    EXPECT_TRUE(node.Mempool().GetPrioritisedTransactions().empty());
}

/// The removals that listeners hear of, with their reasons.
struct RemovalLog final : CValidationInterface {
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t) override
    {
        removed.emplace_back(tx, reason);
    }

    std::vector<std::pair<CTransactionRef, MemPoolRemovalReason>> removed;
};

// Validation never passes on a block that spends a coin twice, but the removal must still follow the block's order:
// a stranger that comes first takes the pool's spender out as a conflict, with its child, and one that comes after
// finds the coin already confirmed.
TEST(MempoolUpkeep, ABlockThatSpendsACoinTwiceIsTakenInItsOwnOrder)
{
    for (const bool stranger_first : {true, false}) {
        SCOPED_TRACE(stranger_first);
        PoolFixture node;
        const CTransactionRef held{node.Add(SpendAnyone(node.funding, 100, 1))};
        const CTransactionRef child{node.Add(SpendAnyone(held, 100))};
        const CTransactionRef stranger{SpendAnyone(node.funding, 0, 1)};
        RemovalLog log;
        node.Signals().RegisterValidationInterface(&log);

        std::vector<RemovedMempoolTransactionInfo> confirmed;
        {
            LOCK(node.Mempool().cs);
            // removeForBlock is called directly and returns what the block confirmed out of the
            // pool. The lock ends with this scope, before the wait for the listeners.
            confirmed =
                node.Mempool().removeForBlock(stranger_first ? Package{stranger, held} : Package{held, stranger});
        }
        // Notifications arrive through a queue. Without this wait the log could be read too early,
        // and it must be unregistered before it goes out of scope.
        node.Signals().SyncWithValidationInterfaceQueue();
        node.Signals().UnregisterValidationInterface(&log);

        if (stranger_first) {
            EXPECT_THAT(confirmed, IsEmpty());
            EXPECT_THAT(node.Contents(), IsEmpty());
            EXPECT_THAT(log.removed, UnorderedElementsAre(Pair(held, MemPoolRemovalReason::CONFLICT),
                                                          Pair(child, MemPoolRemovalReason::CONFLICT)));
        } else {
            ASSERT_EQ(confirmed.size(), 1u);
            EXPECT_EQ(confirmed[0].tx, held);
            EXPECT_THAT(node.Contents(), ElementsAre(child));
            // A transaction that leaves because the block confirms it is not announced as a
            // removal, so the log stays empty.
            EXPECT_THAT(log.removed, IsEmpty());
        }
        EXPECT_FALSE(node.Mempool().isSpent(node.Confirmed(1)));
        // The coin of the held transaction counts as spent only while the child is still in the
        // pool, which is the case when the stranger comes second.
        EXPECT_EQ(node.Mempool().isSpent(COutPoint{held->GetHash(), 0}), !stranger_first);
    }
}

// Entries that the block's removal has found up front must not be used once something else may have taken them: a
// stranger's conflict that takes a later transaction of the block with its parent, or a transaction that comes twice.
TEST(MempoolUpkeep, ABlockWhoseTransactionsGoEarlyIsStillTakenOnce)
{
    {
        PoolFixture node;
        const CTransactionRef parent{node.Add(SpendAnyone(node.funding, 100, 1))};
        const CTransactionRef child{node.Add(SpendAnyone(parent, 100))};
        const CTransactionRef stranger{SpendAnyone(node.funding, 0, 1)};
        LOCK(node.Mempool().cs);
        // The stranger conflicts with the parent, and the child goes with it. When the block's own
        // child has its turn it is no longer there, so nothing counts as confirmed.
        EXPECT_THAT(node.Mempool().removeForBlock(Package{stranger, child}), IsEmpty());
        EXPECT_EQ(node.Mempool().size(), 0u);
    }
    {
        PoolFixture node;
        const CTransactionRef held{node.Add(SpendAnyone(node.funding, 100))};
        const CTransactionRef other{node.Add(SpendAnyone(node.funding, 100, 1))};
        LOCK(node.Mempool().cs);
        // The second mention finds nothing left to remove. The other transaction spends a
        // different coin and must not be hit by mistake.
        const std::vector<RemovedMempoolTransactionInfo> confirmed{node.Mempool().removeForBlock(Package{held, held})};
        ASSERT_EQ(confirmed.size(), 1u);
        EXPECT_EQ(confirmed[0].tx, held);
        EXPECT_EQ(node.Mempool().size(), 1u);
        EXPECT_TRUE(node.Mempool().exists(other->GetHash()));
    }
}

TEST(MempoolUpkeep, ExpiryTakesYoungChildrenAlong)
{
    PoolFixture node{{.expiry_seconds = 100}};
    const CTransactionRef old{node.Add(SpendAnyone(node.funding, 100))};
    Advance(100s);
    // The old transaction is exactly 100 seconds old here and still counts as a parent, so the
    // limit has to be exceeded.
    node.Add(SpendAnyone(old, 100));
    Advance(1s);
    // Adding a transaction is what triggers the expiry. The old one is now 101 seconds old and
    // takes its child along, though that is only one second old.
    const CTransactionRef young{node.Add(SpendAnyone(node.funding, 100, 1))};
    EXPECT_THAT(node.Contents(), ElementsAre(young));
}

TEST(MempoolUpkeep, EvictionTakesTheWorstChunkAndRaisesAMinimumThatDecays)
{
    PoolFixture node;
    CTxMemPool& pool{node.Mempool()};
    const CTransactionRef best{node.Add(SpendAnyone(node.funding, 5000))};
    node.Add(SpendAnyone(node.Add(SpendAnyone(node.funding, 10, 1)), 1900));
    // One byte less than the present usage forces a single eviction. The parent paying 10 and the
    // child paying 1900 form one chunk and leave together.
    WITH_LOCK(pool.cs, pool.TrimToSize(pool.DynamicMemoryUsage() - 1));
    EXPECT_THAT(node.Contents(), ElementsAre(best));

    // The chunk paid 1910 for 191 virtual bytes, and the incremental rate comes on top.
    Advance(1h);
    // 1910 for 191 bytes is 10000 for each 1000, plus 100. The hour has changed nothing, because
    // the minimum starts to fall only after a block. At this rate 96 bytes need 969.6, so an offer
    // of 969 just misses.
    EXPECT_EQ(pool.GetMinFee(), CFeeRate{10'100});
    EXPECT_EQ(node.Offer(SpendAnyone(node.funding, 969, 1)), "mempool min fee not met");

    node.Mine();
    const size_t usage{pool.DynamicMemoryUsage()};
    Advance(12h);
    // The minimum halves in 12 hours while the pool uses at least half of the limit, and here it
    // uses exactly half.
    EXPECT_EQ(pool.GetMinFee(2 * usage), CFeeRate{5050});
    Advance(6h);
    // At a third of the limit the minimum halves in 6 hours.
    EXPECT_EQ(pool.GetMinFee(3 * usage), CFeeRate{2525});
    Advance(15h);
    // Far below a quarter of the limit it halves every 3 hours. Five halvings turn 2525 into about
    // 79, which is raised to the incremental rate of 100.
    EXPECT_EQ(pool.GetMinFee(), CFeeRate{100});
    Advance(3h);
    // One more halving gives about 39, less than half the incremental rate, and the minimum drops
    // to zero.
    EXPECT_EQ(pool.GetMinFee(), CFeeRate{0});
}

TEST(MempoolUpkeep, FullPoolReportsWhatItCannotKeep)
{
    // With no room at all, even a transaction that pays well is trimmed again at once.
    PoolFixture node{{.size_limit_bytes = 0}};
    EXPECT_EQ(node.Offer(SpendAnyone(node.funding, 100)), "mempool full");
    const CTransactionRef parent{SpendAnyone(node.funding, 0)};
    EXPECT_EQ(node.OfferPackage({parent, SpendAnyone(parent, 5000)}), "transaction failed");
    // The verdict on the package says only that a transaction failed, so the reason has to be read
    // from the member.
    EXPECT_EQ(node.Member(parent).m_state.GetRejectReason(), "mempool full");
}

TEST(MempoolUpkeep, RelayTakesTheBestAndLeavesTheRest)
{
    PoolFixture node;
    // The list starts with a confirmed transaction that the pool does not hold, and then names
    // each of the four pool transactions twice.
    std::vector<Wtxid> wtxids{node.funding->GetWitnessHash()};
    for (uint32_t n{0}; n < 4; ++n)
        wtxids.insert(wtxids.end(), 2, node.Add(SpendAnyone(node.funding, 100 + n, n))->GetWitnessHash());
    // Copied beforehand because GatherForRelay changes the list. Indexes 1 and 3 are the
    // transactions that pay 100 and 101.
    const std::vector<Wtxid> worst{wtxids[1], wtxids[3]};

    LOCK(node.Mempool().cs);
    const auto best{node.Mempool().GatherForRelay(wtxids, 2)};
    ASSERT_EQ(best.size(), 2U);
    EXPECT_EQ(best[0]->GetFee(), 103);
    EXPECT_EQ(best[1]->GetFee(), 102);
    // What was not taken stays in the list once each. The unknown hash and the repeats are gone.
    EXPECT_THAT(wtxids, testing::UnorderedElementsAreArray(worst));
}

TEST(MempoolReorg, TransactionsReturnAndLocksAreCheckedAgain)
{
    PoolFixture node;
    const CTransactionRef free{MakeTransactionRef(SpendAnyone({node.Confirmed(0)}, {VALUE / 2, VALUE / 2}))};
    node.Mine({free});
    CMutableTransaction waits_a_block{*SpendAnyone(free, 100)};
    // A relative lock of one block is met while the spent transaction is in the tip. It is not met
    // once that transaction is back in the pool, so this one leaves with its child.
    waits_a_block.vin[0].nSequence = 1;
    node.Add(SpendAnyone(node.Add(waits_a_block), 100));
    CMutableTransaction waits_for_nothing{*SpendAnyone(free, 100, 1)};
    waits_for_nothing.vin[0].nSequence = 0;
    const CTransactionRef survivor{node.Add(waits_for_nothing)};

    DisconnectTip(node);
    // The returned transaction has been read back from its block and is another object, so it is
    // compared by value. The survivor never left the pool.
    EXPECT_THAT(node.Contents(), ElementsAre(Pointee(*free), survivor));
    EXPECT_TRUE(node.Mempool().HasDescendants(free->GetHash()));

    // The funding returns too, and then its coinbase is no longer mature.
    DisconnectTip(node);
    EXPECT_TRUE(node.Mempool().HasDescendants(node.funding->GetHash()));
    DisconnectTip(node);
    EXPECT_THAT(node.Contents(), ElementsAre());
}

TEST(MempoolReorg, ClustersThatJoinAreTrimmedToTheLimit)
{
    PoolFixture node;
    // The funding is confirmed, so these are 70 separate clusters. They become one of 71 when it
    // returns to the pool.
    for (uint32_t n{0}; n < 70; ++n)
        node.Add(SpendAnyone(node.funding, 100 + n, n));
    DisconnectTip(node);
    const auto entries{node.Mempool().infoAll()};
    ASSERT_EQ(entries.size(), 64U);
    // Seven have to go to get from 71 to 64, and those are the cheapest, which pay 100 to 106. The
    // funding and the fees 107 to 169 stay.
    EXPECT_EQ(entries.back().fee, 107);
}

TEST(MempoolFile, BothVersionsKeepTimesDeltasAndTheUnbroadcastSet)
{
    for (const bool version_1 : {true, false}) {
        PoolFixture node{{.write_v1_file = version_1}};
        const fs::path path{node.DataDir() / "mempool.dat"};
        const CTransactionRef parent{SpendAnyone(node.funding, 0)};
        // The parent pays no fee of its own and gets in only through this delta. The next delta
        // belongs to a transaction that the pool does not hold, and the file must keep it too.
        node.Mempool().PrioritiseTransaction(parent->GetHash(), 70);
        node.Mempool().PrioritiseTransaction(Txid{}, -3);
        const std::chrono::seconds entered{GetMockedTime()};
        const CTransactionRef child{node.Add(SpendAnyone(node.Add(parent), 100))};
        node.Mempool().AddUnbroadcastTx(child->GetHash());
        ASSERT_TRUE(node::DumpMempool(node.Mempool(), path));
        // The file begins with its version number.
        EXPECT_EQ(std::ifstream{path}.get(), version_1 ? 1 : 2);

        Advance(1h);
        node.Restart();
        ASSERT_TRUE(Load(node, path));
        ASSERT_THAT(node.Contents(), ElementsAre(Pointee(*parent), Pointee(*child)));
        // An hour has passed since the dump, so this time can only come from the file.
        EXPECT_EQ(node.Mempool().infoAll()[0].time, entered);
        EXPECT_EQ(node.Mempool().infoAll()[0].fee_delta, 70);
        EXPECT_EQ(node.Mempool().GetPrioritisedTransactions().at(0).delta, -3);
        EXPECT_THAT(node.Mempool().GetUnbroadcastSet(), ElementsAre(child->GetHash()));

        const LogCapture log;
        // The cut reaches back into the child's record. Loading fails as a whole, but the parent
        // was read before that and stays in the pool.
        fs::resize_file(path, fs::file_size(path) - 100);
        node.Restart();
        EXPECT_FALSE(Load(node, path));
        EXPECT_THAT(log.Text(), HasSubstr("Failed to deserialize mempool data on file"));
        EXPECT_THAT(node.Contents(), ElementsAre(Pointee(*parent)));
    }
}

} // namespace
