/*
 * Tests the estimator that reads fee rates from the mempool's contents, and its judgement of
 * whether the mempool can be relied on. The fixture reports blocks to m_estimator directly, either
 * mined ones or unconnected ones made up by Report, together with the transactions that the
 * mempool had known. Rates are given out only once enough consecutive blocks have shown a healthy
 * mempool and its loading has been tried.
 */
#include "fees/mempool_estimator.h"

#include "mempool/accept_result.h"
#include "mempool/mempool.h"
#include "policy/policy.h"
#include "unit/support/chain_fixture.h"

#include <gtest/gtest.h>

namespace {

using enum MemPoolFeeRateEstimator::MempoolHealth;

/// A transaction of about 396,000 weight units that pays exactly `rate` for each virtual byte.
CTransactionRef LargeSpend(const CTransaction& parent, CAmount rate)
{
    constexpr size_t OUTPUTS{2300};
    constexpr CAmount VALUE{1000};
    CMutableTransaction tx{SpendAnyone({{parent.GetHash(), 0}}, std::vector<CAmount>(OUTPUTS, VALUE))};
    // The first output takes what remains after the other 2299 outputs and the fee. Its amount has
    // a fixed width, so the size measured beforehand stays right.
    tx.vout[0].nValue =
        parent.vout[0].nValue - (OUTPUTS - 1) * VALUE - rate * GetVirtualTransactionSize(CTransaction{tx});
    return MakeTransactionRef(std::move(tx));
}

class MempoolPolicy : public testing::Test
{
protected:
    // A second estimator on the same mempool and chain, which knows of earlier blocks only through
    // the file.
    MemPoolFeeRateEstimator Reload() { return {m_node.DataDir() / "stats.dat", m_node.Mempool(), m_node.Chainman()}; }

    void MineEmpty(int count)
    {
        for (int i{0}; i < count; ++i) {
            // The callers keep the mempool empty, so these blocks hold nothing that it could have
            // missed, and they count as healthy.
            const BlockRef block{m_node.Mine()};
            m_estimator.MempoolTxsRemovedForBlock(block, {}, m_node.Tip().nHeight);
        }
    }

    /// Reports a block of four large transactions, of which the mempool had `known`.
    void Report(unsigned int height, size_t known)
    {
        CBlock block{m_node.BuildBlock(m_node.Tip())};
        const CTransactionRef tx{LargeSpend(*block.vtx[0], 1)};
        // The coinbase plus four copies of one transaction. The block is never connected, so
        // `height` may be chosen freely.
        block.vtx.resize(5, tx);
        m_estimator.MempoolTxsRemovedForBlock(std::make_shared<CBlock>(block),
                                              std::vector(known, RemovedMempoolTransactionInfo{tx}), height);
    }

    std::vector<uint64_t> Heights() const
    {
        std::vector<uint64_t> heights;
        for (const MinedBlockStats& stats : m_estimator.GetMinedBlockStats())
            heights.push_back(stats.block_height);
        return heights;
    }

    ChainFixture m_node{{.mempool = {}}};
    // Reload uses m_node, which must therefore be declared first.
    MemPoolFeeRateEstimator m_estimator{Reload()};
};

TEST_F(MempoolPolicy, JudgesTheMempoolByTheLastSixBlocksInARow)
{
    for (unsigned int height{10}; height < 16; ++height) {
        EXPECT_EQ(m_estimator.GetMempoolHealth(), INSUFFICIENT_DATA);
        // Three of four known, 75 percent, is healthy. A single block with two of four among the
        // last six is enough to make the mempool unreliable.
        Report(height, 3);
    }
    EXPECT_EQ(m_estimator.GetMempoolHealth(), HEALTHY);
    Report(16, 2);
    EXPECT_EQ(m_estimator.GetMempoolHealth(), UNRELIABLE);

    // A height seen before drops the records from there on, so 11 to 16 become 11 to 13. A gap, as
    // from 13 to 15, starts the series anew.
    Report(13, 4);
    EXPECT_THAT(Heights(), testing::ElementsAre(11, 12, 13));
    Report(15, 4);
    EXPECT_THAT(Heights(), testing::ElementsAre(15));
}

TEST_F(MempoolPolicy, ReadsTheRatesAtHalfAndThreeQuartersOfTheNextBlock)
{
    const auto coins{m_node.MatureCoinbases(9)};
    MineEmpty(6);
    // Six healthy blocks are not enough while loading the mempool hasn't been tried.
    EXPECT_FALSE(m_estimator.EstimateFeeRate(false));
    m_node.Mempool().SetLoadTried(true);
    const CFeeRate floor{m_node.Mempool().m_opts.min_relay_fee_rate};
    EXPECT_EQ(m_estimator.EstimateFeeRate(true)->feerate, floor);

    // The sixth best crosses 2,000,000 weight units, and the eighth 3,000,000.
    for (size_t i{0}; i < coins.size(); ++i) {
        // The rates run from 1 to 9 per virtual byte. Counting from the best, the sixth pays 4,
        // and 6 * 396,000 = 2,376,000; the eighth pays 2, and 8 * 396,000 = 3,168,000.
        LOCK(cs_main);
        ASSERT_EQ(m_node.Chainman().ProcessTransaction(LargeSpend(*coins[i], 1 + i)).m_state.ToString(), "Valid");
    }
    const auto now{NodeClock::now()};
    // The floor was answered while the mempool was empty, and that answer is kept for a few
    // seconds; moving the clock one second further brings a new calculation.
    SetMockTime(TicksSinceEpoch<std::chrono::seconds>(now + 7s));
    EXPECT_EQ(m_estimator.EstimateFeeRate(true)->feerate, floor);
    SetMockTime(TicksSinceEpoch<std::chrono::seconds>(now + 8s));
    EXPECT_EQ(m_estimator.EstimateFeeRate(true)->feerate, CFeeRate{4000});
    EXPECT_EQ(m_estimator.EstimateFeeRate(false)->feerate, CFeeRate{2000});
}

TEST_F(MempoolPolicy, TheFileCountsOnlyIfItEndsAtTheTip)
{
    MineEmpty(6);
    m_estimator.FlushMinedBlockStats();
    EXPECT_EQ(Reload().GetMempoolHealth(), HEALTHY);

    // This block isn't the chain's tip, so the flushed records no longer end there and are ignored
    // when read back.
    Report(6, 4);
    m_estimator.FlushMinedBlockStats();
    EXPECT_EQ(Reload().GetMempoolHealth(), INSUFFICIENT_DATA);
}

} // namespace
