#include "wallet/lifecycle.h"
#include "wallet/lifecycle/internal.h"

#include "logging/log.h"
#include "util/stop_requested.h"
#include "util/sync.h"
#include "wallet/db/database.h"
#include "wallet/db/lack_of_room.h"
#include "wallet/db/made_files.h"
#include "wallet/db/records.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/flags.h"
#include "wallet/wallet.h"

#include <cassert>
#include <ios>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace wallet {

namespace {

/// Encrypts a wallet that is being created. A write that fails, as on a full disk, fails the encryption rather than
/// stopping the node: the caller drops the wallet, so no key in memory outlives the file's.
bool EncryptNewWallet(CWallet& wallet, const SecureString& passphrase, std::vector<bilingual_str>& warnings)
{
    try {
        return wallet.EncryptWallet(passphrase, &warnings, CWallet::OnFailedWrite::THROW);
    } catch (const std::runtime_error& e) {
        wallet.WalletLogPrintf("%s\n", e.what());
        return false;
    }
}

} // namespace

std::shared_ptr<CWallet> CreateWallet(WalletContext& context, const std::string& spelled,
                                      std::optional<bool> load_on_start, DatabaseOptions& options,
                                      DatabaseStatus& status, bilingual_str& error,
                                      std::vector<bilingual_str>& warnings)
{
    const std::string name{WalletNameOf(spelled)};
    if (name.empty()) {
        error = Untranslated("Wallet name cannot be empty");
        status = DatabaseStatus::FAILED_NEW_UNNAMED;
        return nullptr;
    }
    const uint64_t wallet_creation_flags{options.create_flags};
    const SecureString& passphrase{options.create_passphrase};
    assert(wallet_creation_flags & WALLET_FLAG_DESCRIPTORS);
    options.require_format = DatabaseFormat::SQLITE;

    if ((wallet_creation_flags & WALLET_FLAG_EXTERNAL_SIGNER) &&
        !(wallet_creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        error = Untranslated("Private keys must be disabled when using an external signer");
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }
    if (!passphrase.empty() && (wallet_creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        error = Untranslated("Passphrase provided but private keys are disabled. A passphrase is only used to encrypt "
                             "private keys, so cannot be used for wallets with private keys disabled.");
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }

    // A name that leads to no place for a wallet is refused before it takes the claim: a spelling through a link to
    // a directory not made yet must not hold up the spelling that makes it.
    if (const util::Result<fs::path> path{ResolveWalletPath(name)}; !path) {
        error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + path.error();
        status = DatabaseStatus::FAILED_VERIFY;
        return nullptr;
    }
    const WalletClaim claim{name, WalletWork::CREATING};
    if (!claim.Held()) {
        error = Untranslated("Wallet already loading.");
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }
    // What a creation of the name that did not finish left is no wallet, and goes first.
    if (const util::Result<void> cleared{RemoveUnfinishedCreation(name, options)}; !cleared) {
        error = Untranslated("Wallet creation failed.") + Untranslated(" ") + cleared.error();
        status = DatabaseStatus::FAILED_CREATE;
        return nullptr;
    }
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) {
        error = Untranslated("Wallet file verification failed.") + Untranslated(" ") + path.error();
        status = DatabaseStatus::FAILED_VERIFY;
        return nullptr;
    }
    // Every failure from here on, thrown or returned, ends in `AbandonCreation`, so that nothing of the wallet stands
    // in the name's way, and what could not be removed is named. The wallet goes with the database when a step
    // fails, so what the steps' writes found is watched here.
    NewWalletFiles files;
    const FullDiskWatch watch;
    std::unique_ptr<WalletDatabase> database;
    std::shared_ptr<CWallet> wallet;
    const auto fail{[&](const bilingual_str& message, DatabaseStatus code, bool out_of_room) {
        error = AbandonCreation(files, std::move(wallet), std::move(database), message, out_of_room);
        status = code;
        return nullptr;
    }};
    // A step whose database is gone by the time it fails may tell the full disk in its own words alone.
    const auto not_created{[&](const bilingual_str& message, bool out_of_room = false) {
        return fail(Untranslated("Wallet creation failed.") + Untranslated(" ") + message,
                    DatabaseStatus::FAILED_CREATE, out_of_room || watch.FoundFull());
    }};
    try {
        options.create_stamp = NewDatabaseStamp();
        if (const util::Result<void> begun{files.Begin(*path, /*marked=*/true, options.create_stamp)}; !begun) {
            return not_created(begun.error(), IsLackOfRoom(begun.error()));
        }
        bilingual_str open_error;
        database = OpenWalletDatabase(name, options, status, open_error);
        if (!database) {
            const bilingual_str refused{Untranslated("Wallet file verification failed.") + Untranslated(" ") +
                                        open_error};
            // The full disk, not the step at which it ran out of room, is what the user can act on, and is told as
            // the other steps tell it; an input-output error for lack of room is known by the opening's words alone.
            if (IsLackOfRoom(open_error) || IsToldAsFullDisk(open_error.untranslated)) {
                return not_created(refused, /*out_of_room=*/true);
            }
            return fail(refused, DatabaseStatus::FAILED_VERIFY, /*out_of_room=*/false);
        }
        if (!BeginCreation(*database)) {
            return not_created(Untranslated("Unable to write the record that marks the wallet as being made."));
        }

        InitMessage(context, Translate("Creating wallet…"));
        bilingual_str create_error;
        wallet = CWallet::Create(context, name, std::move(database), wallet_creation_flags,
                                 /*deferred_setup=*/!passphrase.empty(), create_error, warnings);
        // What is on disk now would load as a wallet of another kind.
        if (!wallet) return not_created(create_error);

        if (!passphrase.empty() && !EncryptNewWallet(*wallet, passphrase, warnings)) {
            // Nothing of the wallet is left, so it was not created, whatever the step that failed. A full disk, not
            // the encryption, is then what the user can act on.
            if (watch.FoundFull())
                return not_created(Untranslated("Unable to write the encrypted keys of the wallet."));
            return fail(Untranslated("Error: The wallet was not created, as it could not be encrypted."),
                        DatabaseStatus::FAILED_ENCRYPT, /*out_of_room=*/false);
        }

        // The last writes: until they are on the disk, a crash leaves a wallet that no load takes.
        if (const util::Result<void> noted{files.NoteLastCommit()}; !noted) {
            return not_created(noted.error(), IsLackOfRoom(noted.error()));
        }
        if (!FinishCreation(wallet->GetDatabase())) {
            return not_created(Untranslated("Unable to write the record that finishes the creation."));
        }
        if (const util::Result<void> sealed{files.Seal()}; !sealed) return not_created(sealed.error());
        if (const util::Result<void> finished{files.Finish()}; !finished) return not_created(finished.error());
        // Before anyone has the wallet, so that what it cannot write fails the creation.
        if (bilingual_str finish_error; !wallet->FinishLoad(finish_error)) return not_created(finish_error);
    } catch (const StopRequested&) {
        // A stop of the node is said as a stop, once the half-made wallet is gone.
        AbandonCreation(files, std::move(wallet), std::move(database), {}, /*out_of_room=*/false);
        throw;
    } catch (const std::runtime_error& e) {
        // A step that threw, such as a set-up on a signer's bad reply or a batch that could not begin, failed the
        // creation and leaves no half-made wallet.
        return not_created(Untranslated(e.what()));
    } catch (...) {
        AbandonCreation(files, std::move(wallet), std::move(database), {}, /*out_of_room=*/false);
        throw;
    }

    {
        LOCK(wallet->cs_wallet);
        wallet->WalletLogPrintf("setKeyPool.size() = %u\n", wallet->GetKeyPoolSize());
        wallet->WalletLogPrintf("mapWallet.size() = %u\n", wallet->mapWallet.size());
        wallet->WalletLogPrintf("m_address_book.size() = %u\n", wallet->m_address_book.size());
    }

    FinishLoading(context, wallet, load_on_start, warnings);
    status = DatabaseStatus::SUCCESS;
    return wallet;
}

bool BeginCreation(WalletDatabase& database)
{
    return RunWithinTxn(database, "the mark of the wallet being made",
                        [](WalletBatch& batch) { return batch.WriteCreationMark(); });
}

bool FinishCreation(WalletDatabase& database)
{
    return RunWithinTxn(database, "the end of the wallet's creation",
                        [](WalletBatch& batch) { return batch.EraseCreationMark(); });
}

bool IsUnfinishedCreation(WalletDatabase& database)
{
    if (database.Format() != "sqlite") return false;
    const std::unique_ptr<DatabaseBatch> batch{database.MakeBatch()};
    if (batch->Exists(DBKeys::CREATING)) return true;
    std::unique_ptr<DatabaseCursor> cursor{batch->GetNewCursor()};
    if (!cursor) return false;
    // Creations from before the mark wrote the flags, and the node's the version, before anything of the wallet's
    // own. A wallet that makes its own keys holds them once made, so one that holds nothing beyond those first
    // records was never finished; a blank or watch-only one may hold nothing more and is left as finished.
    const std::unordered_set<std::string> first_records{DBKeys::FLAGS, DBKeys::VERSION, DBKeys::MINVERSION};
    while (true) {
        DataStream key;
        DataStream value;
        const DatabaseCursor::Status status{cursor->Next(key, value)};
        if (status == DatabaseCursor::Status::DONE) break;
        if (status != DatabaseCursor::Status::MORE) return false;
        std::string type;
        try {
            key >> type;
        } catch (const std::ios_base::failure&) {
            return false;
        }
        if (!first_records.contains(type)) return false;
    }
    cursor.reset();
    uint64_t flags{0};
    if (batch->Exists(DBKeys::FLAGS) && !batch->Read(DBKeys::FLAGS, flags)) return false;
    return (flags & (WALLET_FLAG_BLANK | WALLET_FLAG_DISABLE_PRIVATE_KEYS)) == 0;
}

} // namespace wallet
