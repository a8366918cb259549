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
#include <system_error>

namespace wallet {

std::string ExtraWalletBaseName(const std::string& wallet_name)
{
    std::string base{wallet_name};
    while (base.size() > 1 && base.ends_with('/'))
        base.pop_back();
    return base.empty() ? "default_wallet" : base;
}

bool MakeExtraWallet(const CWallet& wallet, WalletContext& context, const std::string& name,
                     const std::vector<std::pair<std::string, int64_t>>& descriptors, bool load_on_start,
                     std::shared_ptr<CWallet>& extra, bilingual_str& error)
{
    DatabaseOptions options;
    options.require_create = true;
    options.require_format = DatabaseFormat::SQLITE;
    options.create_flags = WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK | WALLET_FLAG_DESCRIPTORS;
    for (const uint64_t kept : {WALLET_FLAG_AVOID_REUSE, WALLET_FLAG_KEY_ORIGIN_METADATA}) {
        if (wallet.IsWalletFlagSet(kept)) options.create_flags |= kept;
    }

    DatabaseStatus status;
    bilingual_str open_error;
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    std::error_code ignored;
    const bool directory_existed{!path || fs::exists(*path, ignored)};
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(name, options, status, open_error)};
    if (!database) {
        if (!directory_existed) {
            RemoveFailedOpening(*path);
            disk::Remove(*path, ignored);
        }
        error = strprintf(Translate("Wallet file creation failed: %s"), open_error);
        return false;
    }
    // Until the wallet is in `extra` the rollback does not know of its files, so a failed creation removes them.
    const std::vector<fs::path> files{database->Files()};
    const auto remove_files{[&] {
        for (const fs::path& file : files) {
            disk::Remove(file, ignored);
        }
        if (!directory_existed) disk::Remove(*path, ignored);
    }};
    WalletContext empty_context;
    empty_context.args = context.args;
    bilingual_str create_error;
    std::vector<bilingual_str> warnings;
    try {
        extra = CWallet::Create(empty_context, name, std::move(database), options.create_flags,
                                /*deferred_setup=*/false, create_error, warnings);
    } catch (...) {
        remove_files();
        throw;
    }
    if (!extra) {
        remove_files();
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
    if (context.chain) {
        std::vector<bilingual_str> setting_warnings;
        UpdateLoadOnStartupSetting(*context.chain, name, load_on_start, setting_warnings);
    }
    return true;
}

} // namespace wallet
