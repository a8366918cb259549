#pragma once

#include "rpc/method.h"
#include "rpc/request.h"
#include "json/json_value.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

/// The category of commands that `help` and the OpenRPC document list only on request.
inline constexpr std::string_view HIDDEN_RPC_CATEGORY{"hidden"};

/// One entry of the command table.
struct CRPCCommand {
    /// Fills `result` and returns true, or returns false to let the next command of the same name try.
    using Actor = std::function<bool(const JSONRPCRequest& request, JsonValue& result, bool last_handler)>;

    CRPCCommand(std::string category, std::string name, Actor actor, std::vector<RPCArgName> arg_names,
                intptr_t unique_id);
    /// Builds the declaration once, checks it, and serves every request from it.
    CRPCCommand(std::string category, RPCMethodFactory factory);

    std::string category;
    std::string name;
    Actor actor;
    std::vector<RPCArgName> arg_names;
    /// Entries that share it are one command, which `help` lists once.
    intptr_t unique_id;
    /// The OpenRPC document lists only entries that have one.
    RPCMethodFactory factory{nullptr};
};

/// The commands by name. Every request, from whatever source, runs through it. Any thread may call any member, and so
/// may a handler: no lock is held while a command runs.
class CRPCTable
{
public:
    using CommandRef = std::shared_ptr<const CRPCCommand>;

    /// Adds a command for each factory, under the name that it declares.
    void Register(std::string_view category, std::initializer_list<RPCMethodFactory> factories);

    /// Adds a copy of `command` behind any others of this name. Throws `NonFatalCheckError` once the server runs.
    void appendCommand(const std::string& name, const CRPCCommand* command);
    /// Takes out what was appended from this address; false if nothing was. Calls under way run to their end.
    bool RemoveCommand(const std::string& name, const CRPCCommand* command);

    /// The result of the first command of the request's name that handles it. Every failure is thrown as an error
    /// object; during warm-up every request fails, and once the node has asked to stop every one but "stop"
    /// (`SetRPCStopSignal`).
    JsonValue Execute(const JSONRPCRequest& request) const;

    /// The names, in order.
    std::vector<std::string> ListCommands() const;
    /// The command that was registered first under each name.
    std::map<std::string, CommandRef> FirstCommands() const;

    /// The help of one command, or if `command_name` is empty the usage lines of all, by category.
    std::string Help(std::string_view command_name, const JSONRPCRequest& request) const;
    /// The rows of `RPCMethod::ListArgPositions` for all commands.
    JsonValue DumpArgMap(const JSONRPCRequest& request) const;

private:
    struct Entry {
        /// Only ever compared.
        const CRPCCommand* origin;
        CommandRef command;
    };

    void Append(const std::string& name, Entry entry);
    std::vector<CommandRef> Find(std::string_view name) const;

    mutable std::shared_mutex m_mutex;
    /// Guarded by `m_mutex`. No list is empty.
    std::map<std::string, std::vector<Entry>, std::less<>> mapCommands;
};

/// The commands of this process. Start-up fills it before `StartRPC`.
extern CRPCTable g_rpc_table;

/// Runs a request against `g_rpc_table` and returns the reply object. A failure becomes an error reply if
/// `catch_errors` is set, and is thrown otherwise.
JsonValue JSONRPCExec(const JSONRPCRequest& request, bool catch_errors);
