#include "wallet/keys/wallet_dir.h"

#include "common/args.h"

#include <system_error>

namespace wallet {

namespace {

/// Follows links; a path that does not exist is not a directory, and any other error throws.
bool IsDirectory(const fs::path& path)
{
    return fs::is_directory(fs::status(path));
}

} // namespace

fs::path GetWalletDir()
{
    if (gArgs.IsArgSet("-walletdir")) {
        fs::path path{gArgs.GetPathArg("-walletdir")};
        return IsDirectory(path) ? path : fs::path{};
    }
    const fs::path data_dir{gArgs.GetDataDirNet()};
    const fs::path wallets{data_dir / "wallets"};
    return IsDirectory(wallets) ? wallets : data_dir;
}

fs::path WalletLocation(const fs::path& path)
{
    std::error_code error;
    fs::path location{fs::absolute(path, error)};
    if (error) location = path;
    // Links are resolved as far as the path exists; what does not exist yet is only tidied.
    fs::path resolved{fs::weakly_canonical(location, error)};
    location = (error ? location : resolved).lexically_normal();
    // "x/" and "x" are one place; the root keeps its separator.
    if (location.filename().empty() && location.has_relative_path()) location = location.parent_path();
    return location;
}

bool SameWalletLocation(const fs::path& first, const fs::path& second)
{
    if (WalletLocation(first) == WalletLocation(second)) return true;
    std::error_code failure;
    return fs::exists(first, failure) && fs::exists(second, failure) && fs::equivalent(first, second, failure);
}

} // namespace wallet
