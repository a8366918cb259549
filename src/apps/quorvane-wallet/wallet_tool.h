#pragma once

#include "util/fs.h"

#include <cstdint>
#include <memory>
#include <string>

class ArgsManager;

namespace wallet {

class CWallet;
struct DatabaseOptions;

/// The commands of the offline wallet tool. They open wallet files themselves, with no node and no chain, and print
/// what they find to standard output and every failure to standard error. A wallet that another process holds open
/// is refused.
namespace WalletTool {

/// Runs "info", "create", "dump" or "createfromdump" on the wallet that -wallet names. True on success. A failure
/// of the storage or the wallet that comes as an exception passes through.
bool ExecuteWalletToolFunc(const ArgsManager& args, const std::string& command);

/// Opens the existing wallet at `path` and reads it. Null when it cannot be opened or read, or holds no wallet, the
/// reasons having been printed.
std::shared_ptr<CWallet> LoadToolWallet(const std::string& name, const fs::path& path, const DatabaseOptions& options);

/// Makes the freshly opened, empty `wallet` a descriptor wallet with `flags` and fills its key pool. Throws
/// `std::runtime_error` when the keys cannot be stored.
void WalletCreate(CWallet* wallet, uint64_t flags);

/// Prints the summary of `wallet`: its name, format, kind, key pool and counts of transactions and addresses.
void WalletShowInfo(CWallet* wallet);

} // namespace WalletTool
} // namespace wallet
