#pragma once

class CRPCTable;

/// Adds the commands of the RPC server itself: help, stop, uptime, getrpcinfo, getopenrpcinfo and rpc.discover.
void RegisterControlRpcMethods(CRPCTable& table);
