// Copying a loaded wallet to a file, and making a new wallet from such a copy.

#include "rpc/examples.h"
#include "rpc/method.h"
#include "rpc/result_helpers.h"
#include "util/sync.h"
#include "wallet/db/database.h"
#include "wallet/db/sqlite.h"
#include "wallet/export.h"
#include "wallet/lifecycle.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

namespace wallet {
namespace {

JsonValue BackupWallet(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    const std::vector<fs::path> taken{LoadedWalletFiles(EnsureWalletContext(call.context))};
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);
    if (const auto done{wallet->BackupForUser(call.request.params[0].GetString(), taken)}; !done) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Error: Wallet backup failed! " + done.error().untranslated);
    }
    return JsonValue{};
}

JsonValue RestoreWalletHandler(const RPCCall& call)
{
    WalletContext& context{EnsureWalletContext(call.context)};
    const fs::path backup_file{PathFromUtf8Arg(call.request.params[1].GetString())};
    const std::string& wallet_name{call.request.params[0].GetString()};
    // The wallet's directory is named after it, so a name that no path can hold is refused before anything is made.
    if (!wallet_name.empty()) PathFromUtf8Arg(wallet_name);
    const std::optional<bool> load_on_startup{call.MaybeArg<bool>("load_on_startup")};

    DatabaseStatus status{DatabaseStatus::SUCCESS};
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    const std::shared_ptr<CWallet> wallet{RestoreWallet(context, backup_file, wallet_name, load_on_startup, status,
                                                        error, warnings, /*load_after_restore=*/true,
                                                        /*allow_unnamed=*/false)};
    ThrowWalletLoadError(wallet, status, error);

    JsonValue reply{JsonValue::Object};
    reply.AppendMember("name", wallet->GetName());
    PushWarningsField(warnings, reply);
    return reply;
}

JsonValue ExportWatchOnlyWalletHandler(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    WalletContext& context{EnsureWalletContext(call.context)};
    const std::string& destination{call.request.params[0].GetString()};
    LOCK(wallet->cs_wallet);
    wallet->TopUpKeyPool();
    const auto exported{ExportWatchOnlyWallet(*wallet, PathFromUtf8Arg(destination), context)};
    if (!exported) throw JSONRPCErrorObject(RPC_WALLET_ERROR, ResultErrorText(exported).untranslated);
    JsonValue result{JsonValue::Object};
    result.AppendMember("exported_file", *exported);
    return result;
}

} // namespace

RPCMethod ExportWatchOnlyWalletMethod()
{
    return {
        .name = "exportwatchonlywallet",
        .description =
            "Creates a wallet file at the specified destination containing a watchonly version of the current wallet. "
            "This watchonly wallet contains the wallet's public descriptors, its transactions, and address book data. "
            "Descriptors that use hardened derivation will only have a limited number of derived keys included in the "
            "export due to hardened derivation requiring private keys. Descriptors with unhardened derivation do not "
            "have this limitation. The watchonly wallet can be imported into another node using 'restorewallet'.",
        .args = {{"destination", ArgType::STR, RPCArg::REQUIRED,
                  "The path to the filename the exported watchonly wallet will be saved to"}},
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::STR, "exported_file", "The full path that the file has been exported to"}}}},
        .examples = UsageExamples("exportwatchonlywallet", "\"/path/to/export.dat\"", "\"/path/to/export.dat\""),
        .handler = ExportWatchOnlyWalletHandler,
    };
}

RPCMethod BackupWalletMethod()
{
    return {
        .name = "backupwallet",
        .description =
            "Safely copies the current wallet file to the specified destination, which can either be a "
            "directory or a path with a filename.\nA relative destination is taken from the node's working directory, "
            "not from its data directory.\n",
        .args = {{"destination", ArgType::STR, RPCArg::REQUIRED, "The destination directory or file"}},
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = UsageExamples("backupwallet", "\"backup.dat\"", "\"backup.dat\""),
        .handler = BackupWallet,
    };
}

RPCMethod RestoreWalletMethod()
{
    const std::string backup_file{"/path/to/backup-file.bak"};
    return {
        .name = "restorewallet",
        .description = "Restores and loads a wallet from backup.\n\nThe rescan is significantly faster if block "
                       "filters are available\n(using startup option \"-blockfilterindex=1\").\n",
        .args =
            {
                {"wallet_name", ArgType::STR, RPCArg::REQUIRED, "The name that will be applied to the restored wallet"},
                {"backup_file", ArgType::STR, RPCArg::REQUIRED,
                 "The backup file that will be used to restore the wallet."},
                {"load_on_startup", ArgType::BOOL, RPCArg::OPTIONAL,
                 "Save wallet name to persistent settings and load on startup. True to add wallet to startup list, "
                 "false to remove, null to leave unchanged."},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::STR, "name", "The wallet name if restored successfully."},
                      {ResultType::ARR,
                       "warnings",
                       RPCResult::OPTIONAL,
                       "Warning messages, if any, related to restoring and loading the wallet.",
                       {{ResultType::STR, "", ""}}}}}},
        .examples = CliUsageExample("restorewallet", "\"testwallet\" \"" + backup_file + "\"") +
                    JsonRpcUsageExample("restorewallet", "\"testwallet\", \"" + backup_file + "\"") +
                    CliNamedUsageExample(
                        "restorewallet",
                        {{"wallet_name", "testwallet"}, {"backup_file", backup_file}, {"load_on_startup", true}}) +
                    JsonRpcNamedUsageExample(
                        "restorewallet",
                        {{"wallet_name", "testwallet"}, {"backup_file", backup_file}, {"load_on_startup", true}}),
        .handler = RestoreWalletHandler,
    };
}

} // namespace wallet
