// The hidden commands that exist for tests: they move the node's clocks, or echo their arguments.

#include "consensus/chain_params.h"
#include "interfaces/chain_client.h"
#include "interfaces/echo.h"
#include "interfaces/init.h"
#include "kernel/cs_main.h"
#include "node/context.h"
#include "rpc/method.h"
#include "rpc/methods/node_access.h"
#include "rpc/methods/utility/utility.h"
#include "rpc/table.h"
#include "util/check.h"
#include "util/format.h"
#include "util/scheduler.h"
#include "util/time.h"
#include "validation/signals.h"

#include <limits>

namespace {

/// Block headers hold their time in 32 bits.
constexpr int64_t MAX_MOCK_TIME{std::numeric_limits<uint32_t>::max()};
constexpr std::chrono::seconds MAX_SCHEDULER_STEP{std::chrono::hours{1}};
constexpr int ECHO_ARG_COUNT{10};

void RequireMockableChain(const RPCCall& call)
{
    if (!Params().AllowsMockTime())
        throw std::runtime_error{call.method.name + " is for regression testing (-regtest mode) only"};
}

JsonValue SetNodeMockTime(const RPCCall& call)
{
    RequireMockableChain(call);

    // Validation must not see the clock jump in the middle of a step.
    LOCK(cs_main);
    const auto time{call.ArgValue<int64_t>("timestamp")};
    if (time < 0 || time > MAX_MOCK_TIME) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 strprintf("Mocktime must be in the range [0, %s], not %s.", MAX_MOCK_TIME, time));
    }
    SetMockTime(time);
    for (const auto& client : EnsureAnyNodeContext(call.context).chain_clients)
        client->setMockTime(time);
    return {};
}

RPCMethod SetMockTimeMethod()
{
    return {
        .name = "setmocktime",
        .description = "Set the local time to given timestamp (-regtest only)\n",
        .args = {{"timestamp", ArgType::NUM, RPCArg::REQUIRED,
                  UNIX_EPOCH_TIME_TEXT + "\n"
                                         "Pass 0 to go back to using the system time."}},
        .results = {{ResultType::JSON_NULL, "", ""}},
        .handler = SetNodeMockTime,
    };
}

JsonValue MockScheduler(const RPCCall& call)
{
    RequireMockableChain(call);

    const std::chrono::seconds delta{call.ArgValue<int64_t>("delta_time")};
    if (delta.count() < 1 || delta > MAX_SCHEDULER_STEP)
        throw std::runtime_error{"delta_time must be between 1 and 3600 seconds (1 hr)"};

    // The chain clients run their tasks on this scheduler too, so one step moves those as well.
    const node::NodeContext& node_context{EnsureAnyNodeContext(call.context)};
    CheckNonFatal(node_context.scheduler)->AdvanceMockTime(delta);
    CheckNonFatal(node_context.validation_signals)->SyncWithValidationInterfaceQueue();
    return {};
}

RPCMethod MockSchedulerMethod()
{
    return {
        .name = "mockscheduler",
        .description = "Bump the scheduler into the future (-regtest only)\n",
        .args = {{"delta_time", ArgType::NUM, RPCArg::REQUIRED,
                  "Number of seconds to forward the scheduler into the future."}},
        .results = {{ResultType::JSON_NULL, "", ""}},
        .handler = MockScheduler,
    };
}

JsonValue Echo(const RPCCall& call)
{
    const JsonValue& arg9{call.Arg("arg9")};
    if (arg9.IsString()) CheckNonFatal(arg9.GetString() != "trigger_internal_bug");
    return call.request.params;
}

RPCMethod EchoMethod()
{
    std::vector<RPCArg> args;
    for (int position{0}; position < ECHO_ARG_COUNT; ++position) {
        args.emplace_back(strprintf("arg%d", position), ArgType::STR, RPCArg::OPTIONAL, "",
                          RPCArgOptions{.no_type_check = true});
    }
    return {
        .name = "echo",
        .description = "Simply echo back the input arguments. This command is for testing.\n\n"
                       "It will return an internal bug report when arg9='trigger_internal_bug' is passed.\n\n"
                       "The difference between echo and echojson is that echojson has argument conversion "
                       "enabled in the client-side table in quorvane-cli and the GUI. There is no server-side "
                       "difference.",
        .args = std::move(args),
        .results = {{ResultType::ANY_TYPE, "", "Returns whatever was passed in"}},
        .handler = Echo,
    };
}

RPCMethod EchoJsonMethod()
{
    RPCMethod method{EchoMethod()};
    method.name = "echojson";
    return method;
}

JsonValue EchoIpc(const RPCCall& call)
{
    interfaces::Init& init{*CheckNonFatal(EnsureAnyNodeContext(call.context).init)};
    return CheckNonFatal(init.makeEcho())->echo(call.ArgValue<std::string>("arg"));
}

RPCMethod EchoIpcMethod()
{
    return {
        .name = "echoipc",
        .description = "Echo back the input argument, passing it through a spawned process in a multiprocess "
                       "build.\n"
                       "This command is for testing.\n",
        .args = {{"arg", ArgType::STR, RPCArg::REQUIRED, "The string to echo"}},
        .results = {{ResultType::STR, "echo", "The echoed string."}},
        .examples = UsageExamples("echo", R"("Hello world")", R"("Hello world")"),
        .handler = EchoIpc,
    };
}

} // namespace

void RegisterTestingRpcMethods(CRPCTable& table)
{
    table.Register(HIDDEN_RPC_CATEGORY,
                   {SetMockTimeMethod, MockSchedulerMethod, EchoMethod, EchoJsonMethod, EchoIpcMethod});
}
