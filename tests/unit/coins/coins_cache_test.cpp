/*
 * Checks the coin caches by leading them through random or chosen changes beside a plain map of
 * amounts, the model, and comparing answers, sizes and what reaches the bottom. MapView is that
 * bottom: it counts reads by thread and records the coins written to it. The overlay tests put an
 * overlay on a cache on a MapView and connect blocks made by BlockSpending, while pool workers
 * read ahead. A fetch or search is started before the block changes the overlay, and caches are
 * flushed from the top down so that changes reach the map.
 */
#include "coins/coins_cache.h"
#include "coins/coins_overlay.h"
#include "primitives/block.h"
#include "unit/support/log_capture.h"
#include "util/random.h"
#include "util/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <span>
#include <thread>

namespace {

using CoinValues = std::map<COutPoint, CAmount>;

// Outpoints share one transaction hash and differ by index alone, which the search by transaction
// id relies on.
COutPoint Outpoint(uint32_t index)
{
    return {Txid::FromUint256(uint256{1}), index};
}

/// The value decides whether the script lies inline or on the heap.
Coin MakeCoin(CAmount value)
{
    // The script is value % 80 copies of OP_1: 79 gives 79 bytes, 80 none and 81 one. As the whole
    // coin follows from its amount, a map of amounts is enough to model full coins.
    CScript script;
    script.assign(static_cast<uint32_t>(value % 80), OP_1);
    return {{value, script}, 1, false};
}

/// A bottom view that counts what is asked of it.
class MapView : public CoinsViewEmpty
{
public:
    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override
    {
        // Reads are split by whether they come from the thread that built the view. The counters
        // are atomic because workers read concurrently, and mutable because GetCoin is const.
        ++(std::this_thread::get_id() == m_owner ? direct_reads : worker_reads);
        const auto found{values.find(outpoint)};
        if (found == values.end()) return std::nullopt;
        return MakeCoin(found->second);
    }

    void BatchWrite(CoinsViewCacheCursor& cursor, const uint256&) override
    {
        for (auto* item{cursor.Begin()}; item != cursor.End(); item = cursor.Advance(*item)) {
            written.push_back(item->first);
            // A spent entry stands for a deletion, so the map holds unspent coins only.
            if (item->second.coin.IsSpent()) {
                values.erase(item->first);
            } else {
                values[item->first] = item->second.coin.out.nValue;
            }
        }
    }

    CoinValues values;
    // Coins in the order they were visited. The list grows over successive writes, so it shows
    // order and repeats alike.
    std::vector<COutPoint> written;
    mutable std::atomic<int> direct_reads{0};
    mutable std::atomic<int> worker_reads{0};

private:
    const std::thread::id m_owner{std::this_thread::get_id()};
};

void ExpectCoin(const std::optional<Coin>& coin, const CoinValues& model, const COutPoint& outpoint)
{
    // A failed ASSERT leaves this function but not its caller, which is why the loops over steps
    // and seeds also test HasFailure.
    ASSERT_EQ(coin.has_value(), model.contains(outpoint));
    if (!coin) return;
    ASSERT_EQ(coin->out, MakeCoin(model.at(outpoint)).out);
}

TEST(CoinsCache, AStackOfCachesAgreesWithAPlainMap)
{
    FastRandomContext rng{/*deterministic=*/true};
    CoinValues model;
    MapView bottom;
    CCoinsViewCache low{&bottom};
    CCoinsViewCache middle{&low};
    CCoinsViewCache top{&middle};
    // Ordered from the top down, as the final flushes need: each hands its changes to the next
    // cache, and the last to the map.
    const std::array stack{&top, &middle, &low};

    for (int step{0}; step < 40'000 && !HasFailure(); ++step) {
        const COutPoint outpoint{Outpoint(rng.UniformBelow(60U))};
        CCoinsViewCache& any_cache{*stack[rng.UniformBelow(stack.size())]};
        const int action{rng.UniformBelow(100)};
        if (action < 35) {
            // AddCoin throws when it would replace an unspent coin without leave, so the flag must
            // be true if the model has the coin. For a missing coin it is still true one time in
            // four, since allowing an overwrite that does not happen is legal.
            const bool overwrite{model.contains(outpoint) || rng.UniformBelow(4) == 0};
            model[outpoint] = rng.UniformBelow(1000);
            top.AddCoin(outpoint, MakeCoin(model[outpoint]), overwrite);
        } else if (action < 70) {
            // A spend that finds nothing leaves this default coin as it is, and a default coin
            // counts as spent, so the check below takes it for no coin. The check has to come
            // before the model forgets the amount.
            Coin spent;
            top.SpendCoin(outpoint, &spent);
            ExpectCoin(spent.IsSpent() ? std::nullopt : std::optional{spent}, model, outpoint);
            model.erase(outpoint);
        } else if (action < 85) {
            ExpectCoin(rng.DrawBool() ? top.GetCoin(outpoint) : top.PeekCoin(outpoint), model, outpoint);
        } else if (action < 94) {
            // This and the next two actions strike any level and leave the model alone: dropping,
            // syncing or flushing entries must not change what the top answers.
            any_cache.Uncache(outpoint);
        } else if (action < 97) {
            any_cache.Sync();
        } else {
            any_cache.Flush(rng.DrawBool());
        }
        any_cache.CheckConsistency();
    }
    for (CCoinsViewCache* cache : stack) {
        cache->Flush();
    }
    EXPECT_EQ(bottom.values, model);
}

/// Leads caches through the same random changes, keeping `model` of the coins that they hold.
class RandomChanges
{
public:
    // Both are held by reference, so the random sequence and the model carry on from one Apply to
    // the next, even through temporary objects.
    RandomChanges(FastRandomContext& rng, CoinValues& model) : m_rng{rng}, m_model{model} {}

    /// With `flushes`, some steps also write a cache down into the view below.
    void Apply(std::span<CCoinsViewCache* const> caches, int steps, bool flushes)
    {
        for (int step{0}; step < steps; ++step) {
            const COutPoint outpoint{Outpoint(m_rng.UniformBelow(60U))};
            // Without flushes the draw stays below 80, which puts the Uncache and Sync branches
            // out of reach. With them, each of the two gets 10 draws in 100.
            const int action{m_rng.UniformBelow(flushes ? 100 : 80)};
            if (action < 40) {
                // Drawn once, outside the loop over the caches, so that all of them get the same
                // coin and the same flag.
                const bool overwrite{m_model.contains(outpoint) || m_rng.UniformBelow(4) == 0};
                m_model[outpoint] = m_rng.UniformBelow(1000);
                for (CCoinsViewCache* cache : caches)
                    cache->AddCoin(outpoint, MakeCoin(m_model[outpoint]), overwrite);
            } else if (action < 70) {
                m_model.erase(outpoint);
                for (CCoinsViewCache* cache : caches)
                    cache->SpendCoin(outpoint);
            } else if (action < 80) {
                for (CCoinsViewCache* cache : caches)
                    ExpectCoin(cache->GetCoin(outpoint), m_model, outpoint);
            } else if (action < 90) {
                for (CCoinsViewCache* cache : caches)
                    cache->Uncache(outpoint);
            } else {
                for (CCoinsViewCache* cache : caches)
                    cache->Sync();
            }
        }
    }

private:
    FastRandomContext& m_rng;
    CoinValues& m_model;
};

// A batch written into a cache with a journal can be taken back: the cache then answers, counts and later writes down
// exactly what a twin that never took it does. Kept, it is the same as a batch written without a journal.
TEST(CoinsCache, ABatchTakenBackLeavesTheCacheAsItsTwinAndOneKeptAsAPlainBatch)
{
    for (const bool keep : {false, true}) {
        for (uint64_t seed{0}; seed < 60 && !HasFailure(); ++seed) {
            FastRandomContext rng{uint256{static_cast<uint8_t>(seed)}};
            CoinValues model;
            for (uint32_t index{0}; index < 60; ++index) {
                if (rng.DrawBool()) model[Outpoint(index)] = rng.UniformBelow(1000);
            }
            MapView bottom;
            MapView twin_bottom;
            // Equal contents but separate records, so that what each cache writes down can be
            // compared at the end.
            bottom.values = twin_bottom.values = model;
            CCoinsViewCache cache{&bottom};
            CCoinsViewCache twin{&twin_bottom};
            const std::array both{&cache, &twin};
            RandomChanges{rng, model}.Apply(both, 150, /*flushes=*/true);

            // Reads through a child may also load coins into the cache beneath it. Both children
            // therefore take the same steps, or the sizes compared later could differ for that
            // reason alone.
            CCoinsViewCache child{&cache};
            CCoinsViewCache twin_child{&twin};
            CoinValues child_model{model};
            RandomChanges{rng, child_model}.Apply(std::array{&child, &twin_child}, 60, /*flushes=*/false);
            // A flush hands the best block down with the coins, so taking the batch back has to
            // restore the former one too. The comparison with the twin checks this.
            child.SetBestBlock(uint256{static_cast<uint8_t>(seed + 1)});
            twin_child.SetBestBlock(uint256{static_cast<uint8_t>(seed + 1)});

            // The journal has to be open before the batch arrives; Commit or Revert then closes
            // it.
            cache.StartJournal();
            child.Flush(/*rebuild=*/false);
            cache.CheckConsistency();
            // When the batch is kept, the twin takes it without a journal and the model adopts the
            // child's coins. When it is taken back, twin and model stay as they were before it.
            if (keep) {
                cache.Commit();
                twin_child.Flush(/*rebuild=*/false);
                model = child_model;
            } else {
                cache.Revert();
            }
            EXPECT_FALSE(cache.HasJournal());
            cache.CheckConsistency();
            EXPECT_EQ(cache.GetBestBlock(), twin.GetBestBlock());
            EXPECT_EQ(cache.GetCacheSize(), twin.GetCacheSize());
            EXPECT_EQ(cache.GetDirtyCount(), twin.GetDirtyCount());

            // What the flags owe the view below shows in what the two write down from here on.
            RandomChanges{rng, model}.Apply(both, 100, /*flushes=*/true);
            cache.Flush();
            twin.Flush();
            EXPECT_EQ(bottom.values, model) << seed;
            EXPECT_EQ(twin_bottom.values, model) << seed;
            // Sorting keeps repeats, so both must have written the same coins equally often,
            // though the order may differ.
            std::ranges::sort(bottom.written);
            std::ranges::sort(twin_bottom.written);
            EXPECT_EQ(bottom.written, twin_bottom.written) << seed;
        }
    }
}

TEST(CoinsCache, AFlushVisitsOnlyFlaggedEntriesInTheOrderOfTheirFirstChange)
{
    MapView bottom;
    CCoinsViewCache cache{&bottom};
    // These reads leave 5000 unchanged entries, which the writes below must pass over.
    for (uint32_t index{0}; index < 5000; ++index) {
        bottom.values[Outpoint(index)] = 1;
        ASSERT_TRUE(cache.HaveCoin(Outpoint(index)));
    }
    cache.AddCoin(Outpoint(6000), MakeCoin(1), false);
    cache.SpendCoin(Outpoint(7));
    // Added and spent between two writes, this coin was never known below, so nothing about it has
    // to be written.
    cache.AddCoin(Outpoint(6001), MakeCoin(1), false);
    cache.SpendCoin(Outpoint(6001));
    // An OP_RETURN output can't be spent, so the cache does not take it in.
    cache.AddCoin(Outpoint(6002), {{1, CScript{} << OP_RETURN}, 1, false}, false);
    // A second change keeps the place of the first, so 6000 is still written before 7.
    cache.AddCoin(Outpoint(6000), MakeCoin(2), true);
    EXPECT_GT(cache.DynamicMemoryUsage(), 3 * 262208);

    cache.Sync();
    EXPECT_EQ(bottom.written, (std::vector{Outpoint(6000), Outpoint(7)}));
    // The 5000 coins read, plus 6000, less 7, whose entry goes once its deletion is written.
    EXPECT_EQ(cache.GetCacheSize(), 5000);

    cache.Flush();
    // Sync has cleared the flags, so the flush adds nothing to the two writes. It does drop the
    // entries, and usage falls from above 786,624 to 262,240 bytes.
    EXPECT_EQ(bottom.written.size(), 2);
    EXPECT_EQ(cache.DynamicMemoryUsage(), 262208 + 32);
}

TEST(CoinsCache, RefusesToLoseAnUnspentCoin)
{
    CCoinsViewCache parent{&CoinsViewEmpty::Get()};
    parent.AddCoin(Outpoint(0), MakeCoin(1), false);
    EXPECT_THROW(parent.AddCoin(Outpoint(0), MakeCoin(2), false), std::logic_error);

    CCoinsViewCache child{&parent};
    // The child accepts this without noticing the coin below. The clash comes out when the flush
    // meets the parent's unspent coin, which must survive with its amount of 1.
    child.AddCoin(Outpoint(0), MakeCoin(2), false);
    EXPECT_THROW(child.Flush(), std::logic_error);
    EXPECT_EQ(parent.AccessCoin(Outpoint(0)).out.nValue, 1);
}

TEST(CoinsCache, FindsTheFirstUnspentOutputOfATransaction)
{
    CCoinsViewCache cache{&CoinsViewEmpty::Get()};
    // The search by index stops short of 111,111, so this coin is not found and a spent coin comes
    // back. The coin at 111,110, added next, is still within reach.
    cache.AddCoin(Outpoint(111'111), MakeCoin(1), false);
    EXPECT_TRUE(AccessByTxid(cache, Outpoint(0).hash).IsSpent());
    cache.AddCoin(Outpoint(111'110), MakeCoin(2), false);
    EXPECT_EQ(AccessByTxid(cache, Outpoint(0).hash).out.nValue, 2);
}

TEST(CoinsCache, AFailedOrFruitlessReadLeavesNoEntry)
{
    struct BrokenView : CoinsViewEmpty {
        std::optional<Coin> GetCoin(const COutPoint&) const override { throw std::runtime_error{"broken"}; }
    } broken;
    CCoinsViewCache cache{&broken};
    // A second read must fail as the first did, and not take a leftover entry for a spent coin.
    for (int attempt{0}; attempt < 2; ++attempt) {
        EXPECT_THROW(cache.HaveCoin(Outpoint(0)), std::runtime_error);
        EXPECT_EQ(cache.GetCacheSize(), 0);
        cache.CheckConsistency();
    }

    // A coin that is simply missing must not leave an entry either, whether it was looked up or
    // spent.
    CCoinsViewCache empty{&CoinsViewEmpty::Get()};
    EXPECT_TRUE(empty.AccessCoin(Outpoint(0)).IsSpent());
    EXPECT_FALSE(empty.SpendCoin(Outpoint(0)));
    EXPECT_EQ(empty.GetCacheSize(), 0);
    empty.CheckConsistency();
}

TEST(CoinsErrorCatcherDeathTest, NeverReportsAnUnreadableCoinAsMissing)
{
    struct BrokenView : CoinsViewEmpty {
        std::optional<Coin> GetCoin(const COutPoint&) const override { throw std::runtime_error{"broken"}; }
    } broken;
    CCoinsViewErrorCatcher catcher{&broken};
    // EXPECT_DEATH runs the statement in a child process and matches its stderr, so this text
    // shows that the callback ran before the process ended.
    catcher.AddReadErrorCallback([] { std::fputs("callback ran", stderr); });
    EXPECT_DEATH(catcher.HaveCoin(Outpoint(0)), "callback ran");
}

TEST(CoinsCacheDeathTest, ABaseThatHandsBackASpentCoinStopsTheProcess)
{
    struct SpendingView : CoinsViewEmpty {
        // A view has to answer nullopt for a missing coin. A default Coin counts as spent, and the
        // cache asserts that it is never given one.
        std::optional<Coin> GetCoin(const COutPoint&) const override { return Coin{}; }
    } spending;
    CCoinsViewCache cache{&spending};
    EXPECT_DEATH(cache.AccessCoin(Outpoint(0)), "Assertion `!ret->second\\.coin\\.IsSpent\\(\\)' failed");
}

class CoinsOverlayTest : public testing::Test
{
protected:
    CoinsOverlayTest() { m_pool->Start(3); }

    /// A block with a transaction for each outpoint, each of which also spends an output of the one before.
    static CBlock BlockSpending(const std::vector<COutPoint>& outpoints)
    {
        CMutableTransaction tx;
        // A single default input has a null prevout, which makes this first transaction a
        // coinbase.
        tx.vin.emplace_back();
        tx.vout.assign(2, MakeCoin(5).out);
        CBlock block;
        block.vtx.push_back(MakeTransactionRef(tx));
        for (const COutPoint& outpoint : outpoints) {
            // Each later transaction mixes a coin from outside the block with output 0 of the one
            // before, which no view below can hold yet.
            tx.vin = {CTxIn{outpoint}, CTxIn{block.vtx.back()->GetHash(), 0}};
            block.vtx.push_back(MakeTransactionRef(tx));
        }
        return block;
    }

    void Connect(const CBlock& block, CoinValues& model)
    {
        for (const CTransactionRef& tx : block.vtx) {
            // The coinbase's null prevout names no coin, so its input is skipped.
            for (const CTxIn& input : tx->IsCoinBase() ? std::span<const CTxIn>{} : tx->vin) {
                ExpectCoin(m_overlay.GetCoin(input.prevout), model, input.prevout);
                m_overlay.SpendCoin(input.prevout);
                model.erase(input.prevout);
            }
            AddCoins(m_overlay, *tx, 1);
            // Output 0 is erased again when the next transaction spends it. Output 1 of each
            // transaction stays, as does output 0 of the last.
            model[{tx->GetHash(), 0}] = model[{tx->GetHash(), 1}] = 5;
        }
    }

    const LogCapture m_log;
    const std::shared_ptr<ThreadPool> m_pool{std::make_shared<ThreadPool>("prevout")};
    MapView m_bottom;
    CCoinsViewCache m_cache{&m_bottom};
    // Declared last and so destroyed first, while the cache and the pool it was given still exist.
    CoinsViewOverlay m_overlay{&m_cache, m_pool};
};

TEST_F(CoinsOverlayTest, WorkersDoAllTheReadingAndTheResultAgreesWithAPlainMap)
{
    FastRandomContext rng{/*deterministic=*/true};
    for (uint32_t index{0}; index < 2000; ++index) {
        m_bottom.values[Outpoint(index)] = index;
    }
    CoinValues model{m_bottom.values};
    for (int height{0}; height < 100; ++height) {
        std::vector<COutPoint> prevouts;
        std::ranges::transform(model, std::back_inserter(prevouts), &CoinValues::value_type::first);
        // Keeps about one coin in fifty, some 40 of the first 2000. The first transaction is the
        // same in every block, so its outputs are made anew by the block itself and can't serve as
        // coins from outside.
        std::erase_if(prevouts, [&](const COutPoint& outpoint) {
            return outpoint.hash == BlockSpending({}).vtx.front()->GetHash() || rng.UniformBelow(50) != 0;
        });
        const CBlock block{BlockSpending(prevouts)};
        const auto guard{m_overlay.StartFetching(block)};
        // Leaves about a fifth of the blocks unconnected, so that the guard goes while nothing has
        // been consumed. The next block must start as if this one had not been fetched, and the
        // model is not changed.
        if (rng.UniformBelow(5) == 0) continue;

        Connect(block, model);
        m_overlay.Flush(false);
        m_cache.CheckConsistency();
        if (rng.UniformBelow(4) == 0) m_cache.Flush();
    }
    m_cache.Flush();
    EXPECT_EQ(m_bottom.values, model);
    EXPECT_EQ(m_bottom.direct_reads, 0);
    EXPECT_GT(m_bottom.worker_reads, 1000);
    EXPECT_EQ(m_log.Text().find("not fully consumed"), std::string::npos);
}

TEST_F(CoinsOverlayTest, AnswersLookupsOutOfOrderWithoutFillingTheCacheBelow)
{
    m_bottom.values = {{Outpoint(1), 1}, {Outpoint(2), 2}};
    const CBlock block{BlockSpending({Outpoint(0), Outpoint(1), Outpoint(2)})};
    const auto guard{m_overlay.StartFetching(block)};
    // The block spends 0, 1, 2 in that order, but they are asked for as 1, 0, 2, so two of the
    // three answers come from reads on this thread. Coin 0 is absent and must be reported so.
    for (const uint32_t index : {1, 0, 2}) {
        ExpectCoin(m_overlay.GetCoin(Outpoint(index)), m_bottom.values, Outpoint(index));
    }
    m_overlay.Flush(false);
    EXPECT_EQ(m_bottom.direct_reads, 2);
    // The overlay held no changes, so neither the lookups nor the flush may leave an entry in the
    // cache below.
    EXPECT_EQ(m_cache.GetCacheSize(), 0);
    EXPECT_NE(m_log.Text().find("queue was not fully consumed"), std::string::npos);
}

TEST_F(CoinsOverlayTest, ReadsDirectlyWhenThePoolRefusesWork)
{
    m_bottom.values = {{Outpoint(0), 7}};
    CoinValues model{m_bottom.values};
    // Done before the fetch starts, so that the pool turns its tasks down.
    m_pool->Interrupt();
    const CBlock block{BlockSpending({Outpoint(0)})};
    const auto guard{m_overlay.StartFetching(block)};
    Connect(block, model);
    // Of the two inputs of the second transaction, one is made inside the block, so a single read
    // reaches the bottom.
    EXPECT_EQ(m_bottom.direct_reads, 1);
    EXPECT_NE(m_log.Text().find("prevout fetch tasks (Interrupted)"), std::string::npos);
}

} // namespace

namespace {

TEST_F(CoinsOverlayTest, SearchesTheOutputsOfABlockOnAWorkerInTheViewsAsTheyWere)
{
    const CBlock block{BlockSpending({Outpoint(0), Outpoint(1)})};
    const CTransaction& last{*block.vtx.back()};
    const COutPoint repeated{last.GetHash(), 1};
    // Whether the repeated output lies in the bottom view, whether the cache in between has spent
    // it, and whether the search should then find it. The cases build on each other, as the bottom
    // and the cache are not reset.
    struct Case {
        bool below;
        bool spent_between;
        bool found;
    };
    for (const auto& [below, spent_between, found] :
         {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
        SCOPED_TRACE(testing::Message() << "below " << below << ", spent between " << spent_between);
        if (below) m_bottom.values[repeated] = 3;
        // The bottom still holds the coin after this, so a search that bypassed the cache would
        // wrongly find it.
        if (spent_between) m_cache.SpendCoin(repeated);
        // Taken after the spend, which may itself read the bottom on this thread.
        const int direct_reads{m_bottom.direct_reads};
        m_bottom.worker_reads = 0;

        // The workers are held up until the block has changed the overlay, which the search must not see.
        std::promise<void> changed;
        // Each of the three tasks holds a copy and blocks one of the three workers, so the search
        // can't begin before set_value.
        const std::shared_future<void> overlay_changed{changed.get_future()};
        auto holds{
            m_pool->Submit(std::vector<std::function<void()>>(3, [overlay_changed] { overlay_changed.wait(); }))};
        ASSERT_TRUE(holds);
        OutputSearch search{m_overlay.SearchOutputs(block.vtx)};
        AddCoins(m_overlay, last, 1);
        changed.set_value();
        // Asking at once could let this thread make the search itself, so the test first waits for
        // a worker to read. The deadline turns a search that never starts into a failed check
        // instead of a hang.
        const auto deadline{std::chrono::steady_clock::now() + std::chrono::seconds{30}};
        while (m_bottom.worker_reads == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(search.Found(), found);
        EXPECT_GT(m_bottom.worker_reads, 0);
        EXPECT_EQ(m_bottom.direct_reads, direct_reads);
        // Discards the coins just added, since the next case needs an overlay without any to have
        // its search go to a worker.
        m_overlay.Reset();
    }

    // Once the overlay holds coins, it is searched itself, at once: a worker that read the view below would miss them.
    AddCoins(m_overlay, last, 1);
    EXPECT_TRUE(m_overlay.SearchOutputs(block.vtx).Finished());
    EXPECT_TRUE(m_overlay.SearchOutputs(block.vtx).Found());
    m_overlay.Reset();

    // Searches that nobody asks about may be left to tasks that come too late to make them.
    for (int round{0}; round < 50; ++round)
        (void)m_overlay.SearchOutputs(block.vtx);
}

TEST_F(CoinsOverlayTest, SearchesOnTheCallingThreadWhenThePoolRefusesTheSearch)
{
    const CBlock block{BlockSpending({Outpoint(0), Outpoint(1)})};
    m_pool->Interrupt();
    OutputSearch refused{m_overlay.SearchOutputs(block.vtx)};
    // The refused search is put off, not made at once. It runs when Found is called, and even then
    // must not see the coins added to the overlay in the meantime.
    EXPECT_FALSE(refused.Finished());
    AddCoins(m_overlay, *block.vtx.back(), 1);
    EXPECT_FALSE(refused.Found());
    EXPECT_GT(m_bottom.direct_reads, 0);
}

} // namespace
