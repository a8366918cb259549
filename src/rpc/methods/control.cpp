/*
 * Answers questions about the server and its commands, and shuts the node down on request. Each
 * command is a pair of functions: a handler that computes the reply, and a builder that returns
 * the description with the handler in it. The registration function at the end hands the builders
 * to the command table. The help and OpenRPC handlers read the global table in turn, so their
 * replies follow from what has been registered there.
 */
#include "rpc/methods/control.h"

#include "common/system.h"
#include "logging/logger.h"
#include "node/context.h"
#include "rpc/methods/node_access.h"
#include "rpc/openrpc.h"
#include "rpc/server.h"
#include "rpc/table.h"
#include "util/build_settings.h"
#include "util/check.h"
#include "util/format.h"
#include "util/time.h"

namespace {

/// Makes `help` return the argument positions of all commands, against which the client's conversion table is checked.
constexpr std::string_view DUMP_CONVERSIONS{"dump_all_command_conversions"};

JsonValue GetOpenRpcInfo(const RPCCall& call)
{
    return OpenRPCDocument(g_rpc_table, call.ArgValue<bool>("show_hidden"));
}

RPCMethod GetOpenRpcInfoMethod()
{
    return {
        .name = "getopenrpcinfo",
        .description = "Returns an OpenRPC document for currently available RPC commands.\n",
        .args = {{"show_hidden", ArgType::BOOL, RPCArg::Default{false},
                  "Also include hidden RPC commands and arguments."}},
        .results = {OpenRPCDocumentResultDoc()},
        .examples = UsageExamples("getopenrpcinfo"),
        .handler = GetOpenRpcInfo,
    };
}

// Gives the same document as getopenrpcinfo, but takes no argument, so hidden commands can't be
// asked for here.
JsonValue Discover(const RPCCall&)
{
    return OpenRPCDocument(g_rpc_table, /*show_hidden=*/false);
}

RPCMethod DiscoverMethod()
{
    return {
        .name = "rpc.discover",
        .description = "Returns an OpenRPC schema as a description of this service.\n",
        .results = {OpenRPCDocumentResultDoc()},
        .examples = UsageExamples("rpc.discover"),
        .handler = Discover,
    };
}

JsonValue GetRpcInfo(const RPCCall&)
{
    JsonValue active_commands{JsonValue::Array};
    // Works on the list returned by the call, and each entry carries its own start time.
    for (const RPCCommandExecutionInfo& command : ListActiveRPCCommands()) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("method", command.method);
        // The steady clock keeps durations right when the system time is changed. The clock is
        // read anew for each entry, so the figures are taken at slightly different moments.
        entry.AppendMember("duration", Ticks<std::chrono::microseconds>(SteadyClock::now() - command.start));
        active_commands.Append(std::move(entry));
    }
    JsonValue result{JsonValue::Object};
    result.AppendMember("active_commands", std::move(active_commands));
    result.AppendMember("logpath", PathToUtf8String(GlobalLogger().m_file_path));
    return result;
}

RPCMethod GetRpcInfoMethod()
{
    const RPCResults command{
        {ResultType::STR, "method", "The name of the RPC command"},
        {ResultType::NUM, "duration", "The running time in microseconds"},
    };
    const RPCResults info{
        {ResultType::ARR,
         "active_commands",
         "All active commands",
         {{ResultType::OBJ, "", "Information about an active command", command}}},
        {ResultType::STR, "logpath", "The complete file path to the debug log"},
    };
    return {
        .name = "getrpcinfo",
        .description = "Returns details of the RPC server.\n",
        .results = {{ResultType::OBJ, "", "", info}},
        .examples = UsageExamples("getrpcinfo"),
        .handler = GetRpcInfo,
    };
}

JsonValue Help(const RPCCall& call)
{
    const std::string_view command{call.MaybeArg<std::string_view>("command").value_or("")};
    // Tested before the table is asked for help, so that this word is not looked up as the name of
    // a command.
    if (command == DUMP_CONVERSIONS) return g_rpc_table.DumpArgMap(call.request);
    return g_rpc_table.Help(command, call.request);
}

RPCMethod HelpMethod()
{
    // The dump is not a string, so it needs a result form of its own beside the help text. The
    // silent elision option goes with its being hidden.
    const RPCResult conversions{ResultType::ANY_TYPE,
                                "",
                                strprintf("The command conversions. (Hidden in %s)", DUMP_CONVERSIONS),
                                RPCResults{},
                                {.elision = RPCResultOptions::SILENT}};
    return {
        .name = "help",
        .description = "List all commands, or get help for a specified command.\n",
        .args = {{"command", ArgType::STR, RPCArg::DefaultText{"all commands"}, "The command to get help on"}},
        .results = {{ResultType::STR, "", "The help text"}, conversions},
        .handler = Help,
    };
}

// Used for the reply and for its documentation alike, so the two can't drift apart.
std::string StopReply()
{
    return strprintf("%s stopping", build::PRODUCT_NAME);
}

JsonValue Stop(const RPCCall& call)
{
    // Read first: a call that is answered with an error must not have stopped the node.
    const std::chrono::milliseconds wait{call.MaybeArg<int>("wait").value_or(0)};

    // Both the node context and the callback in it must be present, otherwise the call fails
    // without stopping anything.
    const auto& request_shutdown{CheckNonFatal(EnsureAnyNodeContext(call.context).shutdown_request)};
    // The request is made before the pause, so the shutdown is already under way while the reply
    // is held back. A request that returns false becomes an error instead of a reply that claims
    // success.
    CheckNonFatal(request_shutdown());
    // Zero, the value for an omitted argument, and negative numbers skip the pause. A wait of 500
    // delays the reply by half a second.
    if (wait > 0ms) SleepUninterruptible(wait);
    return StopReply();
}

RPCMethod StopMethod()
{
    // The `wait` argument is marked as hidden, yet the handler reads it like any other.
    return {
        .name = "stop",
        .description = strprintf("Request a graceful shutdown of %s.", build::PRODUCT_NAME),
        .args = {{"wait", ArgType::NUM, RPCArg::OPTIONAL, "how long to wait in ms", {.hidden = true}}},
        .results = {{ResultType::STR, "", "A string with the content '" + StopReply() + "'"}},
        .handler = Stop,
    };
}

JsonValue Uptime(const RPCCall&)
{
    // The conversion to whole seconds drops the fraction, so 59.9 seconds are reported as 59.
    return Ticks<std::chrono::seconds>(GetUptime());
}

RPCMethod UptimeMethod()
{
    return {
        .name = "uptime",
        .description = "Returns the total uptime of the server.\n",
        .results = {{ResultType::NUM, "", "The number of seconds that the server has been running"}},
        .examples = UsageExamples("uptime"),
        .handler = Uptime,
    };
}

} // namespace

void RegisterControlRpcMethods(CRPCTable& table)
{
    // A builder must be listed here for its command to exist, and for help and the OpenRPC
    // document to show it.
    table.Register("control",
                   {GetOpenRpcInfoMethod, DiscoverMethod, GetRpcInfoMethod, HelpMethod, StopMethod, UptimeMethod});
}
