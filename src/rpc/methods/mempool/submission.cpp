// The submission of one transaction to the network.

#include "common/args.h"
#include "common/hex_forms.h"
#include "net/connman/options.h"
#include "netbase/reachable.h"
#include "node/transaction.h"
#include "policy/policy.h"
#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/mempool/common.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"

namespace {

node::BroadcastMethod ChooseBroadcastMethod(const ArgsManager& args)
{
    if (!args.GetBoolArg("-privatebroadcast", DEFAULT_PRIVATE_BROADCAST))
        return node::BroadcastMethod::MEMPOOL_AND_RELAY;
    if (!g_reachable_networks.Contains(NET_ONION) && !g_reachable_networks.Contains(NET_I2P)) {
        throw JSONRPCErrorObject(
            RPC_GENERAL_ERROR, "-privatebroadcast is enabled, but none of the Tor or I2P networks is reachable. Maybe "
                               "the location of the Tor proxy couldn't be retrieved from the Tor daemon at startup. "
                               "Check whether the Tor daemon is running and that -torcontrol, -torpassword and -i2psam "
                               "are configured properly.");
    }
    return node::BroadcastMethod::PRIVATE;
}

JsonValue SendRawTransaction(const RPCCall& call)
{
    const CAmount max_burn{ParseAmountValue(call.Arg("maxburnamount"))};
    CMutableTransaction decoded;
    if (!DecodeHexTx(decoded, call.ArgValue<std::string_view>("hexstring"))) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE, "TX decode failed. Make sure the tx has at least one input.");
    }
    CheckBurnLimit(decoded, max_burn);
    const CTransactionRef tx{MakeTransactionRef(std::move(decoded))};
    const CAmount max_fee{ParseMaxFeeRateArg(call.Arg("maxfeerate")).GetFee(GetVirtualTransactionSize(*tx))};

    node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    const node::BroadcastMethod method{ChooseBroadcastMethod(EnsureNodeArgs(node))};
    std::string reason;
    const auto outcome{node::BroadcastTransaction(node, tx, reason, max_fee, method, /*wait_for_listeners=*/true)};
    if (outcome != node::TransactionError::OK) throw JSONRPCTransactionErrorObject(outcome, reason);
    return tx->GetHash().GetHex();
}

RPCMethod SendRawTransactionMethod()
{
    return {
        .name = "sendrawtransaction",
        .description = "Submit a raw transaction (serialized, hex-encoded) to the network.\n\n"
                       "If -privatebroadcast is disabled, then the transaction will be put into the\n"
                       "local mempool of the node and will be sent unconditionally to all currently\n"
                       "connected peers, so using sendrawtransaction for manual rebroadcast will degrade\n"
                       "privacy by leaking the transaction's origin, as nodes will normally not\n"
                       "rebroadcast non-wallet transactions already in their mempool.\n\n"
                       "If -privatebroadcast is enabled, then the transaction will be sent via\n"
                       "dedicated, short-lived connections to Tor or I2P peers, or to IPv4/IPv6 peers\n"
                       "via the Tor network. This provides best-effort concealment of the transaction's "
                       "origin.\n"
                       "Private broadcast is experimental and may change in future releases.\n"
                       "Submission does not itself add the transaction to the local mempool; normal\n"
                       "mempool acceptance and relay apply when it is received back from the network.\n"
                       "The private broadcast queue is bounded: when it is full, this RPC fails and\n"
                       "the transaction is not scheduled until an existing one completes or is\n"
                       "aborted. Use getprivatebroadcastinfo to inspect the queue and abortprivatebroadcast to "
                       "abort.\n\n"
                       "A specific exception, RPC_TRANSACTION_ALREADY_IN_UTXO_SET, may throw if the transaction "
                       "cannot be added to the mempool.\n\n"
                       "Related RPCs: createrawtransaction, signrawtransactionwithkey\n",
        .args =
            {
                {"hexstring", ArgType::STR_HEX, RPCArg::REQUIRED, "The hex string of the raw transaction"},
                MaxFeeRateArg(),
                MaxBurnAmountArg(),
            },
        .results = {{ResultType::STR_HEX, "", "The transaction hash in hex"}},
        .examples = SigningExamples() + "\nSend the transaction (signed hex)\n" +
                    CliUsageExample("sendrawtransaction", R"("signedhex")") + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("sendrawtransaction", R"("signedhex")"),
        .handler = SendRawTransaction,
    };
}

} // namespace

void RegisterSubmissionRpcMethods(CRPCTable& table)
{
    table.Register("rawtransactions", {SendRawTransactionMethod});
}
