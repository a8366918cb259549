#pragma once

class CRPCTable;

// The commands that control the node itself and those that need no wallet to work on keys, scripts and proofs.
void RegisterDiagnosticRpcMethods(CRPCTable& table);
void RegisterIndexInfoRpcMethods(CRPCTable& table);
void RegisterTestingRpcMethods(CRPCTable& table);
void RegisterPaymentAddressRpcMethods(CRPCTable& table);
void RegisterDescriptorRpcMethods(CRPCTable& table);
void RegisterSignMessageRpcMethods(CRPCTable& table);
void RegisterSignerRpcMethods(CRPCTable& table);
void RegisterTxOutProofRpcMethods(CRPCTable& table);

inline void RegisterNodeRpcMethods(CRPCTable& table)
{
    RegisterDiagnosticRpcMethods(table);
    RegisterIndexInfoRpcMethods(table);
    RegisterTestingRpcMethods(table);
}

inline void RegisterOutputScriptRpcMethods(CRPCTable& table)
{
    RegisterPaymentAddressRpcMethods(table);
    RegisterDescriptorRpcMethods(table);
}
