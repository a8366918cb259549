#include "init/servers.h"

#include "http/service.h"
#include "init/wallet_hook.h"
#include "node/context.h"
#include "rpc/http_endpoint.h"
#include "rpc/server.h"

bool AppInitServers(node::NodeContext& node)
{
    if (!InitHTTPServer()) return false;
    StartRPC();
    node.rpc_interruption_point = RpcInterruptionPoint;
    if (!StartHTTPRPC(&node, g_wallet_init->HasWalletSupport())) return false;
    StartHTTPServer();
    return true;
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
    StopRPC();
    StopHTTPServer();
}
