#pragma once

#include "util/fs.h"

namespace wallet {

/// The directory that holds the wallets: -walletdir when it is set (the empty path if that is not a directory),
/// else the network data directory's "wallets" if it is a directory, else the network data directory itself.
/// Throws `fs::filesystem_error` for any file-system error other than a missing path.
fs::path GetWalletDir();

/// The place that `path` names, spelled one way: absolute, with links, "." and ".." parts and trailing separators
/// resolved, so that every spelling of one place (a wallet, its file or its journal) gives the same path. Throws no
/// error: a part that cannot be looked at is taken as written.
fs::path WalletLocation(const fs::path& path);

/// Whether two paths name one place: the same `WalletLocation`, or, where both exist, one file or directory under two
/// names (a hard link, a second mount). The one test by which a wallet's claim and a backup's destination are judged.
bool SameWalletLocation(const fs::path& first, const fs::path& second);

} // namespace wallet
