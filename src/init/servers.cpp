/*
 * Brings up the HTTP server with RPC and optional REST on top, and takes them down again. The
 * handlers are started before the server itself and stopped before it. A failed start undoes
 * nothing here; the shutdown sequence calls StopServers regardless.
 */
#include "init/servers.h"

#include "common/args.h"
#include "http/service.h"
#include "init/defaults.h"
#include "init/wallet_hook.h"
#include "node/context.h"
#include "rest/service.h"
#include "rpc/http_endpoint.h"
#include "rpc/server.h"
#include "util/check.h"
#include "util/translation.h"

util::Result<void> AppInitServers(node::NodeContext& node)
{
    // This error is passed on as it is, since it already carries a message for the user.
    if (auto bound{InitHTTPServer()}; !bound) return bound;
    // These two log why they fail.
    const util::Error see_log{Translate("Unable to start HTTP server. See debug log for details.")};
    SetRPCStopSignal(node.shutdown_signal);
    StartRPC();
    node.rpc_interruption_point = RpcInterruptionPoint;
    if (!StartHTTPRPC(&node, g_wallet_init->HasWalletSupport())) return see_log;
    if (Assert(node.args)->GetBoolArg("-rest", DEFAULT_REST_ENABLE)) StartREST(&node);
    if (!StartHTTPServer()) return see_log;
    return {};
}

void InterruptServers()
{
    InterruptHTTPServer();
    InterruptHTTPRPC();
    InterruptRPC();
}

void StopServers()
{
    StopHTTPRPC();
    StopRestHandlers();
    StopRPC();
    StopHTTPServer();
}
