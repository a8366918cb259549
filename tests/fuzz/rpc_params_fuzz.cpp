// The input is one call of a command as text: the command's name on the first line, the path of the request on the
// second (empty, or "/wallet/<name>" for a wallet command), and its parameters in JSON on the rest, an array given by
// position or an object given by name. The call goes through the dispatcher to the command's own reading of its
// arguments. The node has a short chain and no peers, and one empty wallet is loaded, so a command that reaches for a
// peer, another wallet or coins is refused there, after it has read what it was sent.

#include "fees/estimator_manager.h"
#include "fuzz/fuzz.h"
#include "rpc/errors.h"
#include "rpc/method.h"
#include "rpc/methods/register.h"
#include "rpc/named_params.h"
#include "rpc/request.h"
#include "rpc/server.h"
#include "rpc/table.h"
#include "unit/support/wallet_fixture.h"
#include "util/check.h"
#include "wallet/context.h"
#include "wallet/lifecycle.h"
#include "wallet/rpc/commands.h"
#include "wallet/rpc/util.h"
#include "json/json_value.h"

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace {

/// Commands that act beyond their reply (on files, the clock, the log, the process), change the chain, the mempool,
/// the bans or the wallet's keys and flags in ways that later inputs would meet, derive without bound, or wait for the
/// chain to move. Their arguments are still mapped as the dispatcher maps them, and the wallet's names and paths among
/// them read.
const std::set<std::string, std::less<>> NOT_RUN{
    "addhdkey",
    "backupwallet",
    "clearbanned",
    "createauxblock",
    "createwallet",
    "createwalletdescriptor",
    "dumptxoutset",
    "echoipc",
    "encryptwallet",
    "exportasmap",
    "exportwatchonlywallet",
    "generate",
    "generateblock",
    "generatetoaddress",
    "generatetodescriptor",
    "getauxblock",
    "importdescriptors",
    "importmempool",
    "invalidateblock",
    "keypoolrefill",
    "loadtxoutset",
    "loadwallet",
    "logging",
    "migratewallet",
    "mockscheduler",
    "preciousblock",
    "prioritisetransaction",
    "pruneblockchain",
    "reconsiderblock",
    "restorewallet",
    "savemempool",
    "sendrawtransaction",
    "setban",
    "setmocktime",
    "setwalletflag",
    "stop",
    "submitauxblock",
    "submitblock",
    "submitheader",
    "submitpackage",
    "unloadwallet",
    "verifychain",
    "waitforblock",
    "waitforblockheight",
    "waitfornewblock",
};

/// The node's and the wallet's commands over a short regtest chain with its mempool, fee estimates and no peers, and
/// one empty wallet, "w", loaded; the wallet's commands get the wallet context as the node's loader gives it.
struct Commands {
    WalletFixture node;
    std::deque<CRPCCommand> wallet_commands;
    CRPCTable table;

    Commands()
    {
        node.MatureCoinbases(2);
        node.context.fee_estimator_man = std::make_unique<FeeRateEstimatorManager>(
            node.DataDir() / "fee_estimates.dat", /*accept_stale=*/false, node.DataDir() / "mempool_fees.dat",
            node.Mempool(), node.Chainman());
        Assert(wallet::AddWallet(node.wallet_context, node.CreateWallet("w")));
        RegisterAllCoreRpcMethods(table);
        for (const CRPCCommand& command : wallet::GetWalletRPCCommands()) {
            CRPCCommand& copy{wallet_commands.emplace_back(
                command.category, command.name,
                [this, &command](const JSONRPCRequest& request, JsonValue& result, bool last_handler) {
                    JSONRPCRequest wallet_request{request};
                    wallet_request.context = &node.wallet_context;
                    wallet_request.node_context = &node.context;
                    return command.actor(wallet_request, result, last_handler);
                },
                command.arg_names, command.unique_id)};
            copy.factory = command.factory;
            table.appendCommand(copy.name, &copy);
        }
        SetRPCWarmupFinished();
    }
};

/// An internal bug reaches the caller as an error object like any refusal; only the start of its text, which no
/// refusal that quotes an argument has, tells it apart.
void CheckRefusal(const JsonValue& error)
{
    if (!error.IsObject() || !error.HasMember("message")) return;
    const JsonValue& message{error["message"]};
    Assert(!message.IsString() || !message.GetString().starts_with("Internal bug detected"));
}

/// What a command that is not run would read first: its arguments in their places, its wallet's name and its paths.
void ReadWithoutRunning(const JSONRPCRequest& request, const CRPCCommand& command)
{
    JsonValue positional{request.params};
    if (positional.IsObject()) positional = MapNamedParameters(positional, command.arg_names);
    if (!positional.IsArray()) return;
    for (const JsonValue& argument : positional.GetValues()) {
        if (!argument.IsString()) continue;
        std::ignore = wallet::PathFromUtf8Arg(argument.GetString());
        std::ignore = wallet::GetWalletNameFromRequest(request, argument.GetString());
    }
    std::ignore = wallet::GetWalletNameFromRequest(request, std::nullopt);
}

} // namespace

void FuzzOne(FuzzedDataProvider& input)
{
    static Commands commands;

    const std::string text{input.ConsumeRemainingBytesAsString()};
    const size_t first_end{text.find('\n')};
    if (first_end == std::string::npos) return;
    const size_t second_end{text.find('\n', first_end + 1)};
    if (second_end == std::string::npos) return;

    JSONRPCRequest request;
    request.method = text.substr(0, first_end);
    request.uri = text.substr(first_end + 1, second_end - first_end - 1);
    request.context = &commands.node.context;
    if (!request.params.Read(std::string_view{text}.substr(second_end + 1))) return;
    if (!request.params.IsArray() && !request.params.IsObject()) return;

    try {
        if (NOT_RUN.contains(request.method)) {
            const auto found{commands.table.FirstCommands()};
            const auto command{found.find(request.method)};
            if (command != found.end()) ReadWithoutRunning(request, *command->second);
            return;
        }
        std::ignore = commands.table.Execute(request);
    } catch (const JsonValue& error) {
        CheckRefusal(error);
    }
}
