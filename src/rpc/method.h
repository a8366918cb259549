#pragma once

#include "rpc/arg.h"
#include "rpc/errors.h"
#include "rpc/examples.h"
#include "rpc/request.h"
#include "rpc/result.h"
#include "json/json_value.h"

#include <any>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct RPCMethod;

/// What a handler is given: a request whose parameters have the number and the JSON types that `method` declares.
///
/// Arguments are looked up by their first name; an unknown one throws `NonFatalCheckError`. `T` is one of `bool`,
/// `int`, `unsigned`, `int64_t`, `uint64_t`, `double`, `std::string` and `std::string_view`, and converts and throws
/// as the getters of `JsonValue` do.
struct RPCCall {
    const RPCMethod& method;
    const JSONRPCRequest& request;
    /// The request's context, for `EnsureAnyNodeContext` and its relatives.
    const std::any& context;

    /// The parameter; if it is absent or null, the argument's `RPCArg::Default`; failing that, null.
    const JsonValue& Arg(std::string_view name) const;

    /// The value of an argument that is required or has an `RPCArg::Default`.
    template <typename T>
    T ArgValue(std::string_view name) const;

    /// The value of any argument, or nothing where `Arg` gives null.
    template <typename T>
    std::optional<T> MaybeArg(std::string_view name) const;
};

/// Returns the result, or throws the object made by `JSONRPCErrorObject`. Runs on any number of threads at once.
using RPCMethodImpl = std::function<JsonValue(const RPCCall&)>;

/// Carries a command's help text in place of its result.
class HelpResult : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// A name under which a command takes a named parameter.
struct RPCArgName {
    /// The name and its aliases, joined by '|'.
    std::string names;
    /// A member of the options object that follows it in the list, without a position of its own.
    bool named_only;

    friend bool operator==(const RPCArgName&, const RPCArgName&) = default;
};

/// The whole declaration of a command. Its help, the checks of each call and its OpenRPC entry all follow from it.
///
///     JsonValue GetBlockHash(const RPCCall& call)
///     {
///         return HashAt(call.ArgValue<int>("height")).GetHex();
///     }
///
///     RPCMethod GetBlockHashMethod()
///     {
///         return {
///             .name = "getblockhash",
///             .description = "Returns the hash of a block.\n",
///             .args = {{"height", ArgType::NUM, RPCArg::REQUIRED, "The height"}},
///             .results = {{ResultType::STR_HEX, "", "The block hash"}},
///             .examples = UsageExamples("getblockhash", "1000", "1000"),
///             .handler = GetBlockHash,
///         };
///     }
///
/// A declaration is built when its command is registered, after the options have been read, and every call shares it.
struct RPCMethod {
    std::string name;
    /// Must not begin with a line feed.
    std::string description;
    std::vector<RPCArg> args{};
    /// One shape, or several alternatives.
    RPCResults results{};
    std::string examples{};
    RPCMethodImpl handler;

    /// Throws `NonFatalCheckError` if a name is used twice or a default does not fit the type of its argument.
    void CheckDeclaration() const;

    /// Checks the positional parameters, runs the handler and, with -rpcdoccheck, checks what it returned.
    /// Throws `HelpResult` when help is asked for or the number of parameters is wrong.
    JsonValue HandleRequest(const JSONRPCRequest& request) const;

    /// The help text.
    std::string ToString() const;

    /// Optional arguments before a required one cannot be left out.
    bool AcceptsArgCount(size_t count) const;
    size_t GetParamIndex(std::string_view arg_name) const;
    std::vector<RPCArgName> ArgNamesWithFlags() const;
    /// For every name of every argument, the row `[command, position, name, is a string]`.
    JsonValue ListArgPositions() const;
};

/// Must give the same declaration every time, on any thread.
using RPCMethodFactory = RPCMethod (*)();

inline constexpr bool DEFAULT_RPC_DOC_CHECK{false};

/// Whether -rpcdoccheck is on.
bool IsRpcDocCheckEnabled();

/// Whether `-deprecatedrpc=<name>` is given.
bool IsDeprecatedRpcAllowed(std::string_view name);
