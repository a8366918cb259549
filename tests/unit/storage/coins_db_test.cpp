/*
 * Writes coins through a cache into a coins database on disk and reads them back by point lookup,
 * cursor and tip records. The tests change the database under an open cursor, plant raw records,
 * make a flush fail and end the process in the middle of one. They reopen or resize the database
 * in between, so what they check is the state on disk as well as the state in memory.
 */
#include "coins/coins_cache.h"
#include "storage/coins_db.h"
#include "storage/db_wrapper.h"
#include "unit/support/temp_directory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr uint256 OLD_TIP{1};
constexpr uint256 NEW_TIP{2};

// The coins share one transaction hash and differ in index alone, which lets the cursor test
// expect them in the order 0, 1, 2.
COutPoint Outpoint(uint32_t index)
{
    return {Txid::FromUint256(uint256{9}), index};
}

/// Flushes the coins 0 to `count` - 1, each worth its index.
void FlushCoins(CCoinsViewDB& db, uint32_t count, const uint256& tip)
{
    CCoinsViewCache cache{&db};
    for (uint32_t index{0}; index < count; ++index) {
        cache.AddCoin(Outpoint(index), {{index, {}}, 1, false}, true);
    }
    // The tip goes into the cache before the flush so that it is written along with the coins.
    // With a `count` of 0 the flush records just the tip.
    cache.SetBestBlock(tip);
    cache.Flush();
}

class CoinsDBTest : public testing::Test
{
protected:
    const TempDirectory m_dir;
    const DBParams m_params{.path = m_dir / "chainstate", .cache_size = 1 << 20, .obfuscate_values = true};
};

TEST_F(CoinsDBTest, ACursorWalksItsOwnMomentEvenAcrossAResize)
{
    // 300 coins take far more than 100 bytes, so the flush below is split over many batches.
    CCoinsViewDB db{m_params, {.batch_write_bytes = 100}};
    EXPECT_FALSE(db.Cursor()->Valid());
    FlushCoins(db, 300, OLD_TIP);

    // Taken before coin 5 is spent, so the cursor must still show that coin and the old tip
    // afterwards.
    auto cursor{db.Cursor()};
    CCoinsViewCache cache{&db};
    cache.SpendCoin(Outpoint(5));
    cache.SetBestBlock(NEW_TIP);
    cache.Flush();
    db.ResizeCache(2 << 20);

    EXPECT_EQ(cursor->GetBestBlock(), OLD_TIP);
    uint32_t count{0};
    // `count` is also the index expected next, so a skipped or repeated coin fails at once, and
    // 300 at the end proves that coin 5 was still there.
    for (COutPoint outpoint; cursor->GetKey(outpoint); cursor->Next(), ++count) {
        Coin coin;
        ASSERT_TRUE(cursor->GetValue(coin));
        ASSERT_EQ(outpoint, Outpoint(count));
        ASSERT_EQ(coin.out.nValue, count);
    }
    EXPECT_EQ(count, 300);

    cursor.reset();
    db.CompactFullAsync();
    db.ResizeCache(2 << 20);
    EXPECT_EQ(db.GetBestBlock(), NEW_TIP);
    EXPECT_FALSE(db.HaveCoin(Outpoint(5)));
    EXPECT_EQ(db.GetCoin(Outpoint(6))->out.nValue, 6);
}

TEST_F(CoinsDBTest, ReportsUndecodableAndLegacyCoins)
{
    // The temporary closes its database at the end of the statement, which frees the path for the
    // raw wrapper.
    EXPECT_FALSE(CCoinsViewDB(m_params, {}).HasLegacyCoinRecords());
    {
        CDBWrapper raw{m_params};
        // This is the key of coin 0, with a lone byte as its value, too short for a coin. The
        // lookup must throw instead of reporting the coin as absent.
        raw.Write(std::pair{std::pair{uint8_t{'C'}, Outpoint(0).hash}, uint8_t{0}}, uint8_t{2});
        raw.Write(std::pair{uint8_t{'c'}, uint256{1}}, uint8_t{0});
    }
    const CCoinsViewDB db{m_params, {}};
    EXPECT_THROW(db.GetCoin(Outpoint(0)), dbwrapper_error);
    EXPECT_TRUE(db.HasLegacyCoinRecords());
}

TEST_F(CoinsDBTest, AFlushThatFailedToWriteIsNotFollowedByAnotherEvenAfterAResize)
{
    CCoinsViewDB db{m_params, {}};
    FlushCoins(db, 10, OLD_TIP);

    rlimit usual{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &usual), 0);
    const rlimit tight{100'000, usual.rlim_max};
    // A write past the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error that the database can report.
    const auto handler{std::signal(SIGXFSZ, SIG_IGN)};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    EXPECT_THROW(FlushCoins(db, 10'000, NEW_TIP), dbwrapper_error);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &usual), 0);
    std::signal(SIGXFSZ, handler);

    // The reopened database reads as before, but the coins of the failed flush are gone from every cache.
    db.ResizeCache(2 << 20);
    EXPECT_EQ(db.GetBestBlock(), OLD_TIP);
    // A single coin would fit now that the usual limit is back, yet the earlier failure still has
    // to block the flush.
    EXPECT_THROW(FlushCoins(db, 1, NEW_TIP), dbwrapper_error);
    EXPECT_EQ(db.GetBestBlock(), OLD_TIP);
    EXPECT_FALSE(db.HaveCoin(Outpoint(9'999)));
}

using CoinsDBDeathTest = CoinsDBTest;

TEST_F(CoinsDBDeathTest, AFlushCutShortCanOnlyBeRepeatedTowardsTheSameBlock)
{
    const auto flush{[&](const CoinsViewOptions& options, uint32_t count, const uint256& tip) {
        CCoinsViewDB db{m_params, options};
        FlushCoins(db, count, tip);
    }};
    const CoinsViewOptions crashing{.batch_write_bytes = 1, .simulate_crash_ratio = 1};
    flush({}, 0, OLD_TIP);
    // The flush runs in a child process, but its files stay for the parent. The second run
    // therefore starts from a half-written flush and may go on, as it heads for the same block.
    EXPECT_EXIT(flush(crashing, 10, NEW_TIP), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(flush(crashing, 10, NEW_TIP), testing::ExitedWithCode(0), "");

    // A pruned node refuses -reindex-chainstate.
    const std::string cause{"The coins database detected an inconsistent state, likely due to a previous crash or "
                            "shutdown. You will need to restart quorvaned with the "};
    {
        CCoinsViewDB pruned{m_params, {.prune = true}};
        EXPECT_THAT([&] { FlushCoins(pruned, 10, uint256{3}); },
                    testing::ThrowsMessage<dbwrapper_error>(cause + "-reindex configuration option."));
    }
    CCoinsViewDB db{m_params, {}};
    EXPECT_THAT(
        [&] { FlushCoins(db, 10, uint256{3}); },
        testing::ThrowsMessage<dbwrapper_error>(cause + "-reindex-chainstate or -reindex configuration option."));
    // Between the two tips there is no best block. The head blocks name the new tip first and then
    // the old one.
    EXPECT_TRUE(db.GetBestBlock().IsNull());
    EXPECT_EQ(db.GetHeadBlocks(), (std::vector{NEW_TIP, OLD_TIP}));
    EXPECT_FALSE(db.HaveCoin(Outpoint(9)));

    FlushCoins(db, 10, NEW_TIP);
    EXPECT_EQ(db.GetBestBlock(), NEW_TIP);
    EXPECT_TRUE(db.GetHeadBlocks().empty());
}

} // namespace
