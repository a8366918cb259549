/*
 * Checks pool rules that need no chain: how command line options become pool options, which
 * packages are well formed, how a package is hashed, and how the queue of transactions from
 * disconnected blocks overflows. The transactions are built by Spend on made-up coins, because
 * these checks never look a coin up. ReadOptions takes its arguments through parsing, conversion
 * and the pool's constructor, and returns the error text of whichever of the last two fails, or an
 * empty one.
 */
#include "common/args.h"
#include "consensus/chain_params.h"
#include "crypto/sha256.h"
#include "mempool/disconnected_transactions.h"
#include "mempool/mempool.h"
#include "mempool/mempool_args.h"
#include "mempool/packages.h"
#include "primitives/transaction_memory.h"
#include "unit/support/chain_fixture.h"
#include "unit/support/command_line.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using testing::ElementsAre;

COutPoint Confirmed(uint32_t n)
{
    return {Txid::FromUint256(uint256::ONE), n};
}

// Each output is worth a whole coin whatever the inputs hold, so these transactions fit only
// checks that compare no amounts.
CTransactionRef Spend(const std::vector<COutPoint>& inputs, size_t output_count = 2)
{
    return MakeTransactionRef(SpendAnyone(inputs, std::vector<CAmount>(output_count, COIN)));
}

/// The first error on the way from a command line to a pool.
std::string ReadOptions(const std::vector<std::string>& arguments, kernel::MemPoolOptions& options)
{
    ArgsManager args;
    // Only the part before the equals sign is registered, so -maxmempool=5 makes -maxmempool known
    // to the parser. An argument without a value is registered whole.
    for (const std::string& argument : arguments)
        args.AddHiddenArgs({argument.substr(0, argument.find('='))});
    ParseCommandLine(args, arguments);
    bilingual_str error{ResultErrorText(node::ApplyArgsManOptions(args, *CChainParams::Main(), options))};
    // The pool is built only from options that were converted without an error. Its constructor
    // then reports through the same variable what it finds wrong with them.
    if (error.untranslated.empty()) CTxMemPool{options, error};
    return error.untranslated;
}

TEST(MempoolOptions, UnitsAreConvertedWithoutOverflow)
{
    kernel::MemPoolOptions options;
    // The largest possible number of hours would overflow when turned into seconds, so it has to
    // stop at the largest int64_t. The incremental fee of 0.00002 is 2000 for each 1000 bytes, and
    // it lifts the minimum relay rate although that option is not given.
    ASSERT_EQ(ReadOptions({"-maxmempool=5", "-limitclustersize=1", "-mempoolexpiry=9223372036854775807",
                           "-incrementalrelayfee=0.00002", "-datacarrier=0"},
                          options),
              "");
    EXPECT_EQ(options.size_limit_bytes, 5'000'000);
    EXPECT_EQ(options.cluster_vsize_limit, 1000);
    EXPECT_EQ(options.expiry_seconds, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(options.min_relay_fee_rate, CFeeRate{2000});
    EXPECT_FALSE(options.datacarrier_limit_bytes);
}

TEST(MempoolOptions, BadValuesAreNamed)
{
    const std::string count_error{"limitclustercount must be less than or equal to 64"};
    // 4294967297 is 2^32 + 1 and would pass as 1 if it were cut to 32 bits. The largest cluster
    // size stops at 9223372036854775807 bytes, which rounds up to 9223372036855 MB in the message.
    const std::pair<std::string, std::string> cases[]{
        {"-minrelaytxfee=abc", "Invalid amount for -minrelaytxfee=<amount>: 'abc'"},
        {"-acceptnonstdtxn=1", "acceptnonstdtxn is not currently supported for main chain"},
        {"-limitclustercount=64", ""},
        {"-limitclustercount=0", ""},
        {"-limitclustercount=65", count_error},
        {"-limitclustercount=-1", count_error},
        {"-limitclustercount=4294967297", count_error},
        {"-maxmempool=0", ""},
        {"-maxmempool=4", "-maxmempool must be at least 5 MB"},
        {"-maxmempool=9223372036854775807", ""},
        {"-limitclustersize=9223372036854775807", "-maxmempool must be at least 9223372036855 MB"},
    };
    for (const auto& [argument, error] : cases) {
        kernel::MemPoolOptions options;
        EXPECT_EQ(ReadOptions({argument}, options), error) << argument;
    }
}

TEST(Packages, MalformedOnesAreRefusedWithTheirReason)
{
    const CTransactionRef parent{Spend({Confirmed(0)})};
    const CTransactionRef child{Spend({{parent->GetHash(), 0}})};
    const CTransactionRef heavy{Spend({Confirmed(1)}, 2400)};
    // The heavy transaction passes alone and fails with a second one, so the total size does not
    // count for a package of one. 26 copies fail by their number before anyone sees that they are
    // equal. The conflicting spend has one output instead of two, which gives it another txid and
    // keeps it from being a duplicate. A transaction without inputs is reported as a conflict.
    const std::pair<Package, std::string> cases[]{
        {{parent, child}, "Valid"},
        {{heavy}, "Valid"},
        {{heavy, parent}, "package-too-large"},
        {Package(26, parent), "package-too-many-transactions"},
        {Package(25, parent), "package-contains-duplicates"},
        {{child, parent}, "package-not-sorted"},
        {{parent, Spend({Confirmed(0)}, 1)}, "conflict-in-package"},
        {{Spend({})}, "conflict-in-package"},
    };
    for (const auto& [package, verdict] : cases) {
        PackageValidationState state;
        EXPECT_EQ(CheckPackageForm(package, state), verdict == "Valid");
        EXPECT_EQ(state.ToString(), verdict);
    }
}

TEST(Packages, ParentsThatSpendEachOtherAreNoTree)
{
    const CTransactionRef a{Spend({Confirmed(0)})};
    const CTransactionRef b{Spend({{a->GetHash(), 0}})};
    // The last transaction spends both others, but b spends a as well, so the parents depend on
    // each other. Without b the rest is a tree.
    const CTransactionRef c{Spend({{a->GetHash(), 1}, {b->GetHash(), 0}})};
    EXPECT_TRUE(IsChildWithParents({a, b, c}));
    EXPECT_FALSE(IsChildWithParentsTree({a, b, c}));
    EXPECT_TRUE(IsChildWithParentsTree({a, c}));
    EXPECT_FALSE(IsChildWithParents({a}));
    // The child has to come last: here b is taken as the child, and c is not its parent.
    EXPECT_FALSE(IsChildWithParents({c, b}));
}

TEST(Packages, HashCoversTheWitnessHashesInTheOrderOfTheirText)
{
    Package package;
    // The text of a hash shows its bytes in reverse, so sorting by text differs from sorting by
    // the stored bytes. The map sorts by text, while the hasher gets the stored bytes.
    std::map<std::string, Wtxid> by_text;
    for (uint32_t n{0}; n < 8; ++n) {
        const Wtxid wtxid{package.emplace_back(Spend({Confirmed(n)}))->GetWitnessHash()};
        by_text.emplace(wtxid.ToString(), wtxid);
    }
    CSHA256 hasher;
    for (const auto& [text, wtxid] : by_text)
        hasher.Write(wtxid.data(), wtxid.size());
    uint256 expected;
    hasher.Finalize(expected.data());
    EXPECT_EQ(ComputePackageHash(package), expected);
}

TEST(DisconnectedTransactions, QueueRunsBackwardsAndOverflowsAtTheHighestBlock)
{
    const Package txs{Spend({Confirmed(0)}), Spend({Confirmed(1)}), Spend({Confirmed(2)}), Spend({Confirmed(3)})};
    constexpr size_t NODES{48 + 64};
    constexpr size_t ROOM_FOR_BUCKETS{200};
    // All four transactions have the same shape, so the usage of one stands for each. There is
    // room for three.
    DisconnectedBlockTransactions queue{3 * (TransactionMemoryUsage(*txs[0]) + NODES) + ROOM_FOR_BUCKETS};

    EXPECT_THAT(queue.AddTransactionsFromBlock(Package{txs[2], txs[3]}), ElementsAre());
    // The queue holds 3, 2, 1, 0 from its front, as each block goes in backwards. The fourth entry
    // is one too many and pushes out the front, txs[3], from the block disconnected first.
    EXPECT_THAT(queue.AddTransactionsFromBlock(Package{txs[0], txs[1]}), ElementsAre(txs[3]));
    // txs[3] has already left the queue, and naming it again does no harm.
    queue.removeForBlock(Package{txs[1], txs[3]});
    EXPECT_THAT(queue.take(), ElementsAre(txs[2], txs[0]));
}

} // namespace
