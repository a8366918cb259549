// What the process logs, and how much locked memory it uses.

#include "logging/logger.h"
#include "rpc/method.h"
#include "rpc/methods/utility/utility.h"
#include "rpc/table.h"
#include "support/locked_pool.h"
#include "util/format.h"

namespace {

JsonValue LockedPoolToJSON()
{
    const LockedPool::Stats stats{SecureLockedPool().GetStats()};
    JsonValue result{JsonValue::Object};
    result.AppendMember("used", stats.used);
    result.AppendMember("free", stats.free);
    result.AppendMember("total", stats.total);
    result.AppendMember("locked", stats.locked);
    result.AppendMember("chunks_used", stats.chunks_used);
    result.AppendMember("chunks_free", stats.chunks_free);
    return result;
}

JsonValue GetMemoryInfo(const RPCCall& call)
{
    const auto mode{call.ArgValue<std::string>("mode")};
    if (mode == "mallocinfo") throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "mallocinfo mode not available");
    if (mode != "stats") throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("unknown mode %s", mode));

    JsonValue result{JsonValue::Object};
    result.AppendMember("locked", LockedPoolToJSON());
    return result;
}

RPCResults LockedPoolDoc()
{
    return {
        {ResultType::NUM, "used", "Number of bytes used"},
        {ResultType::NUM, "free", "Number of bytes available in current arenas"},
        {ResultType::NUM, "total", "Total number of bytes managed"},
        {ResultType::NUM, "locked",
         "Amount of bytes that succeeded locking. If this number is smaller than total, locking "
         "pages failed at some point and key data could be swapped to disk."},
        {ResultType::NUM, "chunks_used", "Number allocated chunks"},
        {ResultType::NUM, "chunks_free", "Number unused chunks"},
    };
}

RPCMethod GetMemoryInfoMethod()
{
    return {
        .name = "getmemoryinfo",
        .description = "Returns an object containing information about memory usage.\n",
        .args = {{"mode", ArgType::STR, RPCArg::Default{"stats"},
                  "determines what kind of information is returned.\n"
                  "  - \"stats\" returns general statistics about memory usage in the daemon.\n"
                  "  - \"mallocinfo\" returns an XML string describing low-level heap state (only available"
                  " if compiled with glibc)."}},
        .results = {{"mode \"stats\"",
                     ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::OBJ, "locked", "Information about locked memory manager", LockedPoolDoc()}}},
                    {"mode \"mallocinfo\"", ResultType::STR, "", "\"<malloc version=\"1\">...\""}},
        .examples = UsageExamples("getmemoryinfo"),
        .handler = GetMemoryInfo,
    };
}

/// An unknown name ends the list; the names before it stay applied.
void ApplyLoggingCategories(const JsonValue& names, bool enable)
{
    if (names.IsNull()) return;
    QZLog::Logger& logger{GlobalLogger()};
    for (const JsonValue& element : names.GetValues()) {
        const std::string& name{element.GetString()};
        const bool known{enable ? logger.TurnOnCategory(name) : logger.TurnOffCategory(name)};
        if (!known) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "unknown logging category " + name);
    }
}

JsonValue Logging(const RPCCall& call)
{
    ApplyLoggingCategories(call.Arg("include"), /*enable=*/true);
    ApplyLoggingCategories(call.Arg("exclude"), /*enable=*/false);

    JsonValue result{JsonValue::Object};
    for (const auto& [name, enabled] : GlobalLogger().ListCategories())
        result.AppendMember(name, enabled);
    return result;
}

RPCMethod LoggingMethod()
{
    return {
        .name = "logging",
        .description = "Gets and sets the logging configuration.\n"
                       "When called without an argument, returns the list of categories with status that are "
                       "currently being debug logged or not.\n"
                       "When called with arguments, adds or removes categories from debug logging and return the"
                       " lists above.\n"
                       "The arguments are evaluated in order \"include\", \"exclude\".\n"
                       "If an item is both included and excluded, it will thus end up being excluded.\n"
                       "The valid logging categories are: " +
                       GlobalLogger().CategoryListText() +
                       "\n"
                       "In addition, the following are available as category names with special meanings:\n"
                       "  - \"all\",  \"1\" : represent all logging categories.\n",
        .args = {{"include",
                  ArgType::ARR,
                  RPCArg::OPTIONAL,
                  "The categories to add to debug logging",
                  {{"include_category", ArgType::STR, RPCArg::OPTIONAL, "the valid logging category"}}},
                 {"exclude",
                  ArgType::ARR,
                  RPCArg::OPTIONAL,
                  "The categories to remove from debug logging",
                  {{"exclude_category", ArgType::STR, RPCArg::OPTIONAL, "the valid logging category"}}}},
        .results = {{ResultType::OBJ_ANY_KEYS,
                     "",
                     "keys are the logging categories, and values indicates its status",
                     {{ResultType::BOOL, "category", "if being debug logged or not. false:inactive, true:active"}}}},
        .examples = UsageExamples("logging", R"("[\"all\"]" "[\"http\"]")", R"(["all"], ["leveldb"])"),
        .handler = Logging,
    };
}

} // namespace

void RegisterDiagnosticRpcMethods(CRPCTable& table)
{
    table.Register("control", {GetMemoryInfoMethod, LoggingMethod});
}
