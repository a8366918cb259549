#include "wallet/migration_impl.h"

#include "interfaces/chain.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/db/file_changes.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/lifecycle.h"
#include "wallet/wallet.h"

#include <cassert>
#include <stdexcept>

namespace wallet {

std::string ExtraWalletBaseName(const std::string& wallet_name)
{
    std::string base{wallet_name};
    while (base.size() > 1 && base.ends_with('/'))
        base.pop_back();
    return base.empty() ? "default_wallet" : base;
}

bool MakeExtraWallet(const CWallet& wallet, WalletContext& context, const std::string& name,
                     const std::vector<std::pair<std::string, int64_t>>& descriptors, std::shared_ptr<CWallet>& extra,
                     bilingual_str& error, NewWalletFiles& files, MigrationJournal& journal)
{
    DatabaseOptions options;
    options.require_create = true;
    options.require_format = DatabaseFormat::SQLITE;
    options.create_flags = WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK | WALLET_FLAG_DESCRIPTORS;
    for (const uint64_t kept : {WALLET_FLAG_AVOID_REUSE, WALLET_FLAG_KEY_ORIGIN_METADATA}) {
        if (wallet.IsWalletFlagSet(kept)) options.create_flags |= kept;
    }

    // The wallet stands beside the creation's marker until the migration has finished, so that whatever a failure
    // leaves of it, and its clean-up cannot remove, is neither listed nor loaded as a wallet. The clean-up of the
    // migration removes what `files` made, once the wallet is released.
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) {
        error = strprintf(Translate("Wallet file creation failed: %s"), path.error());
        return false;
    }
    std::error_code ignored;
    const bool directory_stood{fs::exists(fs::symlink_status(*path, ignored))};
    // The marker's record knows the database by the stamp that it is to bear, chosen before the file holds anything,
    // as a creation's does: a wallet copied over the file in place keeps its identity.
    options.create_stamp = NewDatabaseStamp();
    if (const util::Result<void> begun{files.Begin(*path, /*marked=*/true, options.create_stamp)}; !begun) {
        error = strprintf(Translate("Wallet file creation failed: %s"), begun.error());
        return false;
    }
    // Where a data file stood, nothing was made, and the opening below refuses it.
    if (files.MadeDataFile() && !journal.Made(name, *path, !directory_stood, options.create_stamp)) {
        error = journal.NotWritten();
        return false;
    }
    DatabaseStatus status;
    bilingual_str open_error;
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(name, options, status, open_error)};
    if (!database) {
        error = strprintf(Translate("Wallet file creation failed: %s"), open_error);
        return false;
    }
    // The database says that it holds no wallet yet until the migration's transaction, which fills it, commits: no
    // load takes it before, under any name or through any link, and a clean-up takes it for what it is.
    if (!BeginCreation(*database)) {
        error = strprintf(Translate("Wallet file creation failed: %s"),
                          Untranslated("Unable to write the record that marks the wallet as being made."));
        return false;
    }
    WalletContext empty_context;
    empty_context.args = context.args;
    bilingual_str create_error;
    std::vector<bilingual_str> warnings;
    extra = CWallet::Create(empty_context, name, std::move(database), options.create_flags,
                            /*deferred_setup=*/false, create_error, warnings);
    if (!extra) {
        error = Translate("Error: Failed to create new watchonly wallet");
        return false;
    }

    {
        LOCK(extra->cs_wallet);
        for (const auto& [text, creation_time] : descriptors) {
            FlatSigningProvider keys;
            std::string parse_error;
            std::vector<std::unique_ptr<Descriptor>> descs{Parse(text, keys, parse_error, /*require_checksum=*/true)};
            assert(descs.size() == 1);
            assert(!descs.at(0)->IsRange());
            WalletDescriptor descriptor{std::move(descs.front()), creation_time, 0, 0, 0};
            const auto added{extra->AddWalletDescriptor(descriptor, keys, /*label=*/"", /*internal=*/false)};
            if (!added) throw std::runtime_error{added.error().untranslated};
        }
    }
    return true;
}

} // namespace wallet
