#include "apps/quorvane-cli/call.h"

#include "apps/quorvane-cli/http_client.h"
#include "apps/quorvane-cli/options.h"
#include "common/args.h"
#include "common/chain_selection.h"
#include "common/text_arg.h"
#include "http/status.h"
#include "rpc/cookie.h"
#include "rpc/errors.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/parse.h"

#include <iostream>

namespace {

constexpr std::chrono::seconds RETRY_PAUSE{1};
/// What "no timeout" means. It also keeps a deadline within the range of the clock.
constexpr std::chrono::seconds LONGEST_TIMEOUT{std::chrono::years{5}};

struct Server {
    std::string host;
    uint16_t port;
};

struct Credentials {
    std::string user_and_password;
    /// What to tell the user if the server turns them down.
    std::string_view refusal;
};

std::chrono::seconds ReadTimeout(const std::string& option, int64_t default_seconds)
{
    const std::chrono::seconds timeout{gArgs.GetIntegerArg(option, default_seconds)};
    return timeout.count() > 0 ? std::min(timeout, LONGEST_TIMEOUT) : LONGEST_TIMEOUT;
}

/// This client speaks HTTP only.
void RefuseIpc()
{
    const std::string ipc{gArgs.GetArg("-ipcconnect", "auto")};
    if (ipc == "0" || ipc == "auto") return;
    if (gArgs.IsArgSet("-rpcconnect") && !gArgs.IsArgNegated("-rpcconnect")) {
        throw std::runtime_error{"-rpcconnect and -ipcconnect options cannot both be enabled"};
    }
    throw std::runtime_error{"quorvane-cli was not built with IPC support"};
}

Server ChooseServer()
{
    const std::string connect{gArgs.GetArg("-rpcconnect", DEFAULT_RPC_CONNECT)};
    Server server{{}, 0};
    if (!SplitHostPort(connect, server.port, server.host)) {
        throw std::runtime_error{strprintf("Invalid port provided in -rpcconnect: %s", connect)};
    }
    if (const auto text{gArgs.GetArg("-rpcport")}) {
        const uint16_t port{ToIntegral<uint16_t>(*text).value_or(0)};
        if (port == 0) throw std::runtime_error{strprintf("Invalid port provided in -rpcport: %s", *text)};
        if (std::exchange(server.port, port) != 0) {
            std::cerr << strprintf("Warning: Port specified in both -rpcconnect and -rpcport. Using -rpcport %u\n",
                                   port);
        }
    }
    if (server.port == 0) server.port = BaseParams().RPCPort();
    return server;
}

Credentials ReadCredentials()
{
    if (const std::string password{GetTextArg(gArgs, "-rpcpassword")}; !password.empty()) {
        return {gArgs.GetArg("-rpcuser", "") + ":" + password, "Incorrect rpcuser or rpcpassword were specified."};
    }
    std::string cookie;
    switch (ReadAuthCookie(cookie)) {
    case AuthCookieResult::Disabled:
        return {{}, "Cookie file was disabled via -norpccookiefile and no rpcpassword was specified."};
    case AuthCookieResult::Failed: return {{}, "Failed to read cookie file and no rpcpassword was specified."};
    case AuthCookieResult::Succeeded: break;
    }
    return {cookie, "Cookie file credentials were invalid and no rpcpassword was specified."};
}

HTTPClient::Reply Post(const Server& server, const std::string& path, const Credentials& credentials,
                       const JsonValue& request)
{
    const HTTPClient::Headers headers{{"Content-Type", "application/json"},
                                      {"Authorization", "Basic " + Base64Encode(credentials.user_and_password)}};
    try {
        return HTTPClient::Connect(server.host, server.port,
                                   ReadTimeout("-rpcclienttimeout", DEFAULT_HTTP_CLIENT_TIMEOUT))
            .SendRequest(path, headers, request.Write() + "\n");
    } catch (const CConnectionFailed& error) {
        throw CConnectionFailed{
            strprintf("Error while attempting to communicate with server %s:%d (%s)\n\n"
                      "Make sure the quorvaned server is running and that you are connecting to the correct RPC port.\n"
                      "Use \"quorvane-cli -help\" for more info.",
                      server.host, server.port, error.what()),
            error.request_sent};
    }
}

/// Lets through the statuses that come with a JSON-RPC reply.
void CheckStatus(const HTTPClient::Reply& reply, const Credentials& credentials)
{
    if (reply.status == HTTP_UNAUTHORIZED) {
        throw std::runtime_error{strprintf("Authorization failed: %s Configuration file: (%s)", credentials.refusal,
                                           gArgs.GetConfigFilePath().string())};
    }
    if (reply.status == HTTP_SERVICE_UNAVAILABLE)
        throw std::runtime_error{strprintf("Server response: %s", reply.body)};
    if (reply.status > HTTP_BAD_REQUEST && reply.status != HTTP_NOT_FOUND &&
        reply.status != HTTP_INTERNAL_SERVER_ERROR) {
        throw std::runtime_error{strprintf("server returned HTTP error %d", reply.status)};
    }
}

JsonValue Attempt(BaseRequestHandler& handler, std::span<const std::string> words, const std::string& path)
{
    RefuseIpc();
    const Server server{ChooseServer()};
    // Read anew each time: a server that is only now starting writes a new cookie.
    const Credentials credentials{ReadCredentials()};
    const HTTPClient::Reply http_reply{Post(server, path, credentials, handler.BuildRequest(words))};
    CheckStatus(http_reply, credentials);
    if (http_reply.body.empty()) throw std::runtime_error{"no response from server"};
    JsonValue answer;
    if (!answer.Read(http_reply.body)) throw std::runtime_error{"couldn't parse reply from server"};
    JsonValue reply{handler.HandleReply(answer)};
    if (reply.empty()) throw std::runtime_error{"expected reply to have result, error and id properties"};
    return reply;
}

} // namespace

JsonValue CallRPC(BaseRequestHandler& handler, std::span<const std::string> words,
                  const std::optional<std::string>& wallet)
{
    const std::string path{wallet ? "/wallet/" + UrlEncode(*wallet) : "/"};
    if (!gArgs.GetBoolArg("-rpcwait", false)) return Attempt(handler, words, path);

    const auto deadline{SteadyClock::now() + ReadTimeout("-rpcwaittimeout", DEFAULT_WAIT_CLIENT_TIMEOUT)};
    while (true) {
        try {
            JsonValue reply{Attempt(handler, words, path)};
            if (!IsError(reply) || reply["error"]["code"].GetInt<int>() != RPC_WARMING_UP) return reply;
            throw CConnectionFailed{"server in warmup"};
        } catch (const CConnectionFailed& error) {
            // A payment must not be made twice because its reply went astray.
            if (error.request_sent) throw;
            if (SteadyClock::now() >= deadline)
                throw CConnectionFailed{strprintf("timeout on transient error: %s", error.what())};
        }
        SleepUninterruptible(RETRY_PAUSE);
    }
}

JsonValue CallRPC(std::string method, const std::optional<std::string>& wallet)
{
    DefaultRequestHandler handler{std::move(method)};
    return CallRPC(handler, {}, wallet);
}
