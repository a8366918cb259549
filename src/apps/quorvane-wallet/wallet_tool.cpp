#include "apps/quorvane-wallet/wallet_tool.h"

#include "common/args.h"
#include "util/check.h"
#include "util/format.h"
#include "util/text.h"
#include "util/translation.h"
#include "wallet/db/database.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/walletdb.h"
#include "wallet/dump.h"
#include "wallet/keys/flags.h"
#include "wallet/lifecycle.h"
#include "wallet/wallet.h"

#include <iostream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace wallet::WalletTool {
namespace {

void PrintError(const std::string& text)
{
    std::cerr << text << '\n';
}

/// The defaults, and what the command line says of every database.
DatabaseOptions DefaultOptions(const ArgsManager& args)
{
    DatabaseOptions options;
    ReadWalletDatabaseArgs(args, options);
    return options;
}

bool Create(const ArgsManager& args, const std::string& name, const fs::path& path)
{
    if (name.empty()) {
        PrintError("Wallet name cannot be empty");
        return false;
    }
    DatabaseOptions options{DefaultOptions(args)};
    options.require_create = true;
    options.require_format = DatabaseFormat::SQLITE;
    options.create_flags |= WALLET_FLAG_DESCRIPTORS;
    // What a creation that was killed midway left is no wallet, and must not keep the name from being made.
    if (const util::Result<void> cleared{RemoveUnfinishedCreation(name, options)}; !cleared) {
        PrintError(cleared.error().untranslated);
        return false;
    }
    // Every failure ends in `AbandonCreation`: a wallet whose set-up stopped half-way would later load as another
    // kind of wallet, so none is left, and what could not be removed is named.
    NewWalletFiles files;
    std::unique_ptr<WalletDatabase> database;
    std::shared_ptr<CWallet> wallet;
    const auto abandon{[&](const bilingual_str& message, bool out_of_room) {
        return AbandonCreation(files, std::move(wallet), std::move(database), message, out_of_room).untranslated;
    }};
    const auto fail{[&](const bilingual_str& message, bool out_of_room) {
        PrintError(abandon(message, out_of_room));
        return false;
    }};
    options.create_stamp = NewDatabaseStamp();
    if (const util::Result<void> begun{files.Begin(path, /*marked=*/true, options.create_stamp)}; !begun)
        return fail(begun.error(), IsLackOfRoom(begun.error()));
    DatabaseStatus status;
    bilingual_str error;
    database = MakeDatabase(path, options, status, error);
    if (!database) return fail(error, IsLackOfRoom(error));
    wallet = std::shared_ptr<CWallet>{new CWallet{/*chain=*/nullptr, name, std::move(database)}, ReleaseToolWallet};
    try {
        // Until the mark is gone, the node and a second creation know the wallet for one not yet made.
        if (!BeginCreation(wallet->GetDatabase())) {
            throw std::runtime_error{"Unable to write the record that marks the wallet as being made"};
        }
        WalletCreate(wallet.get(), options.create_flags);
        if (const util::Result<void> noted{files.NoteLastCommit()}; !noted) {
            throw std::runtime_error{noted.error().untranslated};
        }
        if (!FinishCreation(wallet->GetDatabase())) {
            throw std::runtime_error{"Unable to write the record that finishes the creation"};
        }
    } catch (const std::runtime_error& e) {
        // Told as the failures that the tool does not catch are.
        throw std::runtime_error{abandon(Untranslated(e.what()), wallet->GetDatabase().FailedForLackOfRoom() ||
                                                                     IsLackOfRoom(Untranslated(e.what())))};
    }
    if (const util::Result<void> finished{files.Finish()}; !finished) return fail(finished.error(), false);
    WalletShowInfo(wallet.get());
    wallet->Close();
    return true;
}

bool Info(const ArgsManager& args, const std::string& name, const fs::path& path)
{
    DatabaseOptions options{DefaultOptions(args)};
    options.require_existing = true;
    // The summary is read from the file as it stands, and nothing is written to it.
    options.read_only = true;
    const std::shared_ptr<CWallet> wallet{LoadToolWallet(name, path, options)};
    if (!wallet) return false;
    WalletShowInfo(wallet.get());
    wallet->Close();
    return true;
}

bool Dump(const ArgsManager& args, const fs::path& path)
{
    DatabaseOptions options{DefaultOptions(args)};
    options.require_existing = true;
    options.read_only = true;
    // An old file is read as it is; it is never changed here.
    if (IsBDBFile(LegacyWalletFilePath(path))) options.require_format = DatabaseFormat::BERKELEY_RO;
    DatabaseStatus status;
    bilingual_str error;
    const std::unique_ptr<WalletDatabase> database{MakeDatabase(path, options, status, error)};
    if (!database) {
        PrintError(error.untranslated);
        return false;
    }
    if (!DumpWallet(args, *database, error)) {
        PrintError(error.untranslated);
        return false;
    }
    std::cout << "The dumpfile may contain private keys. To ensure the safety of your Quorvane, do not share the "
                 "dumpfile.\n";
    return true;
}

bool CreateFromDumpFile(const ArgsManager& args, const std::string& name, const fs::path& path)
{
    bilingual_str error;
    if (CreateFromDump(args, name, path, error)) return true;
    if (!error.empty()) PrintError(error.untranslated);
    return false;
}

} // namespace

bool ExecuteWalletToolFunc(const ArgsManager& args, const std::string& command)
{
    if (std::vector<std::string> errors; !args.CheckCommandOptions(command, &errors)) {
        PrintError(strprintf("Error: Invalid arguments provided:\n%s",
                             Join(errors, "\n", [](const std::string& line) { return "- " + line; })));
        return false;
    }
    if ((command == "create" || command == "createfromdump") && !args.IsArgSet("-wallet")) {
        PrintError("Wallet name must be provided when creating a new wallet.");
        return false;
    }
    const std::string name{WalletNameOf(args.GetArg("-wallet", ""))};
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) {
        PrintError(path.error().untranslated);
        return false;
    }
    // Without -wallet, or with an empty one, the unnamed wallet is read, whose file lies in the wallets directory
    // itself. Where there is none, the name was most likely forgotten, and that is what the user is told rather than
    // the directory's format; a creation's marker there tells of an unnamed wallet that is being made, or whose
    // making stopped, as the opening says. A creation makes the wallet, and answers for an empty name itself.
    if (std::error_code ignored; name.empty() && (command == "info" || command == "dump") &&
                                 !fs::exists(fs::symlink_status(SqliteWalletFilePath(*path), ignored)) &&
                                 !HasCreationMarker(*path)) {
        if (!args.IsArgSet("-wallet")) {
            PrintError(strprintf("Error: -wallet is missing. Name the wallet with -wallet=<wallet-name>; without it "
                                 "the unnamed wallet is read, and the wallets directory %s holds none.",
                                 PathToUtf8String(*path)));
        } else {
            PrintError(strprintf("Error: -wallet names no wallet. Name the wallet with -wallet=<wallet-name>; the "
                                 "empty name is the unnamed wallet, and the wallets directory %s holds none.",
                                 PathToUtf8String(*path)));
        }
        return false;
    }

    if (command == "create") return Create(args, name, *path);
    if (command == "info") return Info(args, name, *path);
    if (command == "dump") return Dump(args, *path);
    if (command == "createfromdump") return CreateFromDumpFile(args, name, *path);
    // The argument manager lets no other word through.
    return false;
}

std::shared_ptr<CWallet> LoadToolWallet(const std::string& name, const fs::path& path, const DatabaseOptions& options)
{
    DatabaseStatus status;
    bilingual_str error;
    std::unique_ptr<WalletDatabase> database{MakeDatabase(path, options, status, error)};
    if (!database) {
        // In the node's words where a creation's or a restore's mark stands beside what its clean-up keeps.
        if (status == DatabaseStatus::FAILED_LOAD || status == DatabaseStatus::FAILED_BAD_FORMAT) {
            if (std::optional<bilingual_str> kept{KeptInTheWayError(name, path, options)}) error = std::move(*kept);
        }
        PrintError(error.untranslated);
        return nullptr;
    }
    // What a creation that did not finish left holds no wallet, and the node refuses it; so does the tool, in the
    // node's words, rather than show a summary of whatever part of a wallet was written.
    if (IsUnfinishedCreation(*database)) {
        PrintError(UnfinishedWalletError(*database));
        return nullptr;
    }

    std::shared_ptr<CWallet> wallet{new CWallet{/*chain=*/nullptr, name, std::move(database)}, ReleaseToolWallet};
    DBErrors loaded;
    std::vector<bilingual_str> warnings;
    try {
        loaded = wallet->PopulateWalletFromDB(error, warnings);
    } catch (const std::runtime_error&) {
        PrintError(strprintf("Error loading %s. Is wallet being used by another process?", name));
        return nullptr;
    }
    if (!error.empty()) std::cerr << error.untranslated;
    for (const bilingual_str& warning : warnings) {
        std::cerr << warning.untranslated;
    }
    if (loaded != DBErrors::LOADED && loaded != DBErrors::NEEDS_RESCAN && loaded != DBErrors::NONCRITICAL_LOSS) {
        return nullptr;
    }
    if (!wallet->RepairAfterLoad(loaded, error)) {
        PrintError(error.untranslated);
        return nullptr;
    }
    return wallet;
}

void WalletCreate(CWallet* wallet_instance, uint64_t flags)
{
    LOCK(wallet_instance->cs_wallet);
    wallet_instance->InitWalletFlags(flags);
    Assert(wallet_instance->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    wallet_instance->SetupDescriptorScriptPubKeyMans();
    std::cout << "Topping up keypool...\n";
    if (!wallet_instance->TopUpKeyPool()) throw std::runtime_error{"Unable to store the keys of the key pool"};
}

void WalletShowInfo(CWallet* wallet)
{
    LOCK(wallet->cs_wallet);
    const auto yes_no{[](bool value) { return value ? "yes" : "no"; }};
    std::cout << "Wallet info\n===========\n";
    std::cout << strprintf("Name: %s\n", wallet->GetName());
    std::cout << strprintf("Format: %s\n", wallet->GetDatabase().Format());
    std::cout << strprintf("Descriptors: %s\n", yes_no(wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)));
    std::cout << strprintf("Encrypted: %s\n", yes_no(wallet->HasEncryptionKeys()));
    std::cout << strprintf("HD (hd seed available): %s\n", yes_no(wallet->IsHDEnabled()));
    std::cout << strprintf("Keypool Size: %u\n", wallet->GetKeyPoolSize());
    std::cout << strprintf("Transactions: %zu\n", wallet->mapWallet.size());
    std::cout << strprintf("Address Book: %zu\n", wallet->m_address_book.size());
}

} // namespace wallet::WalletTool
