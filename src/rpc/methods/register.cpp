#include "rpc/methods/register.h"

#include "rpc/methods/control.h"

void RegisterAllCoreRpcMethods(CRPCTable& table)
{
    RegisterControlRpcMethods(table);
}
