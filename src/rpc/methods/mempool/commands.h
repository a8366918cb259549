#pragma once

class CRPCTable;

// The commands about unconfirmed transactions, in groups.
void RegisterSubmissionRpcMethods(CRPCTable& table);
void RegisterAcceptanceTestRpcMethods(CRPCTable& table);
void RegisterPackageRpcMethods(CRPCTable& table);
void RegisterPrivateBroadcastRpcMethods(CRPCTable& table);
void RegisterMempoolQueryRpcMethods(CRPCTable& table);
void RegisterClusterRpcMethods(CRPCTable& table);
void RegisterSpenderRpcMethods(CRPCTable& table);
void RegisterMempoolStateRpcMethods(CRPCTable& table);
void RegisterOrphanRpcMethods(CRPCTable& table);

inline void RegisterMempoolRpcMethods(CRPCTable& table)
{
    RegisterSubmissionRpcMethods(table);
    RegisterAcceptanceTestRpcMethods(table);
    RegisterPackageRpcMethods(table);
    RegisterPrivateBroadcastRpcMethods(table);
    RegisterMempoolQueryRpcMethods(table);
    RegisterClusterRpcMethods(table);
    RegisterSpenderRpcMethods(table);
    RegisterMempoolStateRpcMethods(table);
    RegisterOrphanRpcMethods(table);
}
