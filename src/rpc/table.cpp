/*
 * Keeps the commands in a map from name to a list of entries, and runs, describes or lists them.
 * `Execute` refuses a request during warm-up or after a stop request, then tries the entries of
 * that name in order until one accepts. Readers copy shared pointers out under the shared lock and
 * release it before a handler runs, so a handler may call the table itself, and a command removed
 * meanwhile lives until its call returns. Help texts and argument maps come from the same actors,
 * run in another request mode. `JSONRPCExec` wraps `Execute` on the global table and builds the
 * reply.
 */
#include "rpc/table.h"

#include "rpc/named_params.h"
#include "rpc/server.h"
#include "util/check.h"
#include "util/format.h"
#include "util/stop_requested.h"
#include "util/text.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>

CRPCTable g_rpc_table;

namespace {

/// Fails only by throwing an error object.
bool ExecuteCommand(const CRPCCommand& command, const JSONRPCRequest& request, JsonValue& result, bool last_handler)
{
    // An error object that a handler throws is a `JsonValue`, matches none of the clauses below
    // and reaches the caller unchanged.
    try {
        // Leaving the try block by return or by throw ends the listing, so a failed call does not
        // stay among the active ones.
        const ActiveRPCCommand active{request.method};
        if (!request.params.IsObject()) return command.actor(request, result, last_handler);

        // The request is const, so named parameters are put into positional order in a copy. Array
        // or null parameters have already been passed on as they are.
        JSONRPCRequest positional{request};
        positional.params = MapNamedParameters(request.params, command.arg_names);
        return command.actor(positional, result, last_handler);
    } catch (const JsonValue::type_error& error) {
        throw JSONRPCErrorObject(RPC_WRONG_TYPE, error.what());
    } catch (const std::exception& error) {
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, error.what());
    } catch (const util::StopRequested& stop) {
        // A long call that gave up because the node stops answers as every call does once the server stops.
        throw JSONRPCErrorObject(RPC_NOT_CONNECTED, stop.what());
    }
}

bool ExecuteFirstWilling(const std::vector<CRPCTable::CommandRef>& commands, const JSONRPCRequest& request,
                         JsonValue& result)
{
    for (const auto& command : commands) {
        // The last command is recognised by its address, so the loop must go by reference. Of two
        // commands, the first is told false and the second true. Only a false return passes the
        // request on; an exception ends the search.
        if (ExecuteCommand(*command, request, result, /*last_handler=*/&command == &commands.back())) return true;
    }
    return false;
}

std::optional<std::string> AskForHelp(const CRPCCommand& command, JSONRPCRequest request)
{
    request.mode = JSONRPCRequest::HELP;
    request.method = command.name;
    request.params.SetNull();
    try {
        JsonValue unused;
        // Help text arrives as a thrown `HelpResult`; an actor that returns normally has none to
        // give. Any other exception goes on to the caller.
        command.actor(request, unused, /*last_handler=*/true);
    } catch (const HelpResult& help) {
        return help.what();
    }
    return std::nullopt;
}

/// Every line ends in a line feed.
std::string ListUsageLines(const std::map<std::string, CRPCTable::CommandRef>& commands, const JSONRPCRequest& request)
{
    std::multimap<std::string, const CRPCCommand*> by_category;
    for (const auto& [name, command] : commands) {
        // The raw pointers, and the view of the category below, stay valid because `commands`
        // holds the references throughout.
        if (command->category != HIDDEN_RPC_CATEGORY) by_category.emplace(command->category + name, command.get());
    }

    std::string text;
    std::string_view category;
    std::set<intptr_t> listed;
    for (const auto& [key, command] : by_category) {
        // Of several names for one command, only the first in key order is asked, even if it then
        // gives no help.
        if (!listed.insert(command->unique_id).second) continue;
        const auto help{AskForHelp(*command, request)};
        if (!help) continue;
        if (command->category != category) {
            text += strprintf("%s== %s ==\n", category.empty() ? "" : "\n", Capitalize(command->category));
            category = command->category;
        }
        // The first line of a help text is its usage line. Without a line feed `find` returns
        // `npos`, and the whole text is taken.
        text += help->substr(0, help->find('\n')) + "\n";
    }
    return text;
}

} // namespace

CRPCCommand::CRPCCommand(std::string category, std::string name, Actor actor, std::vector<RPCArgName> arg_names,
                         intptr_t unique_id)
    : category{std::move(category)},
      name{std::move(name)},
      actor{std::move(actor)},
      arg_names{std::move(arg_names)},
      unique_id{unique_id}
{}

// The factory's address serves as the id, so entries made from the same factory count as one
// command.
CRPCCommand::CRPCCommand(std::string category, RPCMethodFactory factory)
    : category{std::move(category)}, unique_id{reinterpret_cast<intptr_t>(factory)}, factory{factory}
{
    auto method{std::make_shared<const RPCMethod>(factory())};
    method->CheckDeclaration();
    name = method->name;
    arg_names = method->ArgNamesWithFlags();
    // The name and argument names must be read before this move empties `method`. Copies of the
    // command share the one declaration through the captured pointer. This actor never declines,
    // so entries behind it under the same name are not reached by `Execute`.
    actor = [method = std::move(method)](const JSONRPCRequest& request, JsonValue& result, bool /*last_handler*/) {
        result = method->HandleRequest(request);
        return true;
    };
}

void CRPCTable::Register(std::string_view category, std::initializer_list<RPCMethodFactory> factories)
{
    for (const RPCMethodFactory factory : factories) {
        const auto command{std::make_shared<const CRPCCommand>(std::string{category}, factory)};
        Append(command->name, {command.get(), command});
    }
}

void CRPCTable::appendCommand(const std::string& name, const CRPCCommand* command)
{
    // The table runs its own copy, so the caller's object may go away; its address stays only as
    // the key for `RemoveCommand`.
    Append(name, {command, std::make_shared<const CRPCCommand>(*command)});
}

void CRPCTable::Append(const std::string& name, Entry entry)
{
    CheckNonFatal(!IsRPCRunning());
    const std::unique_lock lock{m_mutex};
    mapCommands[name].push_back(std::move(entry));
}

bool CRPCTable::RemoveCommand(const std::string& name, const CRPCCommand* command)
{
    const std::unique_lock lock{m_mutex};
    const auto found{mapCommands.find(name)};
    if (found == mapCommands.end()) return false;
    // Takes out every entry of this name with that origin, so a command appended twice goes in one
    // call.
    const size_t removed{std::erase_if(found->second, [&](const Entry& entry) { return entry.origin == command; })};
    // `FirstCommands` calls `front()` on each list, which an empty one would make undefined.
    if (found->second.empty()) mapCommands.erase(found);
    return removed > 0;
}

std::vector<CRPCTable::CommandRef> CRPCTable::Find(std::string_view name) const
{
    const std::shared_lock lock{m_mutex};
    std::vector<CommandRef> commands;
    if (const auto found{mapCommands.find(name)}; found != mapCommands.end()) {
        for (const Entry& entry : found->second) {
            commands.push_back(entry.command);
        }
    }
    return commands;
}

std::vector<std::string> CRPCTable::ListCommands() const
{
    const std::shared_lock lock{m_mutex};
    std::vector<std::string> names;
    for (const auto& [name, entries] : mapCommands) {
        names.push_back(name);
    }
    return names;
}

std::map<std::string, CRPCTable::CommandRef> CRPCTable::FirstCommands() const
{
    const std::shared_lock lock{m_mutex};
    std::map<std::string, CommandRef> commands;
    for (const auto& [name, entries] : mapCommands) {
        commands.emplace(name, entries.front().command);
    }
    return commands;
}

JsonValue CRPCTable::Execute(const JSONRPCRequest& request) const
{
    // This comes before the exemption for "stop" below, so during warm-up even "stop" is refused.
    if (std::string status; RPCIsInWarmup(&status)) throw JSONRPCErrorObject(RPC_WARMING_UP, status);
    // The one place where every command passes, from whatever source: a stop asked for, as by a fatal error, refuses
    // them all at once, though the servers stop later and the graphical program holds its stop while a box is open.
    if (request.method != "stop" && RPCStopRequested()) throw JSONRPCErrorObject(RPC_NOT_CONNECTED, "Shutting down");
    JsonValue result;
    // False means either that the name is unknown or that every handler declined; both give the
    // same error.
    if (!ExecuteFirstWilling(Find(request.method), request, result)) {
        throw JSONRPCErrorObject(RPC_METHOD_NOT_FOUND, "Method not found");
    }
    return result;
}

std::string CRPCTable::Help(std::string_view command_name, const JSONRPCRequest& request) const
{
    if (command_name.empty()) {
        const std::string listing{ListUsageLines(FirstCommands(), request)};
        // An empty listing falls through to the "unknown command" text, here with an empty name.
        if (!listing.empty()) return std::string{WithoutSuffix(listing, "\n")};
    } else if (const auto commands{Find(command_name)}; !commands.empty()) {
        if (auto help{AskForHelp(*commands.front(), request)}) return std::move(*help);
    }
    return strprintf("help: unknown command: %s", command_name);
}

JsonValue CRPCTable::DumpArgMap(const JSONRPCRequest& request) const
{
    JSONRPCRequest query{request};
    query.mode = JSONRPCRequest::ARG_MAP;
    query.params.SetNull();

    JsonValue rows{JsonValue::Array};
    for (const std::string& name : ListCommands()) {
        JsonValue result;
        // The lock is not held between listing and lookup, so a name may have gone by now; `Find`
        // then returns nothing and the name is skipped.
        if (ExecuteFirstWilling(Find(name), query, result)) rows.AppendAll(result.GetValues());
    }
    return rows;
}

JsonValue JSONRPCExec(const JSONRPCRequest& request, bool catch_errors)
{
    JsonValue result;
    JsonValue error;
    try {
        result = g_rpc_table.Execute(request);
    } catch (const JsonValue& error_object) {
        if (!catch_errors) throw;
        error = error_object;
    } catch (const std::exception& exception) {
        if (!catch_errors) throw;
        error = JSONRPCErrorObject(RPC_GENERAL_ERROR, exception.what());
    }
    // One of the two values is still null here: `error` after a success, `result` after a failure.
    return JSONRPCReplyObject(std::move(result), std::move(error), request.id, request.json_version);
}
