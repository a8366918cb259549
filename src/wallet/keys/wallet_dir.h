#pragma once

#include "util/fs.h"

namespace wallet {

/// The directory that holds the wallets: -walletdir when it is set (the empty path if that is not a directory),
/// else the network data directory's "wallets" if it is a directory, else the network data directory itself.
/// Throws `fs::filesystem_error` for any file-system error other than a missing path.
fs::path GetWalletDir();

} // namespace wallet
