#pragma once

#include "platform/file.h"
#include "util/fs.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace wallet {

/// The directory that holds the wallets: -walletdir when it is set (the empty path if that is not a directory),
/// else the network data directory's "wallets" if it is a directory, else the network data directory itself.
/// Throws `fs::filesystem_error` for any file-system error other than a missing path.
fs::path GetWalletDir();

/// A file or directory along a wallet's path, and the rest of that path after it. Its number alone would not do: the
/// file system gives a removed file's number to the next one made, which is then another place.
struct WalletAnchor {
    platform::FileIdentity identity;
    /// When it was made; 0 where its file system does not keep that, or did not tell at one look.
    int64_t born{0};
    fs::path rest;

    bool operator==(const WalletAnchor& other) const
    {
        return identity == other.identity && rest == other.rest && (born == other.born || born == 0 || other.born == 0);
    }
};

/// Where a path leads, in a form that every spelling of one place shares, also while nothing stands there yet.
struct WalletLocation {
    /// Absolute, with links followed as far as the path exists (a link's target read as a path in the link's place)
    /// and ".", ".." and empty parts resolved; the part that does not exist yet is taken as written.
    fs::path path;
    /// Each file or directory that exists along `path`, the nearest to its end first, by its identity and the rest of
    /// `path` after it. Of two spellings of one place that reach it by other names (a link, a hard link, a second
    /// mount), the first of these of either is among the other's, also when one was taken before the place was made.
    std::vector<WalletAnchor> anchors;
};

/// The location of `path`. Throws no error: a part that cannot be looked at ends the part that exists.
WalletLocation LocateWallet(const fs::path& path);

/// Whether two locations are one place: their resolved paths are one, or the first anchor of either is among the
/// other's anchors. The one test by which a wallet's claim, a loaded wallet and a backup's destination are judged.
bool SameWalletLocation(const WalletLocation& first, const WalletLocation& second);
bool SameWalletLocation(const fs::path& first, const fs::path& second);

} // namespace wallet
