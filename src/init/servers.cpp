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

bool AppInitServers(node::NodeContext& node)
{
    if (!InitHTTPServer()) return false;
    StartRPC();
    node.rpc_interruption_point = RpcInterruptionPoint;
    if (!StartHTTPRPC(&node, g_wallet_init->HasWalletSupport())) return false;
    if (Assert(node.args)->GetBoolArg("-rest", DEFAULT_REST_ENABLE)) StartREST(&node);
    return StartHTTPServer();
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
