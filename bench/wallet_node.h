#pragma once

#include "unit/support/wallet_fixture.h"
#include "util/fs.h"
#include "wallet/db/database.h"
#include "json/json_value.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

/// The height of the chain that the histories of the measurements are confirmed in.
inline constexpr int HISTORY_BLOCKS{200};

/// A node with a daemon's settings and a wallets directory, whose wallets are files that are created, loaded and
/// unloaded as the commands of those names do it, with the wallet's own sync settings.
class WalletNode : public WalletFixture
{
public:
    WalletNode();
    /// With chain options of the caller's own, such as fewer verifying threads.
    explicit WalletNode(ChainOptions options);
    /// Unloads every wallet that is still loaded.
    ~WalletNode();

    /// A new descriptor wallet, loaded. Wallets pay a fallback fee, since this node has no fee estimates.
    std::shared_ptr<wallet::CWallet> CreateDiskWallet(const std::string& name);
    /// Loads a wallet of the directory, as `loadwallet` does. Throws if it cannot be loaded.
    std::shared_ptr<wallet::CWallet> LoadDiskWallet(const std::string& name);
    /// As `unloadwallet`, and returns once the wallet has been destroyed.
    void UnloadDiskWallet(std::shared_ptr<wallet::CWallet>&& wallet);
    /// A new wallet of that name, filled by `fill` and unloaded again, so that what comes next loads it from its file.
    void MakeStoredWallet(const std::string& name, const std::function<void(wallet::CWallet&)>& fill);

    /// Runs a wallet command as the RPC server does for "/wallet/<name>". Throws the error object of a failure.
    JsonValue Call(const std::string& wallet_name, const std::string& method, const JsonValue& params);

    /// Mines blocks of nothing but their coinbase until the chain holds `height` blocks.
    void GrowTo(int height);
};

/// Writes `count` transactions straight into the database of a loaded wallet, which has to be loaded again before it
/// sees them. Alternately each pays one of the wallet's receiving addresses from a stranger, and spends the payment
/// before it to a stranger with change to the wallet. Every payment has an address of its own. They are confirmed in
/// the node's blocks from height 1 on, spread evenly, and dated by those blocks.
void WriteHistory(WalletNode& node, wallet::CWallet& wallet, size_t count);

/// Writes `count` unspent payments of the wallet, each to an address of its own, into its database, as `WriteHistory`
/// does. Their values spread
/// evenly on a logarithmic scale between 0.0001 and 1 coin, in a fixed random order.
void WriteCoins(WalletNode& node, wallet::CWallet& wallet, size_t count);

/// Writes `count` transactions into the database of a loaded wallet, as `WriteHistory` does, that leave it no coin: a
/// stranger pays the wallet, then each transaction spends the wallet's output of the one before it, paying a stranger
/// and the rest but the fee to a change address of its own, and the last pays all to a stranger. So the history grows
/// and the coins stay what they were.
void WriteSpentHistory(WalletNode& node, wallet::CWallet& wallet, size_t count);

/// Supplies a wallet with a history of `count` transactions, as `WriteHistory` writes it: makes it the wallet
/// directory `destination`, then writes the blocks that it needs to `output` as `WriteChain` does.
void ServeHistoryWallet(const fs::path& destination, size_t count, std::ostream& output);
