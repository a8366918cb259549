#pragma once

// How the listing commands show a wallet transaction: its own fields, and one entry for each output that the wallet
// paid out or owns.

#include "keys/destination.h"
#include "rpc/result.h"
#include "json/json_value.h"

#include <optional>
#include <string>

namespace wallet {

class CWallet;
class CWalletTx;

/// Appends the transaction's depth, block, identifiers, conflicts, times and the user's notes to the object `entry`.
/// The caller holds `cs_wallet`. Throws `NonFatalCheckError` when the block of a confirmed transaction is unknown.
void WalletTxToJSON(const CWallet& wallet, const CWalletTx& wtx, JsonValue& entry);

/// Sets "address" unless the destination has no address form.
void PushAddressField(JsonValue& entry, const CTxDestination& dest);

/// Appends to the array `entries` a "send" entry for each output the wallet paid, and one entry for each owned output
/// at `min_depth` or deeper. With `label` only the latter, and only those whose address carries that label. With
/// `long_form` each entry also has the transaction's fields. The caller holds `cs_wallet`.
void ListTransactions(const CWallet& wallet, const CWalletTx& wtx, int min_depth, bool long_form, JsonValue& entries,
                      const std::optional<std::string>& label, bool include_change = false);

/// The documentation of what `WalletTxToJSON` adds, and of "parent_descs".
RPCResults TransactionDescriptionString();

} // namespace wallet
