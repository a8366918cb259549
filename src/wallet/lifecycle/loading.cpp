/*
 * Loads an existing wallet by name, from the claim on its location to its place among the loaded
 * ones. The first `LoadWallet` takes the claim and passes it to the second, which refuses a wallet
 * already loaded, opens the database, builds the wallet and runs its post-load step.
 * `FinishLoading` then announces and lists it, so callbacks and other commands do not meet a
 * wallet whose load failed before that. Failures come back as a null pointer, with the reason in
 * `error` and `status`.
 */
#include "wallet/lifecycle.h"
#include "wallet/lifecycle/internal.h"

#include "interfaces/chain.h"
#include "util/check.h"
#include "wallet/db/database.h"
#include "wallet/wallet.h"

#include <cassert>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

void InitMessage(const WalletContext& context, const bilingual_str& message)
{
    if (context.chain) context.chain->initMessage(message.translated);
}

// Needs a chain in the context, for the start-up setting, whereas `InitMessage` does without one.
// The callbacks run before the wallet is listed.
void FinishLoading(WalletContext& context, const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                   std::vector<bilingual_str>& warnings)
{
    NotifyWalletLoaded(context, wallet);
    AddWallet(context, wallet);
    UpdateLoadOnStartupSetting(*Assert(context.chain), wallet->GetName(), load_on_start, warnings);
}

std::unique_ptr<WalletDatabase> OpenWalletDatabase(const std::string& name, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) {
        error = path.error();
        status = DatabaseStatus::FAILED_BAD_PATH;
        return nullptr;
    }
    std::unique_ptr<WalletDatabase> database{MakeDatabase(*path, options, status, error)};
    // For these two failures a more telling message may replace the database's own; the status
    // stays as it was.
    if (!database && (status == DatabaseStatus::FAILED_LOAD || status == DatabaseStatus::FAILED_BAD_FORMAT)) {
        if (std::optional<bilingual_str> kept{KeptInTheWayError(name, *path, options)}) error = std::move(*kept);
    }
    return database;
}

std::shared_ptr<CWallet> LoadWallet(WalletContext& context, const std::string& name, std::optional<bool> load_on_start,
                                    const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error,
                                    std::vector<bilingual_str>& warnings)
{
    // Lives until the whole load has returned. Without it, two callers could both pass the check
    // for a loaded wallet and open the same file; the second is turned away here instead.
    const WalletClaim claim{name, WalletWork::LOADING};
    if (!claim.Held()) {
        error = Untranslated("Wallet already loading.");
        status = DatabaseStatus::FAILED_LOAD;
        return nullptr;
    }
    return LoadWallet(context, claim, name, load_on_start, options, status, error, warnings);
}

std::shared_ptr<CWallet> LoadWallet(WalletContext& context, const WalletClaim& claim, const std::string& spelled,
                                    std::optional<bool> load_on_start, const DatabaseOptions& options,
                                    DatabaseStatus& status, bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    // A claim on a name that has no path counts as held too, so such a name passes here and fails
    // in `OpenWalletDatabase`.
    assert(claim.Held());
    const std::string name{WalletNameOf(spelled)};
    if (const std::shared_ptr<CWallet> loaded{FindLoadedWallet(context, name)}) {
        // The database's lock would refuse it too, but as if another program held it.
        error = Untranslated(name == loaded->GetName()
                                 ? strprintf("Wallet \"%s\" is already loaded.", name)
                                 : strprintf("Wallet \"%s\" is already loaded, as \"%s\".", name, loaded->GetName()));
        status = DatabaseStatus::FAILED_ALREADY_LOADED;
        return nullptr;
    }
    std::shared_ptr<CWallet> wallet;
    try {
        bilingual_str open_error;
        std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(name, options, status, open_error)};
        // A file whose creation did not finish is refused here too when it holds a database, so that it is told as
        // a file that holds no wallet whatever the creation had reached.
        if (database && IsUnfinishedCreation(*database)) {
            // The message is taken from the database before it is closed. With the pointer then
            // null, the branch below reports this case like a failed opening.
            open_error = Untranslated(UnfinishedWalletError(*database));
            status = DatabaseStatus::FAILED_LOAD;
            database.reset();
        }
        if (!database) {
            error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + open_error;
        } else {
            InitMessage(context, Translate("Loading wallet…"));
            bilingual_str load_error;
            wallet = CWallet::LoadExisting(context, name, std::move(database), load_error, warnings);
            // The post-load step is the load's too, and so is its failure, before anyone has the wallet.
            if (wallet && !wallet->FinishLoad(load_error)) wallet.reset();
            if (!wallet) {
                error = Untranslated("Wallet loading failed.") + Untranslated(" ") + load_error;
                status = DatabaseStatus::FAILED_LOAD;
            } else {
                FinishLoading(context, wallet, load_on_start, warnings);
            }
        }
    } catch (const std::runtime_error& e) {
        // Only `std::runtime_error` and what derives from it becomes a failed load; any other
        // exception goes on to the caller.
        error = Untranslated(e.what());
        status = DatabaseStatus::FAILED_LOAD;
        wallet = nullptr;
    }

    return wallet;
}

} // namespace wallet
