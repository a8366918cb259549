#pragma once

#include "util/fs.h"
#include "util/result.h"

#include <string>

namespace wallet {

class CWallet;
struct WalletContext;

/// Writes to `destination` a copy of `wallet` without private keys: its descriptors, transactions, address book and
/// locked coins. The caller holds the wallet's `cs_wallet`. Returns the path written; on failure nothing is left at
/// `destination`.
util::Result<std::string> ExportWatchOnlyWallet(const CWallet& wallet, const fs::path& destination,
                                                WalletContext& context);

} // namespace wallet
