#pragma once

class CRPCTable;

// The commands about unconfirmed transactions, in groups.
void RegisterMempoolStateRpcMethods(CRPCTable& table);

inline void RegisterMempoolRpcMethods(CRPCTable& table)
{
    RegisterMempoolStateRpcMethods(table);
}
