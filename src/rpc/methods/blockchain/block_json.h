#pragma once

// How RPC and REST show headers and blocks. Callers should not hold `cs_main`, which is taken only for short lookups.

#include "common/json_forms.h"
#include "rpc/result.h"
#include "json/json_value.h"

class CAuxPow;
class CBlock;
class CBlockIndex;
class Chainstate;
class CPureBlockHeader;

namespace node {
class BlockManager;
} // namespace node

/// The fields of the 80 hashed bytes.
JsonValue PureHeaderToJSON(const CPureBlockHeader& header);

/// The same fields, and where the block stands in the chain that ends at `tip`. All of it comes from the index, so
/// the block need not be stored.
JsonValue HeaderToJSON(const CBlockIndex& tip, const CBlockIndex& entry, const uint256& pow_limit);

/// The header's JSON, the sizes and the transactions of `block`, whose entry is `entry`; not its merged-mining proof.
/// Fees and spent outputs are left out if there is no undo data. Throws an error object if that is unreadable.
JsonValue blockToJSON(const node::BlockManager& blockman, const CBlock& block, const CBlockIndex& tip,
                      const CBlockIndex& entry, TxVerbosity verbosity, const uint256& pow_limit);

JsonValue AuxpowProofToJSON(const CAuxPow& proof, Chainstate& active_chainstate);

/// Describes the optional member "auxpow", whose value `AuxpowProofToJSON` gives.
RPCResult AuxpowResultDoc();
