#pragma once

// Turning a wallet of the old format, whose keys and scripts sit in a legacy key store, into descriptor wallets: the
// wallet itself for what it can spend, "<name>_watchonly" for the scripts it only watched, and "<name>_solvables"
// for those it could solve without watching. A copy of the old file is made first, and any failure after that puts
// the copy back under the wallet's name and removes what the migration made.

#include "support/secure_allocator.h"
#include "util/fs.h"
#include "util/result.h"
#include "util/translation.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wallet {

class CWallet;
class WalletClaim;
struct WalletContext;

struct MigrationResult {
    /// The first wallet that came out of the migration: the wallet itself, or "_watchonly" when nothing was left to
    /// spend.
    std::string wallet_name;
    std::optional<std::string> watchonly_wallet_name;
    std::optional<std::string> solvables_wallet_name;
    /// The loaded wallets; empty unless the migration was asked to load them.
    std::shared_ptr<CWallet> wallet;
    std::shared_ptr<CWallet> watchonly_wallet;
    std::shared_ptr<CWallet> solvables_wallet;
    /// The copy of the old file, which the migration never removes.
    fs::path backup_path;
    /// What the caller should know of a migration that went through: a file that it left behind, for one.
    std::vector<bilingual_str> warnings;
};

/// Migrates the old-format wallet of that name, which must not be loaded. With `load_wallet` the resulting wallets
/// are loaded into `context`; without it they are only written, and the name leaves the start-up list. A migration
/// that the program's stop cuts short puts the old wallet back, as a failed one does, and then throws
/// `StopRequested`.
util::Result<MigrationResult> MigrateLegacyToDescriptor(const std::string& wallet_name, const SecureString& passphrase,
                                                        WalletContext& context, bool load_wallet);
/// The same for a loaded old-format wallet that nothing else holds and that `context` does not list, by the holder of
/// its claim.
util::Result<MigrationResult> MigrateLegacyToDescriptor(const WalletClaim& claim, std::shared_ptr<CWallet> local_wallet,
                                                        const SecureString& passphrase, WalletContext& context,
                                                        bool load_wallet);

} // namespace wallet
