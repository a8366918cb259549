#include "mempool/change_set.h"
#include "mempool/mempool.h"
#include "util/scheduler.h"
#include "validation/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

/// The removals that listeners hear of.
struct Removals final : CValidationInterface {
    struct Event {
        Txid txid;
        MemPoolRemovalReason reason;
        uint64_t sequence;
    };
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                       uint64_t sequence) override
    {
        events.push_back({tx->GetHash(), reason, sequence});
    }
    std::vector<Event> events;
};

/// A pool that is filled without acceptance, so that it can hold any graph, with signals to hear its removals.
class BlockRemoval : public testing::Test
{
protected:
    BlockRemoval()
    {
        m_scheduler.m_service_thread = std::thread{&CScheduler::ServiceQueue, &m_scheduler};
        m_signals.RegisterValidationInterface(&m_removals);
    }
    ~BlockRemoval() override
    {
        m_signals.UnregisterValidationInterface(&m_removals);
        m_scheduler.RequestStop();
        m_signals.FlushBackgroundCallbacks();
    }

    std::unique_ptr<CTxMemPool> MakePool()
    {
        bilingual_str error;
        auto pool{std::make_unique<CTxMemPool>(CTxMemPool::Options{.signals = &m_signals}, error)};
        EXPECT_TRUE(error.empty());
        return pool;
    }

    static void Add(CTxMemPool& pool, const CTransactionRef& tx, CAmount fee)
    {
        LOCK(pool.cs);
        CTxMemPool::ChangeSet changes{pool};
        changes.StageNewEntry(tx, fee, /*time=*/0, /*entry_height=*/7, /*entry_sequence=*/0,
                              /*spends_coinbase=*/false, /*sigop_cost=*/0, LockPoints{});
        ASSERT_TRUE(changes.FitsClusterLimits());
        changes.CommitToPool();
    }

    /// What one removal heard, with the sequence numbers that it took.
    struct Outcome {
        std::vector<RemovedMempoolTransactionInfo> confirmed;
        std::vector<Removals::Event> events;
        uint64_t first_sequence;
        uint64_t end_sequence;
    };
    Outcome RemoveForBlock(CTxMemPool& pool, const std::vector<CTransactionRef>& block)
    {
        Outcome outcome;
        {
            LOCK(pool.cs);
            outcome.first_sequence = pool.SequenceNumber();
            outcome.confirmed = pool.removeForBlock(block);
            outcome.end_sequence = pool.SequenceNumber();
        }
        m_signals.SyncWithValidationInterfaceQueue();
        outcome.events = std::exchange(m_removals.events, {});
        return outcome;
    }

    CScheduler m_scheduler;
    ValidationSignals m_signals{std::make_unique<SerialTaskRunner>(m_scheduler)};
    Removals m_removals;
};

CTransactionRef MakeTx(const std::vector<COutPoint>& spent, uint32_t tag, bool witness = false)
{
    CMutableTransaction tx;
    for (const COutPoint& outpoint : spent)
        tx.vin.emplace_back(outpoint);
    if (witness && !tx.vin.empty()) tx.vin[0].scriptWitness.stack = {{0x01}};
    tx.vout.assign(2, CTxOut{1000, CScript{}});
    tx.nLockTime = tag;
    return MakeTransactionRef(std::move(tx));
}

/// The removal of a block done step by step over plain containers: each transaction in block order leaves as
/// confirmed if the pool holds it, then takes every other spender of its coins with that spender's descendants, and
/// loses its delta. A transaction that leaves alone does not part its ancestors from its descendants.
struct Model {
    std::map<Txid, CTransactionRef> pool;
    std::map<COutPoint, Txid> spenders;
    std::map<Txid, CAmount> deltas;
    /// Every spend that the pool ever held.
    std::map<COutPoint, Txid> links;

    /// Each step removes a group at once: one confirmed transaction, or a conflict with its descendants.
    struct Step {
        std::set<Txid> txids;
        MemPoolRemovalReason reason;
    };

    void Add(const CTransactionRef& tx)
    {
        pool.emplace(tx->GetHash(), tx);
        for (const CTxIn& input : tx->vin) {
            spenders.emplace(input.prevout, tx->GetHash());
            links.emplace(input.prevout, tx->GetHash());
        }
    }
    void Remove(const Txid& txid)
    {
        for (const CTxIn& input : pool.at(txid)->vin)
            spenders.erase(input.prevout);
        pool.erase(txid);
    }
    std::set<Txid> Descendants(const Txid& txid) const
    {
        std::set<Txid> found{txid};
        std::vector<Txid> todo{txid};
        while (!todo.empty()) {
            const Txid parent{todo.back()};
            todo.pop_back();
            for (auto link{links.lower_bound(COutPoint{parent, 0})}; link != links.end() && link->first.hash == parent;
                 ++link) {
                if (found.insert(link->second).second) todo.push_back(link->second);
            }
        }
        std::erase_if(found, [&](const Txid& txid) { return !pool.contains(txid); });
        return found;
    }

    std::vector<Step> RemoveForBlock(const std::vector<CTransactionRef>& block, std::vector<Txid>& confirmed)
    {
        std::vector<Step> steps;
        for (const CTransactionRef& tx : block) {
            if (pool.contains(tx->GetHash())) {
                confirmed.push_back(tx->GetHash());
                Remove(tx->GetHash());
                steps.push_back({{tx->GetHash()}, MemPoolRemovalReason::BLOCK});
            }
            for (const CTxIn& input : tx->vin) {
                const auto spender{spenders.find(input.prevout)};
                if (spender == spenders.end() || spender->second == tx->GetHash()) continue;
                const std::set<Txid> lost{Descendants(spender->second)};
                deltas.erase(spender->second);
                for (const Txid& txid : lost)
                    Remove(txid);
                steps.push_back({lost, MemPoolRemovalReason::CONFLICT});
            }
            deltas.erase(tx->GetHash());
        }
        return steps;
    }
};

// Blocks of every shape, valid or not, leave the pool as the step-by-step removal does, and report the same.
TEST_F(BlockRemoval, AnyListOfTransactionsIsTakenAsInBlockOrder)
{
    std::mt19937 random{1};
    const auto below{[&](uint32_t n) { return std::uniform_int_distribution<uint32_t>{0, n - 1}(random); }};
    uint32_t tag{0};
    for (int round{0}; round < 400; ++round) {
        SCOPED_TRACE(round);
        // The expiry that ended the round before is heard of too.
        m_signals.SyncWithValidationInterfaceQueue();
        m_removals.events.clear();
        const std::unique_ptr<CTxMemPool> pool{MakePool()};
        Model model;

        // Coins of the chain, and pool transactions that spend them or each other, each coin once.
        std::vector<COutPoint> coins;
        for (uint32_t n{0}; n < 6; ++n)
            coins.emplace_back(MakeTx({}, ++tag)->GetHash(), below(2));
        std::vector<COutPoint> unspent{coins};
        std::vector<CTransactionRef> held;
        const uint32_t pool_size{below(12)};
        for (uint32_t n{0}; n < pool_size; ++n) {
            std::vector<COutPoint> spent;
            const uint32_t inputs{below(10) == 0 ? 0 : 1 + below(2)};
            for (uint32_t i{0}; i < inputs && !unspent.empty(); ++i) {
                const size_t pick{below(unspent.size())};
                spent.push_back(unspent[pick]);
                unspent.erase(unspent.begin() + pick);
            }
            const CTransactionRef tx{MakeTx(spent, ++tag)};
            Add(*pool, tx, 100 + below(1000));
            model.Add(tx);
            held.push_back(tx);
            unspent.emplace_back(tx->GetHash(), 0);
            unspent.emplace_back(tx->GetHash(), 1);
        }
        std::vector<COutPoint> every_outpoint{unspent};
        for (const CTransactionRef& tx : held) {
            for (const CTxIn& input : tx->vin)
                every_outpoint.push_back(input.prevout);
        }

        // A list of pool transactions, copies with another witness, strangers that may spend what the pool spends,
        // coinbases and repeats, in any order.
        std::vector<CTransactionRef> block;
        const uint32_t block_size{below(9)};
        for (uint32_t n{0}; n < block_size; ++n) {
            const uint32_t kind{below(6)};
            if (kind <= 1 && !held.empty()) {
                const CTransactionRef& tx{held[below(held.size())]};
                std::vector<COutPoint> spent;
                for (const CTxIn& input : tx->vin)
                    spent.push_back(input.prevout);
                block.push_back(kind == 0 ? tx : MakeTx(spent, tx->nLockTime, /*witness=*/true));
            } else if (kind == 2 && !block.empty()) {
                block.push_back(block[below(block.size())]);
            } else if (kind == 3) {
                block.push_back(MakeTx({COutPoint{}}, ++tag));
            } else {
                std::vector<COutPoint> spent;
                const uint32_t inputs{below(3)};
                for (uint32_t i{0}; i < inputs; ++i)
                    spent.push_back(every_outpoint[below(every_outpoint.size())]);
                block.push_back(MakeTx(spent, ++tag));
            }
        }

        // Deltas for some of them, and for a transaction that is nowhere.
        for (const CTransactionRef& tx : held) {
            if (below(3) == 0) pool->PrioritiseTransaction(tx->GetHash(), 1 + below(50));
        }
        for (const CTransactionRef& tx : block) {
            if (below(3) == 0) pool->PrioritiseTransaction(tx->GetHash(), 1 + below(50));
        }
        pool->PrioritiseTransaction(MakeTx({}, ++tag)->GetHash(), 5);
        for (const PrioritisationInfo& info : pool->GetPrioritisedTransactions())
            model.deltas.emplace(info.txid, info.delta);

        std::map<Txid, RemovedMempoolTransactionInfo> details;
        {
            LOCK(pool->cs);
            for (const CTransactionRef& tx : held) {
                const CTxMemPoolEntry& entry{*pool->GetEntry(tx->GetHash())};
                details[tx->GetHash()] = {entry.GetSharedTx(), entry.GetFee(), entry.GetTxSize(), entry.GetHeight()};
            }
        }
        const uint32_t updated_before{pool->GetTransactionsUpdated()};

        const Outcome outcome{RemoveForBlock(*pool, block)};
        std::vector<Txid> expected_confirmed;
        const std::vector<Model::Step> steps{model.RemoveForBlock(block, expected_confirmed)};

        // The records, in block order, as the pool held them.
        ASSERT_EQ(outcome.confirmed.size(), expected_confirmed.size());
        for (size_t n{0}; n < expected_confirmed.size(); ++n) {
            const RemovedMempoolTransactionInfo& want{details.at(expected_confirmed[n])};
            EXPECT_EQ(outcome.confirmed[n].tx, want.tx);
            EXPECT_EQ(outcome.confirmed[n].fee, want.fee);
            EXPECT_EQ(outcome.confirmed[n].virtual_size, want.virtual_size);
            EXPECT_EQ(outcome.confirmed[n].entry_height, want.entry_height);
        }

        // Every removal took the next sequence number: the conflicts are heard, and the confirmed fill the gaps.
        std::vector<std::pair<Txid, MemPoolRemovalReason>> timeline;
        auto event{outcome.events.begin()};
        auto confirmed{outcome.confirmed.begin()};
        for (uint64_t sequence{outcome.first_sequence}; sequence < outcome.end_sequence; ++sequence) {
            if (event != outcome.events.end() && event->sequence == sequence) {
                timeline.emplace_back(event->txid, event->reason);
                ++event;
            } else {
                ASSERT_NE(confirmed, outcome.confirmed.end());
                timeline.emplace_back(confirmed->tx->GetHash(), MemPoolRemovalReason::BLOCK);
                ++confirmed;
            }
        }
        EXPECT_EQ(event, outcome.events.end());
        EXPECT_EQ(confirmed, outcome.confirmed.end());
        size_t position{0};
        for (const Model::Step& step : steps) {
            ASSERT_LE(position + step.txids.size(), timeline.size());
            std::set<Txid> txids;
            for (size_t n{0}; n < step.txids.size(); ++n, ++position) {
                txids.insert(timeline[position].first);
                EXPECT_EQ(timeline[position].second, step.reason);
            }
            EXPECT_EQ(txids, step.txids);
        }
        EXPECT_EQ(position, timeline.size());
        EXPECT_EQ(pool->GetTransactionsUpdated() - updated_before, timeline.size());

        // What is left: entries, the spent coins, deltas, totals and the unordered list.
        LOCK(pool->cs);
        std::set<Txid> left;
        uint64_t size{0};
        CAmount fee{0};
        for (const auto& [wtxid, entry] : pool->GetUnorderedEntries()) {
            EXPECT_EQ(wtxid, entry->GetWtxid());
            left.insert(entry->GetTxid());
        }
        EXPECT_EQ(pool->GetUnorderedEntries().size(), model.pool.size());
        std::set<Txid> expected_left;
        for (const auto& [txid, tx] : model.pool) {
            expected_left.insert(txid);
            size += details.at(txid).virtual_size;
            fee += details.at(txid).fee;
        }
        EXPECT_EQ(left, expected_left);
        EXPECT_EQ(pool->size(), model.pool.size());
        EXPECT_EQ(pool->GetTotalTxSize(), size);
        EXPECT_EQ(pool->GetTotalFee(), fee);
        for (const COutPoint& outpoint : every_outpoint) {
            const CTransaction* spender{pool->GetConflictTx(outpoint)};
            const auto expected{model.spenders.find(outpoint)};
            EXPECT_EQ(spender ? std::optional{spender->GetHash()} : std::nullopt,
                      expected != model.spenders.end() ? std::optional{expected->second} : std::nullopt);
        }
        std::map<Txid, CAmount> deltas;
        for (const PrioritisationInfo& info : pool->GetPrioritisedTransactions())
            deltas.emplace(info.txid, info.delta);
        EXPECT_EQ(deltas, model.deltas);
        EXPECT_EQ(pool->EntriesInMiningOrder().size(), model.pool.size());
        // The witness and time indexes hold exactly what is left.
        for (const CTransactionRef& tx : held) {
            const CTxMemPool::txiter entry{pool->GetEntry(tx->GetWitnessHash())};
            EXPECT_EQ(entry != nullptr, model.pool.contains(tx->GetHash()));
            if (entry) {
                EXPECT_EQ(entry->GetTx().GetHash(), tx->GetHash());
            }
        }
        EXPECT_EQ(pool->Expire(std::chrono::seconds{1}), model.pool.size());
        EXPECT_EQ(pool->size(), 0u);
    }
}

// Only a transaction with inputs repeats a spend when it comes twice; one without any must still be taken once.
TEST_F(BlockRemoval, ATransactionWithoutInputsThatComesTwiceIsTakenOnce)
{
    const std::unique_ptr<CTxMemPool> pool{MakePool()};
    const CTransactionRef lone{MakeTx({}, 1)};
    const CTransactionRef other{MakeTx({COutPoint{lone->GetHash(), 0}}, 2)};
    Add(*pool, lone, 100);
    Add(*pool, other, 100);
    const Outcome outcome{RemoveForBlock(*pool, {lone, lone})};
    ASSERT_EQ(outcome.confirmed.size(), 1u);
    EXPECT_EQ(outcome.confirmed[0].tx, lone);
    EXPECT_EQ(outcome.end_sequence - outcome.first_sequence, 1u);
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(pool->size(), 1u);
    EXPECT_TRUE(pool->exists(other->GetHash()));
}

} // namespace
