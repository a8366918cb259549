#include "common/json_forms.h"
#include "interfaces/warnings.h"
#include "mempool/mempool.h"
#include "mining/block_assembler.h"
#include "node/context.h"
#include "rpc/methods/difficulty.h"
#include "rpc/methods/mining/mining.h"
#include "rpc/methods/node_access.h"
#include "rpc/result_helpers.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

#include <algorithm>

namespace {

constexpr int DEFAULT_HASH_RATE_WINDOW{120};
/// In place of a number of blocks, and of a height.
constexpr int SINCE_LAST_RETARGET{-1};
constexpr int AT_THE_TIP{-1};

/// The work of the `window` blocks up to `last`, over the time that they span.
double EstimateHashRate(const CBlockIndex& last, int window)
{
    const CBlockIndex* first{&last};
    uint32_t earliest{last.nTime};
    uint32_t latest{last.nTime};
    for (; window > 0 && first->pprev; --window) {
        first = first->pprev;
        earliest = std::min(earliest, first->nTime);
        latest = std::max(latest, first->nTime);
    }
    if (earliest == latest) return 0;
    return (last.nChainWork - first->nChainWork).getdouble() / (latest - earliest);
}

JsonValue GetNetworkHashPs(const RPCCall& call)
{
    const ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    LOCK(cs_main);
    const int height{call.ArgValue<int>("height")};
    int window{call.ArgValue<int>("nblocks")};
    if (window <= 0 && window != SINCE_LAST_RETARGET) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid nblocks. Must be a positive number or -1.");
    }
    const CChain& chain{chainman.ActiveChain()};
    if (height != AT_THE_TIP && !chain[height]) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Block does not exist at specified height");
    }

    const CBlockIndex* last{height == AT_THE_TIP ? chain.Tip() : chain[height]};
    if (!last) return 0;
    if (window == SINCE_LAST_RETARGET) {
        window = static_cast<int>(last->nHeight % chainman.GetConsensus().RetargetInterval() + 1);
    }
    return EstimateHashRate(*last, window);
}

void AppendWorkRequired(const CBlockIndex& entry, const Consensus::Params& consensus, JsonValue& object)
{
    object.AppendMember("bits", strprintf("%08x", entry.nBits));
    object.AppendMember("difficulty", DifficultyFromBits(entry.nBits));
    object.AppendMember("target", GetTarget(entry, consensus.powLimit).GetHex());
}

JsonValue DescribeNextBlock(CBlockIndex& tip, const Consensus::Params& consensus)
{
    CBlockIndex next;
    FillNextBlockIndex(tip, consensus, next);
    JsonValue result{JsonValue::Object};
    result.AppendMember("height", next.nHeight);
    AppendWorkRequired(next, consensus, result);
    return result;
}

JsonValue GetMiningInfo(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    const CTxMemPool& mempool{EnsureNodeMempool(node)};
    const ChainstateManager& chainman{EnsureNodeChainman(node)};
    const Consensus::Params& consensus{chainman.GetConsensus()};
    const node::MiningOptions mining_options{node::ApplyDefaultBlockCreateOptions(node.mining_args)};

    LOCK(cs_main);
    const CChain& active_chain{chainman.ActiveChain()};
    CBlockIndex& tip{*CheckNonFatal(active_chain.Tip())};
    JsonValue result{JsonValue::Object};
    result.AppendMember("blocks", tip.nHeight);
    if (const auto weight{node::BlockAssembler::m_last_block_weight})
        result.AppendMember("currentblockweight", *weight);
    if (const auto count{node::BlockAssembler::m_last_block_tx_count}) result.AppendMember("currentblocktx", *count);
    AppendWorkRequired(tip, consensus, result);
    result.AppendMember("networkhashps", EstimateHashRate(tip, DEFAULT_HASH_RATE_WINDOW));
    result.AppendMember("pooledtx", mempool.size());
    result.AppendMember("blockmintxfee",
                        ValueFromAmount(CheckNonFatal(mining_options.block_min_fee_rate)->GetFeePerK()));
    result.AppendMember("chain", chainman.GetParams().GetChainTypeString());
    result.AppendMember("next", DescribeNextBlock(tip, consensus));
    if (chainman.GetParams().GetChainType() == ChainType::SIGNET) {
        result.AppendMember("signet_challenge", HexStr(consensus.signet_challenge));
    }
    result.AppendMember("warnings",
                        node::GetWarningsForRpc(*CheckNonFatal(node.warnings), IsDeprecatedRpcAllowed("warnings")));
    return result;
}

RPCResults MiningInfoDoc()
{
    return {
        {ResultType::NUM, "blocks", "The current block"},
        {ResultType::NUM, "currentblockweight", RPCResult::OPTIONAL,
         "The block weight (including reserved weight for block header, txs count and coinbase tx) of the last "
         "assembled block (only present if a block was ever assembled)"},
        {ResultType::NUM, "currentblocktx", RPCResult::OPTIONAL,
         "The number of block transactions (excluding coinbase) of the last assembled block (only present if a block "
         "was ever assembled)"},
        {ResultType::STR_HEX, "bits", "The current nBits, compact representation of the block difficulty target"},
        {ResultType::NUM, "difficulty", "The current difficulty"},
        {ResultType::STR_HEX, "target", "The current target"},
        {ResultType::NUM, "networkhashps", "The network hashes per second"},
        {ResultType::NUM, "pooledtx", "The size of the mempool"},
        {ResultType::AMOUNT, "blockmintxfee",
         "Minimum feerate of packages selected for block inclusion in " + CURRENCY_UNIT + "/kvB"},
        {ResultType::STR, "chain", "current network name (main, test, testnet4, signet, regtest)"},
        {ResultType::STR_HEX, "signet_challenge", RPCResult::OPTIONAL,
         "The block challenge (aka. block script), in hexadecimal (only present if the current network is a signet)"},
        {ResultType::OBJ,
         "next",
         "The next block",
         {
             {ResultType::NUM, "height", "The next height"},
             {ResultType::STR_HEX, "bits", "The next target nBits"},
             {ResultType::NUM, "difficulty", "The next difficulty"},
             {ResultType::STR_HEX, "target", "The next target"},
         }},
        WarningsDoc(),
    };
}

} // namespace

RPCMethod GetNetworkHashPsMethod()
{
    return {
        .name = "getnetworkhashps",
        .description = "Returns the estimated network hashes per second based on the last n blocks.\n"
                       "Pass in [blocks] to override # of blocks, -1 specifies since last difficulty change.\n"
                       "Pass in [height] to estimate the network speed at the time when a certain block was found.\n",
        .args =
            {
                {"nblocks", ArgType::NUM, RPCArg::Default{DEFAULT_HASH_RATE_WINDOW},
                 "The number of previous blocks to calculate estimate from, or -1 for blocks since last difficulty "
                 "change."},
                {"height", ArgType::NUM, RPCArg::Default{AT_THE_TIP}, "To estimate at the time of the given height."},
            },
        .results = {{ResultType::NUM, "", "Hashes per second estimated"}},
        .examples = UsageExamples("getnetworkhashps"),
        .handler = GetNetworkHashPs,
    };
}

RPCMethod GetMiningInfoMethod()
{
    return {
        .name = "getmininginfo",
        .description = "Returns a json object containing mining-related information.",
        .results = {{ResultType::OBJ, "", "", MiningInfoDoc()}},
        .examples = UsageExamples("getmininginfo"),
        .handler = GetMiningInfo,
    };
}
