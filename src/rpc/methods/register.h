#pragma once

class CRPCTable;

/// Adds the commands of every family to `table`.
void RegisterAllCoreRpcMethods(CRPCTable& table);
