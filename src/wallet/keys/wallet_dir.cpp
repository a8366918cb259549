#include "wallet/keys/wallet_dir.h"

#include "common/args.h"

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

} // namespace wallet
