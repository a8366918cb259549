// The command that sums up all unspent outputs, by walking them or from the statistics index.

#include "common/json_forms.h"
#include "index/coin_stats_index.h"
#include "node/context.h"
#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/blockchain/utxo_access.h"
#include "rpc/methods/node_access.h"
#include "rpc/table.h"
#include "storage/coins_db.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"
#include "validation/coin_stats.h"

#include <utility>

namespace {

using kernel::CCoinsStats;
using kernel::CoinStatsHashType;

// Names are matched exactly, case included, so "MuHash" is refused with an error instead of
// falling back to a default.
CoinStatsHashType ParseCoinStatsHashType(std::string_view name)
{
    if (name == "hash_serialized_3") return CoinStatsHashType::HASH_SERIALIZED;
    if (name == "muhash") return CoinStatsHashType::MUHASH;
    if (name == "none") return CoinStatsHashType::NONE;
    throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("'%s' is not a valid hash_type", name));
}

/// The block that the call asks about; null for the tip.
const CBlockIndex* ParseTarget(const RPCCall& call, CoinStatsHashType hash_type, ChainstateManager& chainman)
{
    // Each check below refuses a combination that only the walk could serve. GetTxOutSetInfo
    // relies on this: whenever it chooses the walk, no target is set, so a requested block is
    // never silently replaced by the tip.
    const JsonValue& hash_or_height{call.Arg("hash_or_height")};
    // This comes before the checks because they concern past blocks only. For the tip,
    // hash_serialized_3 and a false use_index are both allowed.
    if (hash_or_height.IsNull()) return nullptr;
    // The coins database holds one state of the set, while the index keeps a record for each block
    // it has processed.
    if (!g_coin_stats_index)
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Querying specific block heights requires coinstatsindex");
    // This hash type leads to the walk even when the index runs, so it can't be combined with a
    // chosen block.
    if (hash_type == CoinStatsHashType::HASH_SERIALIZED) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "hash_serialized_3 hash type cannot be queried for a specific block");
    }
    // The argument defaults to true, so only a caller who passes false explicitly is refused here.
    if (!call.ArgValue<bool>("use_index")) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Cannot set use_index to false when querying for a specific block");
    }
    return ParseHashOrHeight(hash_or_height, chainman);
}

/// Lets an index that follows the tip take in the latest blocks. One that is catching up must have reached `target`.
void AwaitIndex(const CoinStatsIndex& index, const CBlockIndex* target)
{
    // The order of the two tests matters: the wait also runs for a call without a target, which
    // then returns whatever the outcome. A synced index needs no height check.
    if (index.BlockUntilSyncedToCurrentChain() || !target) return;
    // An index that is still catching up can already answer for the blocks behind it. With the
    // index at height 750, a target at 700 or 750 passes and one at 751 is refused.
    if (const int height{index.GetSummary().best_block_height}; target->nHeight > height) {
        throw JSONRPCErrorObject(
            RPC_INTERNAL_ERROR,
            strprintf("Unable to get data because coinstatsindex is still syncing. Current height: %d", height));
    }
}

// Turns an empty result, from the index or from the walk, into the error for an unreadable set. It
// returns a copy, so callers can pass a temporary optional.
CCoinsStats StatsOrThrow(const std::optional<CCoinsStats>& stats)
{
    if (!stats) ThrowUnreadableUtxoSet();
    return *stats;
}

/// The members that do not depend on where the figures come from.
JsonValue StatsToJSON(const CCoinsStats& stats, CoinStatsHashType hash_type)
{
    // The amount is optional and is dereferenced further down, so its presence is checked before
    // any of the reply is built.
    CheckNonFatal(stats.total_amount.has_value());
    JsonValue result{JsonValue::Object};
    result.AppendMember("height", stats.height);
    result.AppendMember("bestblock", stats.block_hash.GetHex());
    result.AppendMember("txouts", stats.transaction_outputs);
    result.AppendMember("bogosize", stats.bogo_size);
    // With NONE the reply has no hash member at all, rather than an empty or zero one.
    if (hash_type != CoinStatsHashType::NONE) {
        // The member is named after the algorithm, with the same spelling that
        // ParseCoinStatsHashType accepts. HASH_SERIALIZED is the only type left for the second
        // name, so a new hash type would need its own case here.
        result.AppendMember(hash_type == CoinStatsHashType::MUHASH ? "muhash" : "hash_serialized_3",
                            stats.serialized_hash.GetHex());
    }
    result.AppendMember("total_amount", ValueFromAmount(*stats.total_amount));
    return result;
}

// The four fields are running totals over the chain up to the block of `stats`. BlockInfoToJSON
// therefore gets the share of one block by subtracting the sum for its parent.
CAmount TotalUnspendable(const CCoinsStats& stats)
{
    return stats.total_unspendables_genesis_block + stats.total_unspendables_duplicate_coinbases +
           stats.total_unspendables_scripts + stats.total_unspendables_unclaimed_rewards;
}

/// What one block added to the running totals.
JsonValue BlockInfoToJSON(const CCoinsStats& after, const CCoinsStats& before)
{
    // Taking a pointer to the member makes sure that the same field is read from both records. A
    // total of 150 after the block and 100 before it gives 50.
    const auto added{[&](CAmount CCoinsStats::*total) { return ValueFromAmount(after.*total - before.*total); }};
    // These three totals are kept in 256 bits, as amounts summed over the whole chain can outgrow
    // a 64-bit amount.
    const auto added_wide{[&](arith_uint256 CCoinsStats::*total) {
        // The subtraction is done at full width and only the difference is narrowed. Totals of
        // 2^64 + 7 and 2^64 + 2 give 5, which fits an amount although neither total does.
        return ValueFromAmount(static_cast<CAmount>((after.*total - before.*total).GetLow64()));
    }};

    // The split by category is built first, because it is nested in the result below.
    JsonValue unspendables{JsonValue::Object};
    unspendables.AppendMember("genesis_block", added(&CCoinsStats::total_unspendables_genesis_block));
    unspendables.AppendMember("zqp30", added(&CCoinsStats::total_unspendables_duplicate_coinbases));
    unspendables.AppendMember("scripts", added(&CCoinsStats::total_unspendables_scripts));
    unspendables.AppendMember("unclaimed_rewards", added(&CCoinsStats::total_unspendables_unclaimed_rewards));

    JsonValue result{JsonValue::Object};
    result.AppendMember("prevout_spent", added_wide(&CCoinsStats::total_prevout_spent_amount));
    result.AppendMember("coinbase", added_wide(&CCoinsStats::total_coinbase_amount));
    result.AppendMember("new_outputs_ex_coinbase", added_wide(&CCoinsStats::total_new_outputs_ex_coinbase_amount));
    // This is the difference of the two sums, so it equals the four entries of `unspendables`
    // added together. A new category must go into both TotalUnspendable and the list above to keep
    // that true.
    result.AppendMember("unspendable", ValueFromAmount(TotalUnspendable(after) - TotalUnspendable(before)));
    result.AppendMember("unspendables", std::move(unspendables));
    return result;
}

// Describes one block from two index records, its own and its parent's. The totals come from the
// first, and the changes made by the block come from the difference.
JsonValue DescribeFromIndex(const CoinStatsIndex& index, const CBlockIndex& entry, CoinStatsHashType hash_type)
{
    const CCoinsStats stats{StatsOrThrow(index.LookUpStats(entry))};
    // The first block of the chain has no parent, so a default record serves as its starting
    // point. For any other block a missing parent record fails the whole call, since the changes
    // could not be worked out.
    const CCoinsStats previous{entry.pprev ? StatsOrThrow(index.LookUpStats(*entry.pprev)) : CCoinsStats{}};
    auto result = StatsToJSON(stats, hash_type);
    result.AppendMember("total_unspendable_amount", ValueFromAmount(TotalUnspendable(stats)));
    result.AppendMember("block_info", BlockInfoToJSON(stats, previous));
    return result;
}

// Computes the figures afresh from the coins database, which takes long on a large set. The
// interruption callback is handed down so that the computation can be broken off.
JsonValue DescribeByWalking(Chainstate& chainstate, CoinStatsHashType hash_type,
                            const std::function<void()>& interruption_point)
{
    // The lock is taken only to fetch the pointer, so this function does not hold up other users
    // of cs_main while the coins are being read.
    const CCoinsViewDB* const coins{WITH_LOCK(cs_main, return &chainstate.CoinsDB())};
    const CCoinsStats stats{
        StatsOrThrow(kernel::ComputeUTXOStats(hash_type, *coins, chainstate.m_blockman, interruption_point))};
    auto result = StatsToJSON(stats, hash_type);
    // These two members exist only in this form of the reply, while DescribeFromIndex adds two
    // others. That is why the documentation marks all four as optional.
    result.AppendMember("transactions", stats.transactions);
    result.AppendMember("disk_size", stats.disk_size);
    return result;
}

// Finds the block that the coins database stands at, which may differ from the active tip if the
// chain has moved since the flush.
const CBlockIndex& LastFlushedBlock(Chainstate& chainstate)
{
    // One hold of the lock covers both reading the best block hash and looking it up. A hash
    // without a block entry is treated as an internal error.
    LOCK(cs_main);
    return *CheckNonFatal(chainstate.m_blockman.LookupBlockIndex(chainstate.CoinsDB().GetBestBlock()));
}

// Chooses between two sources: the index when it runs, is wanted and can supply the hash, and the
// walk otherwise. Both describe the set as of a flushed state or of a block that the caller named.
JsonValue GetTxOutSetInfo(const RPCCall& call)
{
    // Parsed before the flush, so that a misspelt name costs no disk work.
    const CoinStatsHashType hash_type{ParseCoinStatsHashType(call.ArgValue<std::string_view>("hash_type"))};
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    ChainstateManager& chainman{EnsureNodeChainman(node)};
    Chainstate& chainstate{chainman.ActiveChainstate()};
    // Recent changes may sit in the memory cache only. Both the walk and LastFlushedBlock read the
    // database, so without the flush they would report an older state.
    FlushCoinsOrThrow(chainstate);
    const CBlockIndex* const target{ParseTarget(call, hash_type, chainman)};

    // The index cannot keep the serialized hash, which depends on the order of the coins.
    if (!g_coin_stats_index || !call.ArgValue<bool>("use_index") || hash_type == CoinStatsHashType::HASH_SERIALIZED) {
        // No target can be set here, because ParseTarget has refused a block for each of the three
        // conditions that lead to this branch.
        return DescribeByWalking(chainstate, hash_type, node.rpc_interruption_point);
    }
    // The block is fixed before the wait for the index, so blocks that connect meanwhile do not
    // change which one is described.
    const CBlockIndex& entry{target ? *target : LastFlushedBlock(chainstate)};
    // This passes `target` and not `entry`, so a call about the tip gets no error here while the
    // index is catching up. If the record is still missing, the lookup that follows reports it.
    AwaitIndex(*g_coin_stats_index, target);
    return DescribeFromIndex(*g_coin_stats_index, entry, hash_type);
}

// One object documents both forms of the reply. It has to follow StatsToJSON and the two
// describing functions, so a member added to one form only belongs here as optional.
RPCResults TxOutSetInfoDoc()
{
    const RPCResults unspendables{
        {ResultType::AMOUNT, "genesis_block", "The unspendable amount of the Genesis block subsidy"},
        {ResultType::AMOUNT, "zqp30", "Transactions overridden by duplicates (no longer possible with ZQP30)"},
        {ResultType::AMOUNT, "scripts", "Amounts sent to scripts that are unspendable (for example OP_RETURN outputs)"},
        {ResultType::AMOUNT, "unclaimed_rewards",
         "Fee rewards that miners did not claim in their coinbase transaction"},
    };
    const RPCResults block_info{
        {ResultType::AMOUNT, "prevout_spent", "Total amount of all prevouts spent in this block"},
        {ResultType::AMOUNT, "coinbase", "Coinbase subsidy amount of this block"},
        {ResultType::AMOUNT, "new_outputs_ex_coinbase", "Total amount of new outputs created by this block"},
        {ResultType::AMOUNT, "unspendable", "Total amount of unspendable outputs created in this block"},
        {ResultType::OBJ, "unspendables", "Detailed view of the unspendable categories", unspendables},
    };
    return {
        {ResultType::NUM, "height", "The block height (index) of the returned statistics"},
        {ResultType::STR_HEX, "bestblock", "The hash of the block at which these statistics are calculated"},
        {ResultType::NUM, "txouts", "The number of unspent transaction outputs"},
        {ResultType::NUM, "bogosize", "Database-independent, meaningless metric indicating the UTXO set size"},
        {ResultType::STR_HEX, "hash_serialized_3", RPCResult::OPTIONAL,
         "The serialized hash (only present if 'hash_serialized_3' hash_type is chosen)"},
        {ResultType::STR_HEX, "muhash", RPCResult::OPTIONAL,
         "The serialized hash (only present if 'muhash' hash_type is chosen)"},
        {ResultType::AMOUNT, "total_amount", "The total amount of coins in the UTXO set"},
        {ResultType::NUM, "transactions", RPCResult::OPTIONAL,
         "The number of transactions with unspent outputs (not available when coinstatsindex is used)"},
        {ResultType::NUM, "disk_size", RPCResult::OPTIONAL,
         "The estimated size of the chainstate on disk (not available when coinstatsindex is used)"},
        {ResultType::AMOUNT, "total_unspendable_amount", RPCResult::OPTIONAL,
         "The total amount of coins permanently excluded from the UTXO set (only available if coinstatsindex is used)"},
        {ResultType::OBJ, "block_info", RPCResult::OPTIONAL,
         "Info on amounts in the block at this block height (only available if coinstatsindex is used)", block_info},
    };
}

std::string TxOutSetInfoExamples()
{
    constexpr std::string_view NAME{"gettxoutsetinfo"};
    // Sets use_index to false to show an argument being given by name while the block in between
    // is left out.
    const RPCExampleArgs named{{"hash_type", "muhash"}, {"use_index", false}};
    // Where two texts are passed, the first separates the arguments with spaces for the command
    // line and the second with commas for JSON.
    return UsageExamples(NAME) + UsageExamples(NAME, R"("none")", R"("none")") +
           UsageExamples(NAME, R"("none" 1000)", R"("none", 1000)") +
           UsageExamples(NAME, R"("none" ')" + EXAMPLE_BLOCK_HASH + "'", R"("none", )" + EXAMPLE_BLOCK_HASH) +
           CliNamedUsageExample(NAME, named) + JsonRpcNamedUsageExample(NAME, named);
}

// The defaults declared here are the values that the handler reads for omitted arguments. A call
// without arguments therefore asks for hash_serialized_3 and walks the set, even on a node that
// runs the index.
RPCMethod GetTxOutSetInfoMethod()
{
    return {
        .name = "gettxoutsetinfo",
        .description = "Returns statistics about the unspent transaction output set.\n"
                       "Note this call may take some time if you are not using coinstatsindex.\n",
        .args =
            {
                {"hash_type", ArgType::STR, RPCArg::Default{"hash_serialized_3"},
                 "Which UTXO set hash should be calculated. Options: 'hash_serialized_3' (the legacy algorithm), 'muhash', 'none'."},
                {"hash_or_height", ArgType::NUM, RPCArg::DefaultText{"the current best block"},
                 "The block hash or height of the target height (only available with coinstatsindex).",
                 HashOrHeightOptions()},
                {"use_index", ArgType::BOOL, RPCArg::Default{true}, "Use coinstatsindex, if available."},
            },
        .results = {{ResultType::OBJ, "", "", TxOutSetInfoDoc()}},
        .examples = TxOutSetInfoExamples(),
        .handler = GetTxOutSetInfo,
    };
}

} // namespace

void RegisterUtxoStatsRpcMethods(CRPCTable& table)
{
    // The list holds the function that builds the description, not a finished description.
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {GetTxOutSetInfoMethod});
}
