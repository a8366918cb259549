#include "rpc/methods/mining/mining.h"

#include "rpc/table.h"

void RegisterMiningRpcMethods(CRPCTable& table)
{
    table.Register("mining", {GetNetworkHashPsMethod, GetMiningInfoMethod, PrioritiseTransactionMethod,
                              GetPrioritisedTransactionsMethod, GetBlockTemplateMethod, SubmitBlockMethod,
                              SubmitHeaderMethod, CreateAuxBlockMethod, SubmitAuxBlockMethod});
    table.Register(HIDDEN_RPC_CATEGORY,
                   {GenerateToAddressMethod, GenerateToDescriptorMethod, GenerateBlockMethod, GenerateMethod});
}
