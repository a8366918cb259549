#pragma once

class CRPCTable;

// The commands about peers and the network, in groups.
void RegisterPeerInfoRpcMethods(CRPCTable& table);
void RegisterNetworkStateRpcMethods(CRPCTable& table);
void RegisterConnectionRpcMethods(CRPCTable& table);
void RegisterBanRpcMethods(CRPCTable& table);
void RegisterAddressRpcMethods(CRPCTable& table);
void RegisterAsmapRpcMethods(CRPCTable& table);

inline void RegisterNetRpcMethods(CRPCTable& table)
{
    RegisterPeerInfoRpcMethods(table);
    RegisterNetworkStateRpcMethods(table);
    RegisterConnectionRpcMethods(table);
    RegisterBanRpcMethods(table);
    RegisterAddressRpcMethods(table);
    RegisterAsmapRpcMethods(table);
}
