#include "rpc/methods/register.h"

void RegisterAllCoreRpcMethods([[maybe_unused]] CRPCTable& table) {}
