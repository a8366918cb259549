/*
 * Feeds command line options to the code that turns them into storage and validation settings, and
 * compares the results with worked figures. The cases concentrate on limits: values that are
 * negative, too large, malformed or left out. Some expectations depend on the number of cores of
 * the machine that runs them.
 */
#include "common/args.h"
#include "common/system.h"
#include "consensus/chain_params.h"
#include "storage/cache_args.h"
#include "storage/storage_args.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t MIB{1 << 20};

struct ArgsWith : ArgsManager {
    ArgsWith(std::initializer_list<std::pair<const char*, const char*>> options)
    {
        for (const auto& [name, value] : options) {
            ForceSetArg(name, value);
        }
    }
};

// The type of `Options` picks the overload of `ApplyArgsManOptions`. The parameters and
// notifications are static because the returned options may go on referring to them.
template <typename Options>
util::Result<Options> Apply(const ArgsWith& args)
{
    static const auto params{CChainParams::RegTest({})};
    static kernel::Notifications notifications;
    Options options{.chainparams = *params, .notifications = notifications};
    const auto result{node::ApplyArgsManOptions(args, options)};
    if (!result) return util::Error{result.error()};
    return options;
}

TEST(StorageArgs, ThePruneTargetIsBoundedAndNeverWraps)
{
    const auto prune{[](const char* value) { return Apply<kernel::BlockManagerOptions>({{"-prune", value}}); }};
    EXPECT_EQ(prune("0")->prune_target, 0);
    // 1 turns pruning on without a size to aim for, which the largest value stands for.
    EXPECT_EQ(prune("1")->prune_target, UINT64_MAX);
    EXPECT_EQ(prune("550")->prune_target, 550 * MIB);
    // The number is 2^44 + 550. Multiplied by 2^20 in 64 bits it would wrap to 550 MiB, a
    // believable target, so it has to saturate instead.
    EXPECT_EQ(prune("17592186044966")->prune_target, UINT64_MAX);
    EXPECT_FALSE(prune("549"));
    EXPECT_FALSE(prune("-1"));
}

TEST(StorageArgs, ReadsTheValidationOptions)
{
    const auto apply{Apply<kernel::ChainstateManagerOptions>};
    // Of the 4 threads asked for, one is the validating thread, which leaves 3 workers. 32
    // prefetching threads are cut to 16, and a negative cache size becomes 0.
    const auto options{apply({{"-checkblockindex", ""},
                              {"-par", "4"},
                              {"-prevoutfetchthreads", "32"},
                              {"-maxsigcachesize", "-3"},
                              {"-assumevalid", "0"},
                              {"-minimumchainwork", "0x100"}})};
    EXPECT_EQ(options->check_block_index, 1);
    EXPECT_EQ(options->script_check_threads, 3);
    EXPECT_EQ(options->prevout_fetch_threads, 16);
    EXPECT_EQ(options->signature_cache_bytes, 0);
    EXPECT_EQ(options->assumed_valid_block, uint256{});
    EXPECT_TRUE(options->minimum_chain_work == arith_uint256{256});

    EXPECT_EQ(apply({{"-checkblockindex", "0"}})->check_block_index, 0);
    EXPECT_FALSE(apply({{"-prevoutfetchthreads", "-1"}}));
    EXPECT_FALSE(apply({{"-minimumchainwork", "xyz"}}));
    // 65 hex digits are one more than a 256-bit hash has.
    EXPECT_FALSE(apply({{"-assumevalid", std::string(65, '1').c_str()}}));
}

TEST(StorageArgs, ByDefaultTheVerifyingAndPrefetchingThreadsFitTheCores)
{
    // The figures fit an eighth of the cores, rounded down and kept between 1 and 8: 23 cores give
    // 2, and 200 stop at 8.
    for (const auto& [cores, fetchers] : {std::pair{1, 1}, {4, 1}, {15, 1}, {16, 2}, {23, 2}, {64, 8}, {200, 8}}) {
        EXPECT_EQ(DefaultPrevoutFetchThreads(cores), fetchers) << cores;
    }

    const int cores{GetNumCores()};
    const int fetchers{DefaultPrevoutFetchThreads(cores)};
    const auto apply{Apply<kernel::ChainstateManagerOptions>};
    const auto by_default{apply({})};
    EXPECT_EQ(by_default->prevout_fetch_threads, fetchers);
    // The workers, the validating thread and the prefetching threads take one core each.
    EXPECT_EQ(by_default->script_check_threads + 1 + fetchers, cores);
    EXPECT_EQ(apply({{"-par", "0"}})->script_check_threads, cores - fetchers - 1);
    // A negative number leaves that many cores free. With 16 cores and 2 prefetching threads, 13
    // workers become 11.
    EXPECT_EQ(apply({{"-par", "-2"}})->script_check_threads, cores - fetchers - 3);
    // Without prefetching threads their cores go to the workers.
    EXPECT_EQ(apply({{"-prevoutfetchthreads", "0"}})->script_check_threads, cores - 1);
    EXPECT_EQ(apply({{"-prevoutfetchthreads", "3"}})->script_check_threads, cores - 4);
    // A number given is what the user decided, whatever the prefetching threads.
    EXPECT_EQ(apply({{"-par", "4"}, {"-prevoutfetchthreads", "16"}})->script_check_threads, 3);
    EXPECT_EQ(apply({{"-par", "1"}})->script_check_threads, 0);
}

TEST(CacheArgs, DividesTheBudget)
{
    // The 100 MiB are used up exactly: 10 for the transaction index, 2.5 for each of the 2 filter
    // indexes, 2 for the block tree, 8 for the coins database and 75 for the coins in memory.
    const auto sizes{node::CalculateCacheSizes(ArgsWith{{"-dbcache", "100"}, {"-txindex", "1"}}, 2)};
    EXPECT_EQ(sizes.index.tx_index, 10 * MIB);
    EXPECT_EQ(sizes.index.filter_index, 5 * MIB / 2);
    EXPECT_EQ(sizes.index.txospender_index, 0);
    EXPECT_EQ(sizes.kernel.block_tree_db, 2 * MIB);
    EXPECT_EQ(sizes.kernel.coins_db, 8 * MIB);
    EXPECT_EQ(sizes.kernel.coins, 75 * MIB);
    // A negative budget is raised to the minimum of 4 MiB.
    EXPECT_EQ(GetDbCache(ArgsWith{{"-dbcache", "-5"}}), 4 * MIB);
}

TEST(CacheArgs, AHugeBudgetSaturatesAndIsWarnedOf)
{
    // 2^44 MiB are 2^64 bytes, one more than 64 bits can hold. The transaction index stops at its
    // own cap of 1024 MiB, however large the budget.
    const ArgsWith huge{{"-dbcache", "17592186044416"}, {"-txindex", "1"}};
    EXPECT_EQ(GetDbCache(huge), UINT64_MAX);
    EXPECT_EQ(node::CalculateCacheSizes(huge).index.tx_index, 1024 * MIB);

    int warnings{0};
    node::LogOversizedDbCache(ArgsWith{{"-dbcache", "450"}}, [&](const bilingual_str&) { ++warnings; });
    EXPECT_EQ(warnings, 0);
    node::LogOversizedDbCache(huge, [&](const bilingual_str&) { ++warnings; });
    EXPECT_EQ(warnings, 1);
}

} // namespace
