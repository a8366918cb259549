// The commands that wait for the chain to move. Each occupies a worker thread while it does.

#include "interfaces/mining.h"
#include "node/context.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "util/check.h"
#include "util/time.h"
#include "validation/signals.h"

#include <chrono>
#include <optional>

namespace {

using interfaces::BlockRef;
/// Empty for no limit.
using Timeout = std::optional<std::chrono::milliseconds>;

// Maps the argument to an optional limit: 1500 becomes 1500 ms, 0 becomes empty and -1 is an
// error. Callers must test the optional itself, since an empty value means to wait without limit
// and not to return at once.
Timeout ParseTimeout(const RPCCall& call)
{
    const int milliseconds{call.ArgValue<int>("timeout")};
    if (milliseconds < 0) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Negative timeout");
    if (milliseconds == 0) return std::nullopt;
    return std::chrono::milliseconds{milliseconds};
}

JsonValue BlockRefToJSON(const BlockRef& block)
{
    JsonValue result{JsonValue::Object};
    result.AppendMember("hash", block.hash.GetHex());
    result.AppendMember("height", block.height);
    return result;
}

/// Follows the tip until it is one that `is_awaited`, the time is up or the node stops. Describes the last one seen.
JsonValue WaitForTip(const RPCCall& call, const auto& is_awaited)
{
    // Parsed first, so a negative timeout is an error even if the awaited block is already the
    // tip.
    const Timeout timeout{ParseTimeout(call)};
    interfaces::Mining& miner{EnsureNodeMining(EnsureAnyNodeContext(call.context))};
    // There must be a tip to start from, and its absence is an internal error rather than
    // something to wait for.
    BlockRef tip{*CheckNonFatal(miner.getTip())};

    // Taken once, before the loop, so the timeout limits the whole call and does not start again
    // with each new tip.
    const auto start{SteadyClock::now()};
    // Tested before the first wait, so a condition that already holds is answered immediately.
    while (!is_awaited(tip)) {
        // With a timeout of 1000 ms and an unwanted new tip after 400 ms, the next round may wait
        // 600 ms at most. Without a timeout the value stays at the maximum and the check below
        // never ends the loop.
        const MillisecondsDouble time_left{timeout ? MillisecondsDouble{start + *timeout - SteadyClock::now()}
                                                   : MillisecondsDouble::max()};
        if (time_left <= MillisecondsDouble::zero()) break;
        // Passing the hash seen last means that a tip which changed between two rounds counts as a
        // change and is not missed.
        const std::optional<BlockRef> next{miner.waitTipChanged(tip.hash, time_left)};
        // An empty result means that no new tip came before the time was up or the node began to
        // stop. `tip` still holds the last one seen, which becomes the answer.
        if (!next) break;
        tip = *next;
    }
    return BlockRefToJSON(tip);
}

std::string WaitDescription(const std::string& purpose)
{
    return purpose + "\n\nReturns the current block on timeout or exit.\n\n"
                     "Make sure to use no RPC timeout (quorvane-cli -rpcclienttimeout=0)";
}

// The default of 0 is the value that ParseTimeout turns into no limit.
RPCArg TimeoutArg()
{
    return {"timeout", ArgType::NUM, RPCArg::Default{0},
            "Time in milliseconds to wait for a response. 0 indicates no timeout."};
}

RPCResults WaitResults()
{
    return {{ResultType::OBJ,
             "",
             "",
             {{ResultType::STR_HEX, "hash", "The blockhash"}, {ResultType::NUM, "height", "Block height"}}}};
}

// Any change of tip will do here, so a single wait is enough and the loop of WaitForTip is not
// needed.
JsonValue WaitForNewBlock(const RPCCall& call)
{
    const Timeout timeout{ParseTimeout(call)};
    interfaces::Mining& miner{EnsureNodeMining(EnsureAnyNodeContext(call.context))};
    // Read before the wait because it has two uses: the hash to compare with when the caller gives
    // none, and the answer when nothing changes.
    const BlockRef tip{*CheckNonFatal(miner.getTip())};
    const JsonValue& given_tip{call.Arg("current_tip")};
    // A caller that names the tip it knows closes the gap between its last look and this call. If
    // the chain has moved on in between, the wait ends at once with the newer block.
    const uint256 known_hash{given_tip.IsNull() ? tip.hash : ParseHashValue(given_tip, "current_tip")};

    const auto next{timeout ? miner.waitTipChanged(known_hash, *timeout) : miner.waitTipChanged(known_hash)};
    // On timeout the reply is the tip as it was on entry, which can differ from the `current_tip`
    // that the caller passed.
    return BlockRefToJSON(next.value_or(tip));
}

RPCMethod WaitForNewBlockMethod()
{
    return {
        .name = "waitfornewblock",
        .description = WaitDescription("Waits for any new block and returns useful info about it."),
        .args = {TimeoutArg(),
                 {"current_tip", ArgType::STR_HEX, RPCArg::OPTIONAL,
                  "Method waits for the chain tip to differ from this."}},
        .results = WaitResults(),
        .examples = UsageExamples("waitfornewblock", "1000", "1000"),
        .handler = WaitForNewBlock,
    };
}

// The block counts only while it is the tip. One that already has others on top of it does not end
// the wait, so a call without a timeout then goes on until the node stops.
JsonValue WaitForBlock(const RPCCall& call)
{
    const uint256 hash{ParseHashValue(call.Arg("blockhash"), "blockhash")};
    // The lambda may capture `hash` by reference because WaitForTip is done with it before this
    // function returns.
    return WaitForTip(call, [&](const BlockRef& tip) { return tip.hash == hash; });
}

RPCMethod WaitForBlockMethod()
{
    return {
        .name = "waitforblock",
        .description = WaitDescription("Waits for a specific new block and returns useful info about it."),
        .args = {{"blockhash", ArgType::STR_HEX, RPCArg::REQUIRED, "Block hash to wait for."}, TimeoutArg()},
        .results = WaitResults(),
        .examples = UsageExamples("waitforblock", EXAMPLE_BLOCK_HASH + " 1000", EXAMPLE_BLOCK_HASH + ", 1000"),
        .handler = WaitForBlock,
    };
}

JsonValue WaitForBlockHeight(const RPCCall& call)
{
    const int height{call.ArgValue<int>("height")};
    // The comparison is not for equality, since the tip can advance by several blocks between two
    // looks. Waiting for 100 also ends when the tip goes from 99 to 102, and the reply then shows
    // 102.
    return WaitForTip(call, [&](const BlockRef& tip) { return tip.height >= height; });
}

RPCMethod WaitForBlockHeightMethod()
{
    return {
        .name = "waitforblockheight",
        .description =
            WaitDescription("Waits for (at least) block height and returns the height and hash\nof the current tip."),
        .args = {{"height", ArgType::NUM, RPCArg::REQUIRED, "Block height to wait for."}, TimeoutArg()},
        .results = WaitResults(),
        .examples = UsageExamples("waitforblockheight", "100 1000", "100, 1000"),
        .handler = WaitForBlockHeight,
    };
}

JsonValue SyncWithValidationQueue(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    // Blocks this worker thread until the events queued so far have been handled. A node without
    // validation signals gives an internal error.
    CheckNonFatal(node.validation_signals)->SyncWithValidationInterfaceQueue();
    // An empty value is JSON null, as the documented result states.
    return {};
}

RPCMethod SyncWithValidationQueueMethod()
{
    return {
        .name = "syncwithvalidationinterfacequeue",
        .description =
            "Waits for the validation interface queue to catch up on everything that was there when we entered this function.\n",
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = UsageExamples("syncwithvalidationinterfacequeue"),
        .handler = SyncWithValidationQueue,
    };
}

} // namespace

void RegisterWaitRpcMethods(CRPCTable& table)
{
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {WaitForNewBlockMethod, WaitForBlockMethod, WaitForBlockHeightMethod});
    // Registered under the hidden category, apart from the three waiting commands.
    table.Register(HIDDEN_RPC_CATEGORY, {SyncWithValidationQueueMethod});
}
