#pragma once

#include "common/json_forms.h"

class Chainstate;

/// Adds the description of a transaction, with its hex, to the object `entry`. Unless `block_hash` is all zero, it
/// also tells where that block stands in the chain, for which it takes `cs_main`. Throws as `TxToJsonValue` does, and
/// `NonFatalCheckError` for a verbosity that would show ids alone.
void TxToJSON(const CTransaction& tx, const uint256& block_hash, JsonValue& entry, Chainstate& chainstate,
              const CTxUndo* undo = nullptr, TxVerbosity verbosity = TxVerbosity::SHOW_DETAILS);
