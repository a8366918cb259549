#include "rpc/methods/register.h"

#include "rpc/methods/control.h"
#include "rpc/methods/network/network.h"

void RegisterAllCoreRpcMethods(CRPCTable& table)
{
    RegisterControlRpcMethods(table);
    RegisterNetRpcMethods(table);
}
