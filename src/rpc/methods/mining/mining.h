#pragma once

// The commands of the mining family, which are spread over several files.

#include "rpc/method.h"

class BlockValidationState;
class CRPCTable;

void RegisterMiningRpcMethods(CRPCTable& table);

RPCMethod GetNetworkHashPsMethod();
RPCMethod GetMiningInfoMethod();

RPCMethod PrioritiseTransactionMethod();
RPCMethod GetPrioritisedTransactionsMethod();

RPCMethod GetBlockTemplateMethod();

RPCMethod SubmitBlockMethod();
RPCMethod SubmitHeaderMethod();

RPCMethod CreateAuxBlockMethod();
RPCMethod SubmitAuxBlockMethod();

RPCMethod GenerateToAddressMethod();
RPCMethod GenerateToDescriptorMethod();
RPCMethod GenerateBlockMethod();
RPCMethod GenerateMethod();

/// A verdict as mining software expects it: null for a valid block, else the reason. A local error is thrown.
JsonValue BlockValidationResultToJSON(const BlockValidationState& state);
