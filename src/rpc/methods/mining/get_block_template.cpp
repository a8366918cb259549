#include "common/hex_forms.h"
#include "interfaces/mining.h"
#include "mempool/mempool.h"
#include "net/connman/connman.h"
#include "rpc/methods/mining/mining.h"
#include "rpc/methods/mining/template_json.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/server.h"
#include "util/build_settings.h"
#include "util/check.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/time.h"
#include "validation/chainstate_manager.h"

#include <memory>

namespace {

/// For this long a template is handed out again even though the mempool has changed.
constexpr int64_t MIN_REBUILD_SECONDS{5};
/// A long poll looks at the mempool after the first of these, and then at intervals of the second.
constexpr std::chrono::seconds LONG_POLL_FIRST_CHECK{60};
constexpr std::chrono::seconds LONG_POLL_CHECK_INTERVAL{10};
constexpr size_t HASH_DIGITS{64};

/// The template that all clients share.
struct TemplateCache {
    /// What it builds on; null if there is no usable template.
    const CBlockIndex* prev{nullptr};
    /// The mempool's counter and the time when it was built.
    uint32_t transactions_updated{0};
    int64_t built_at{0};
    std::unique_ptr<interfaces::BlockTemplate> block_template;
};

TemplateCache g_template_cache GUARDED_BY(cs_main);

/// The state of the node that a template was built from, and that a long poll waits to see change.
struct LongPollId {
    uint256 tip;
    uint32_t transactions_updated{0};

    std::string ToString() const { return tip.GetHex() + std::to_string(transactions_updated); }
};

LongPollId CurrentLongPollId(interfaces::Mining& miner)
{
    LOCK(cs_main);
    return {CheckNonFatal(miner.getTip())->hash, g_template_cache.transactions_updated};
}

LongPollId ParseLongPollId(std::string_view text)
{
    const uint256 tip{ParseHashValue(text.substr(0, HASH_DIGITS), "longpollid")};
    return {tip, static_cast<uint32_t>(SaturatingAtoi<int64_t>(text.substr(HASH_DIGITS)))};
}

void WaitForChange(const LongPollId& watched, interfaces::Mining& miner, const CTxMemPool& mempool)
    LOCKS_EXCLUDED(cs_main)
{
    for (auto timeout{LONG_POLL_FIRST_CHECK}; IsRPCRunning(); timeout = LONG_POLL_CHECK_INTERVAL) {
        const auto tip{miner.waitTipChanged(watched.tip, timeout)};
        if (!tip || tip->hash != watched.tip) return;
        if (mempool.GetTransactionsUpdated() != watched.transactions_updated) return;
    }
}

void RefreshTemplateCache(const CBlockIndex& tip, interfaces::Mining& miner, const CTxMemPool& mempool)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    TemplateCache& cache{g_template_cache};
    const bool mempool_changed{mempool.GetTransactionsUpdated() != cache.transactions_updated};
    const int64_t now{GetTimeSeconds()};
    if (cache.prev == &tip && !(mempool_changed && now - cache.built_at > MIN_REBUILD_SECONDS)) return;

    // Should the build fail, the next call has to try again.
    cache.prev = nullptr;
    cache.transactions_updated = mempool.GetTransactionsUpdated();
    cache.built_at = now;
    cache.block_template = miner.createNewBlock({}, /*cooldown=*/false);
    CheckNonFatal(cache.block_template);
    cache.prev = &tip;
}

JsonValue CheckProposal(ChainstateManager& chainman, const JsonValue& data)
{
    if (!data.IsString()) throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Missing data String key for proposal");
    CBlock block;
    if (!DecodeHexBlk(block, data.GetString())) throw JSONRPCErrorObject(RPC_UNDECODABLE, "Block decode failed");

    LOCK(cs_main);
    if (const CBlockIndex * known{chainman.m_blockman.LookupBlockIndex(block.GetHash())}) {
        if (known->nStatus & BLOCK_FAILED_VALID) return "duplicate-invalid";
        return known->IsValid(BLOCK_VALID_SCRIPTS) ? "duplicate" : "duplicate-inconclusive";
    }
    return BlockValidationResultToJSON(
        TestBlockValidity(chainman.CurrentChainstate(), block, /*check_pow=*/false, /*check_merkle_root=*/true));
}

std::string ParseMode(const JsonValue& mode)
{
    if (mode.IsNull()) return "template";
    if (!mode.IsString()) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid mode");
    return mode.GetString();
}

ClientRules ParseClientRules(const JsonValue& rules)
{
    if (!rules.IsArray()) return {};
    ClientRules names;
    for (const JsonValue& rule : rules.GetValues())
        names.insert(rule.GetString());
    return names;
}

void CheckClientRules(const ClientRules& rules, const Consensus::Params& consensus)
{
    if (consensus.fSignetBlocks && !rules.contains("signet")) {
        throw JSONRPCErrorObject(
            RPC_INVALID_PARAMETER,
            R"(getblocktemplate must be called with the signet rule set (call with {"rules": ["segwit", "signet"]}))");
    }
    if (!rules.contains("segwit")) {
        throw JSONRPCErrorObject(
            RPC_INVALID_PARAMETER,
            R"(getblocktemplate must be called with the segwit rule set (call with {"rules": ["segwit"]}))");
    }
}

void CheckInStepWithNetwork(const node::NodeContext& node, interfaces::Mining& miner)
{
    if (EnsureNodeConnman(node).CountConnections(PeerDirection::Both) == 0) {
        throw JSONRPCErrorObject(RPC_NOT_CONNECTED, strprintf("%s is not connected!", build::PRODUCT_NAME));
    }
    if (miner.isInitialBlockDownload()) {
        throw JSONRPCErrorObject(RPC_IN_INITIAL_DOWNLOAD,
                                 strprintf("%s is in initial sync and waiting for blocks...", build::PRODUCT_NAME));
    }
}

JsonValue GetBlockTemplate(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    ChainstateManager& chainman{EnsureNodeChainman(node)};
    interfaces::Mining& miner{EnsureNodeMining(node)};

    const JsonValue& request{call.Arg("template_request")};
    const std::string mode{ParseMode(request["mode"])};
    if (mode == "proposal") return CheckProposal(chainman, request["data"]);
    const ClientRules client_rules{ParseClientRules(request["rules"])};
    if (mode != "template") throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid mode");
    if (!miner.isTestChain()) CheckInStepWithNetwork(node, miner);
    const CTxMemPool& mempool{EnsureNodeMempool(node)};

    if (const JsonValue & id{request["longpollid"]}; !id.IsNull()) {
        WaitForChange(id.IsString() ? ParseLongPollId(id.GetString()) : CurrentLongPollId(miner), miner, mempool);
        // A shutdown request may end the wait before the server has heard of it.
        if (!IsRPCRunning() || chainman.m_interrupt.IsSet()) {
            throw JSONRPCErrorObject(RPC_NOT_CONNECTED, "Shutting down");
        }
    }
    CheckClientRules(client_rules, chainman.GetConsensus());

    LOCK(cs_main);
    const CBlockIndex& tip{*CheckNonFatal(chainman.ActiveTip())};
    RefreshTemplateCache(tip, miner, mempool);
    return BlockTemplateToJSON(*g_template_cache.block_template, tip, chainman, client_rules,
                               CurrentLongPollId(miner).ToString());
}

std::vector<RPCArg> TemplateRequestMembers()
{
    return {
        {"mode", ArgType::STR, RPCArg::OPTIONAL,
         R"(This must be set to "template", "proposal" (see ZQP 23), or omitted)"},
        {"capabilities",
         ArgType::ARR,
         RPCArg::OPTIONAL,
         "A list of strings",
         {{"str", ArgType::STR, RPCArg::OPTIONAL,
           "client side supported feature, 'longpoll', 'coinbasevalue', 'proposal', 'serverlist', 'workid'"}}},
        {"rules",
         ArgType::ARR,
         RPCArg::REQUIRED,
         "A list of strings",
         {
             {"segwit", ArgType::STR, RPCArg::REQUIRED, "(literal) indicates client side segwit support"},
             {"str", ArgType::STR, RPCArg::OPTIONAL, "other client side supported softfork deployment"},
         }},
        {"longpollid", ArgType::STR, RPCArg::OPTIONAL,
         R"(delay processing request until the result would vary significantly from the "longpollid" of a prior )"
         "template"},
        {"data", ArgType::STR_HEX, RPCArg::OPTIONAL,
         R"(proposed block data to check, encoded in hexadecimal; valid only for mode="proposal")"},
    };
}

} // namespace

RPCMethod GetBlockTemplateMethod()
{
    return {
        .name = "getblocktemplate",
        .description = "If the request parameters include a 'mode' key, that is used to explicitly select between the "
                       "default 'template' request or a 'proposal'.\n"
                       "It returns data needed to construct a block to work on.\n"
                       "For full specification, see ZQPs 22, 23, 9, and 145:\n"
                       "    ZQP22 (templates and long polling)\n"
                       "    ZQP23 (block proposals)\n"
                       "    ZQP9 (its section on getblocktemplate changes)\n"
                       "    ZQP145 (segregated witness fields)\n",
        .args = {{"template_request", ArgType::OBJ, RPCArg::REQUIRED, "Format of the template",
                  TemplateRequestMembers()}},
        .results =
            {
                {"If the proposal was accepted with mode=='proposal'", ResultType::JSON_NULL, "", ""},
                {"If the proposal was not accepted with mode=='proposal'", ResultType::STR, "", "According to ZQP22"},
                {"Otherwise", ResultType::OBJ, "", "", BlockTemplateDoc()},
            },
        .examples = UsageExamples("getblocktemplate", R"('{"rules": ["segwit"]}')", R"({"rules": ["segwit"]})"),
        .handler = GetBlockTemplate,
    };
}
