#pragma once

class CRPCTable;

/// The commands that estimate fee rates.
void RegisterFeeRpcMethods(CRPCTable& table);
