// What the wallet holds: its balance, and its balance split by how far each part can be trusted.

#include "common/json_forms.h"
#include "rpc/method.h"
#include "util/sync.h"
#include "wallet/keys/flags.h"
#include "wallet/receive.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

namespace wallet {
namespace {

JsonValue GetBalanceHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);

    if (const auto dummy{call.MaybeArg<std::string>("dummy")}; dummy && *dummy != "*") {
        throw JSONRPCErrorObject(RPC_DEPRECATED, "dummy first argument must be excluded or set to \"*\".");
    }
    const int min_depth{call.ArgValue<int>("minconf")};
    const bool avoid_reuse{GetAvoidReuseFlag(*wallet, call.request.params[3])};
    return ValueFromAmount(GetBalance(*wallet, min_depth, avoid_reuse).trusted);
}

JsonValue GetBalancesHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);

    const Balance balance{GetBalance(*wallet, /*min_depth=*/0, /*avoid_reuse=*/true, /*include_nonmempool=*/true)};
    JsonValue mine{JsonValue::Object};
    mine.AppendMember("trusted", ValueFromAmount(balance.trusted));
    mine.AppendMember("untrusted_pending", ValueFromAmount(balance.untrusted_pending));
    mine.AppendMember("immature", ValueFromAmount(balance.immature));
    mine.AppendMember("nonmempool", ValueFromAmount(balance.nonmempool));
    if (wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) mine.AppendMember("used", ValueFromAmount(balance.used));

    JsonValue reply{JsonValue::Object};
    reply.AppendMember("mine", std::move(mine));
    AppendLastProcessedBlock(reply, *wallet);
    return reply;
}

} // namespace

RPCMethod GetBalanceMethod()
{
    return {
        .name = "getbalance",
        .description = "Returns the total available balance.\nThe available balance is what the wallet considers "
                       "currently spendable, and is\nthus affected by options which limit spendability such as "
                       "-spendzeroconfchange.\n",
        .args =
            {
                {"dummy", ArgType::STR, RPCArg::OPTIONAL,
                 "Remains for backward compatibility. Must be excluded or set to \"*\".",
                 RPCArgOptions{.placeholder = true}},
                {"minconf", ArgType::NUM, RPCArg::Default{0},
                 "Only include transactions confirmed at least this many times."},
                {"include_watchonly", ArgType::BOOL, RPCArg::Default{false}, "No longer used"},
                {"avoid_reuse", ArgType::BOOL, RPCArg::Default{true},
                 "(only available if avoid_reuse wallet flag is set) Do not include balance in dirty outputs; "
                 "addresses are considered dirty if they have previously been used in a transaction."},
            },
        .results = {{ResultType::AMOUNT, "amount",
                     "The total amount in " + CURRENCY_UNIT + " received for this wallet."}},
        .examples = "\nThe total amount in the wallet with 0 or more confirmations\n" +
                    CliUsageExample("getbalance", "") +
                    "\nThe total amount in the wallet with at least 6 confirmations\n" +
                    CliUsageExample("getbalance", "\"*\" 6") + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("getbalance", "\"*\", 6"),
        .handler = GetBalanceHandler,
    };
}

RPCMethod GetBalancesMethod()
{
    return {
        .name = "getbalances",
        .description = "Returns an object with all balances in " + CURRENCY_UNIT + ".\n",
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::OBJ,
                          "mine",
                          "balances from outputs that the wallet can sign",
                          {
                              {ResultType::AMOUNT, "trusted",
                               "trusted balance (outputs created by the wallet or confirmed outputs)"},
                              {ResultType::AMOUNT, "untrusted_pending",
                               "untrusted pending balance (outputs created by others that are in the mempool)"},
                              {ResultType::AMOUNT, "immature", "balance from immature coinbase outputs"},
                              {ResultType::AMOUNT, "nonmempool",
                               "sum of coins that are spent by transactions not in the mempool (usually an "
                               "over-estimate due to not accounting for change or spends that conflict with each "
                               "other)"},
                              {ResultType::AMOUNT, "used", RPCResult::OPTIONAL,
                               "(only present if avoid_reuse is set) balance from coins sent to addresses that were "
                               "previously spent from (potentially privacy violating)"},
                          }},
                         LastProcessedBlockDoc(),
                     }}},
        .examples = UsageExamples("getbalances"),
        .handler = GetBalancesHandler,
    };
}

} // namespace wallet
