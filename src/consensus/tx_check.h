#pragma once

class CTransaction;
class TxValidationState;

/// Applies the consensus rules that need no chain, coins or script execution. The first one broken goes into `state`.
[[nodiscard]] bool CheckTransaction(const CTransaction& tx, TxValidationState& state);
