#pragma once

class CRPCTable;

// The commands for raw and partially signed transactions that need no wallet, in groups.
void RegisterTxLookupRpcMethods(CRPCTable& table);
void RegisterTxCreationRpcMethods(CRPCTable& table);
void RegisterTxDecodingRpcMethods(CRPCTable& table);
void RegisterTxSigningRpcMethods(CRPCTable& table);
void RegisterPsbtDecodingRpcMethods(CRPCTable& table);
void RegisterPsbtCombiningRpcMethods(CRPCTable& table);
void RegisterPsbtUpdatingRpcMethods(CRPCTable& table);
void RegisterPsbtAnalysisRpcMethods(CRPCTable& table);

inline void RegisterRawTransactionRpcMethods(CRPCTable& table)
{
    RegisterTxLookupRpcMethods(table);
    RegisterTxCreationRpcMethods(table);
    RegisterTxDecodingRpcMethods(table);
    RegisterTxSigningRpcMethods(table);
    RegisterPsbtDecodingRpcMethods(table);
    RegisterPsbtCombiningRpcMethods(table);
    RegisterPsbtUpdatingRpcMethods(table);
    RegisterPsbtAnalysisRpcMethods(table);
}
