/*
 * Owns the process's HTTP server and takes it through its life, from the command-line options to
 * shutdown. `InitHTTPServer` builds the server with its allowed subnets and binds it, and
 * `StartHTTPServer` adds the workers and the socket thread. `InterruptHTTPServer` then turns new
 * requests away, and `StopHTTPServer` lets the accepted ones finish before closing the sockets.
 * `g_http_server` is shared by these functions without a lock, so they rely on being called from
 * one thread.
 */
#include "http/service.h"

#include "common/args.h"
#include "common/chain_selection.h"
#include "common/messages.h"
#include "http/dispatch.h"
#include "http/server.h"
#include "interfaces/ui_signals.h"
#include "logging/log.h"
#include "netbase/resolve.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/text.h"
#include "util/translation.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct Endpoint {
    std::string host;
    uint16_t port;
};

// Null until `InitHTTPServer` creates it. `StopHTTPServer` keeps the object, so the bound
// addresses can still be queried afterwards.
std::unique_ptr<HTTPServer> g_http_server;

// Zero and negative settings become 1: -rpcthreads=0 still gives one worker. It also matters for
// -rpcmaxconnections, where a negative number cast to `size_t` would turn into a huge limit.
int PositiveOption(const std::string& name, int default_value)
{
    return std::max(gArgs.GetIntegerArg<int>(name, default_value), 1);
}

/// Loopback, and whatever -rpcallowip adds.
util::Result<std::vector<CSubNet>> ReadAllowedSubnets()
{
    std::vector subnets{LookupSubNet("127.0.0.0/8"), LookupSubNet("::1")};
    for (const std::string& text : gArgs.GetArgs("-rpcallowip")) {
        subnets.push_back(LookupSubNet(text));
        // One bad entry rejects the whole list, so a typing error stops start-up instead of
        // silently shutting out a network.
        if (subnets.back().IsValid()) continue;
        return util::Error{Untranslated(
            strprintf("Invalid -rpcallowip subnet specification: %s. Valid values are a single IP (e.g. 1.2.3.4), a "
                      "network/netmask (e.g. 1.2.3.4/255.255.255.0), a network/CIDR (e.g. 1.2.3.4/24), all ipv4 "
                      "(0.0.0.0/0), or all ipv6 (::/0). RFC4193 is allowed only if -cjdnsreachable=0.",
                      text))};
    }
    LogDebug(QZLog::HTTP, "Allowing HTTP connections from: %s\n",
             Join(subnets, "", [](const CSubNet& subnet) { return subnet.ToString() + " "; }));
    return subnets;
}

util::Result<std::vector<Endpoint>> ParseEndpoints(const std::vector<std::string>& texts, uint16_t default_port)
{
    std::vector<Endpoint> endpoints;
    for (const std::string& text : texts) {
        Endpoint& endpoint{endpoints.emplace_back(Endpoint{"", default_port})};
        if (!SplitHostPort(text, endpoint.port, endpoint.host)) {
            LogError("%s\n", InvalidPortErrMsg("-rpcbind", text).untranslated);
            return util::Error{InvalidPortErrMsg("-rpcbind", text)};
        }
    }
    return endpoints;
}

/// Loopback alone, unless the user has said both where to listen and whom to admit.
util::Result<std::vector<Endpoint>> GetBindAddresses()
{
    const auto port{static_cast<uint16_t>(gArgs.GetIntegerArg("-rpcport", BaseParams().RPCPort()))};
    const std::vector<std::string> binds{gArgs.GetArgs("-rpcbind")};
    const bool has_allow_list{!gArgs.GetArgs("-rpcallowip").empty()};
    // Given only one of the two options, the function warns and falls through to loopback; given
    // neither, it does so silently. The result is never empty on success, which `InitHTTPServer`
    // relies on when it counts failures.
    if (has_allow_list && !binds.empty()) return ParseEndpoints(binds, port);

    if (has_allow_list) {
        LogWarning("Option -rpcallowip was specified without -rpcbind; this doesn't usually make sense");
    }
    if (!binds.empty()) {
        LogWarning("Option -rpcbind was ignored because -rpcallowip was not specified, refusing to allow everyone to "
                   "connect");
    }
    return std::vector<Endpoint>{{"::1", port}, {"127.0.0.1", port}};
}

/// Empty when bound; otherwise why the address was not bound, naming it, for the user.
std::string Bind(HTTPServer& server, const Endpoint& endpoint)
{
    LogInfo("Binding RPC on address %s port %i", endpoint.host, endpoint.port);
    // Numeric addresses only: a host name is not resolved and is reported as a failed lookup.
    const std::optional<CService> address{Lookup(endpoint.host, endpoint.port, /*allow_lookup=*/false)};
    if (!address) {
        LogWarning("Could not bind RPC on address %s port %i: Address lookup failed.", endpoint.host, endpoint.port);
        return strprintf("Could not bind RPC on address %s port %i: Address lookup failed.", endpoint.host,
                         endpoint.port);
    }
    // A wildcard address draws a warning but is still bound.
    if (address->IsBindAny()) {
        LogWarning("The RPC server is not safe to expose to untrusted networks such as the public internet");
    }
    const auto bound{server.BindAndStartListening(*address)};
    if (bound) return {};
    LogWarning("Binding RPC on address %s failed: %s", address->ToStringAddrPort(), bound.error());
    return bound.error();
}

/// Why the server cannot start, after the words that start-up has always begun its message with, and that scripts
/// and the GUI's users look for.
util::Error CannotStart(const bilingual_str& cause)
{
    return util::Error{strprintf(Translate("Unable to start HTTP server. %s"), cause)};
}

} // namespace

util::Result<void> InitHTTPServer()
{
    // Ends any earlier server first, so its sockets are closed before the same addresses are bound
    // again, and a failure below cannot leave the old one in place.
    g_http_server.reset();
    auto subnets{ReadAllowedSubnets()};
    if (!subnets) return CannotStart(subnets.error());

    HTTPServer::Options options{
        .allowed_subnets = std::move(*subnets),
        .idle_timeout = std::chrono::seconds{gArgs.GetIntegerArg("-rpcservertimeout", DEFAULT_HTTP_SERVER_TIMEOUT)},
        .max_connections = static_cast<size_t>(PositiveOption("-rpcmaxconnections", DEFAULT_HTTP_MAX_CONNECTIONS)),
    };
    g_http_server = std::make_unique<HTTPServer>(std::move(options), MaybeDispatchRequestToWorker);

    const auto endpoints{GetBindAddresses()};
    if (!endpoints) return CannotStart(endpoints.error());
    std::vector<std::string> failures;
    for (const Endpoint& endpoint : *endpoints) {
        if (std::string failure{Bind(*g_http_server, endpoint)}; !failure.empty()) failures.push_back(failure);
    }
    if (failures.size() == endpoints->size()) {
        LogError("Unable to bind any endpoint for RPC server");
        return CannotStart(Untranslated(Join(failures, " ")));
    }
    LogDebug(QZLog::HTTP, "Initialized HTTP server");

    const int queue_depth{PositiveOption("-rpcworkqueue", DEFAULT_HTTP_WORKQUEUE)};
    // Must be set before `StartHTTPServer`, after which requests can begin to queue.
    SetHTTPWorkQueueDepth(queue_depth);
    LogDebug(QZLog::HTTP, "set work queue of depth %d\n", queue_depth);
    return {};
}

std::vector<CService> HTTPServerAddresses()
{
    return g_http_server ? g_http_server->BoundAddresses() : std::vector<CService>{};
}

bool StartHTTPServer()
{
    const int threads{PositiveOption("-rpcthreads", DEFAULT_HTTP_THREADS)};
    LogInfo("Starting HTTP server with %d worker threads", threads);
    // The workers come first, so that the socket thread never dispatches a request before they
    // have started. `InitHTTPServer` must have succeeded, as the server is used below without a
    // null check.
    if (!StartHTTPWorkers(threads)) return false;
    g_http_server->StartSocketsThreads();
    return true;
}

void InterruptHTTPServer()
{
    LogDebug(QZLog::HTTP, "Interrupting HTTP server");
    // The dispatcher is replaced before the workers are interrupted: once `SetDispatcher` returns,
    // no further request can reach their queue through the old one.
    if (g_http_server) g_http_server->SetDispatcher(RejectRequest);
    InterruptHTTPWorkers();
}

void StopHTTPServer()
{
    LogDebug(QZLog::HTTP, "Stopping HTTP server");
    LogDebug(QZLog::HTTP, "Waiting for HTTP worker threads to exit\n");
    // The socket thread must still be running while the workers finish, because it sends what they
    // leave in the clients' buffers. `Drain` then gives those replies time to go out, and `Stop`
    // cuts off what remains.
    StopHTTPWorkers();
    if (g_http_server) {
        g_http_server->Drain();
        g_http_server->Stop();
    }
    LogDebug(QZLog::HTTP, "Stopped HTTP server");
}
