/*
 * Fills the RPC table by calling the registration function of each command family in turn, and
 * defines no commands itself.
 */
#include "rpc/methods/register.h"

#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/control.h"
#include "rpc/methods/fees.h"
#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/mining/mining.h"
#include "rpc/methods/network/network.h"
#include "rpc/methods/transactions/transactions.h"
#include "rpc/methods/utility/utility.h"

// A new family needs its header included above and a call here. The table is passed to each
// function by reference, so all families share it.
void RegisterAllCoreRpcMethods(CRPCTable& table)
{
    RegisterBlockchainRpcMethods(table);
    RegisterControlRpcMethods(table);
    RegisterFeeRpcMethods(table);
    RegisterMempoolRpcMethods(table);
    RegisterMiningRpcMethods(table);
    RegisterNodeRpcMethods(table);
    RegisterNetRpcMethods(table);
    RegisterOutputScriptRpcMethods(table);
    RegisterRawTransactionRpcMethods(table);
    RegisterSignMessageRpcMethods(table);
    RegisterSignerRpcMethods(table);
    RegisterTxOutProofRpcMethods(table);
}
