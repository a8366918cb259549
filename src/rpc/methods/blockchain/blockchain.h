/*
 * Gathers the registration of the blockchain commands behind one inline call, which hands the same
 * table to one function per group in turn. The group functions are just declared here, and each is
 * defined beside its commands. A new group therefore needs a declaration and also a line in the
 * combined call, since without that line its commands would not reach the table this way.
 */
#pragma once

class CRPCTable;

// The commands about blocks, the chain and the unspent outputs, in groups.
void RegisterBlockQueryRpcMethods(CRPCTable& table);
void RegisterChainInfoRpcMethods(CRPCTable& table);
void RegisterChainTipRpcMethods(CRPCTable& table);
void RegisterChainControlRpcMethods(CRPCTable& table);
void RegisterBlockStatsRpcMethods(CRPCTable& table);
void RegisterUnspentOutputRpcMethods(CRPCTable& table);
void RegisterUtxoScanRpcMethods(CRPCTable& table);
void RegisterDescriptorActivityRpcMethods(CRPCTable& table);
void RegisterSnapshotRpcMethods(CRPCTable& table);
void RegisterUtxoStatsRpcMethods(CRPCTable& table);
void RegisterBlockFilterRpcMethods(CRPCTable& table);
void RegisterWaitRpcMethods(CRPCTable& table);

inline void RegisterBlockchainRpcMethods(CRPCTable& table)
{
    RegisterBlockQueryRpcMethods(table);
    RegisterChainInfoRpcMethods(table);
    RegisterChainTipRpcMethods(table);
    RegisterChainControlRpcMethods(table);
    RegisterBlockStatsRpcMethods(table);
    RegisterUnspentOutputRpcMethods(table);
    RegisterUtxoScanRpcMethods(table);
    RegisterDescriptorActivityRpcMethods(table);
    RegisterSnapshotRpcMethods(table);
    RegisterUtxoStatsRpcMethods(table);
    RegisterBlockFilterRpcMethods(table);
    RegisterWaitRpcMethods(table);
}
