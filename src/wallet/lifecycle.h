#pragma once

// Which wallets exist and which are loaded: registering, creating, loading, restoring and unloading wallets by name,
// and the list of wallets that the node loads at start-up.
//
// None of these may be called with the context's `wallets_mutex` held. Those that take a wallet's `cs_wallet` let
// go of it before they take `wallets_mutex`.

#include "support/secure_allocator.h"
#include "util/fs.h"
#include "util/result.h"
#include "util/translation.h"
#include "wallet/context.h"
#include "wallet/db/made_files.h"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace interfaces {
class Chain;
class Handler;
} // namespace interfaces

namespace wallet {

class WalletDatabase;
struct DatabaseOptions;
enum class DatabaseStatus;

/// Registers a loaded wallet at the end of the context's list; false when it is there already. Without `in_use`, a
/// wallet of the start whose post-load step is still to come: until `CWallet::SetInUse`, what it cannot write refuses
/// the start rather than stop the node.
bool AddWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, bool in_use = true);
/// Writes the wallet's best block, stops its chain notifications, takes it off the list and tells its holders to let
/// go, then applies `load_on_start` to the start-up list (unset: leave it alone). A best block or a list that could not
/// be written is told in `warnings`. False when it was not registered; the first two steps happen all the same. The
/// wallet lives on until its last holder lets go.
bool RemoveWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                  std::vector<bilingual_str>& warnings);
bool RemoveWallet(WalletContext& context, const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start);
std::vector<std::shared_ptr<CWallet>> GetWallets(WalletContext& context);
/// The files of every loaded wallet and of every wallet that a caller is creating, loading, restoring, migrating or
/// unloading, which no backup may write over. Takes the registry's lock, so a caller must not hold a wallet's lock.
std::vector<fs::path> LoadedWalletFiles(WalletContext& context);
/// The only loaded wallet, or null when `count` is not 1.
std::shared_ptr<CWallet> GetDefaultWallet(WalletContext& context, size_t& count);
/// The first loaded wallet of exactly that name.
std::shared_ptr<CWallet> GetWallet(WalletContext& context, const std::string& name);
/// Waits until `wallet` is in use. Only a wallet of the start is listed before it is, until the start has judged it
/// once the node has brought back the mempool's file. False where it left the list meanwhile, refused or unloaded;
/// throws `util::StopRequested` where the node stops first. Takes the registry's lock, so a caller must not hold it.
[[nodiscard]] bool WaitUntilInUse(WalletContext& context, const CWallet& wallet);
/// The loaded wallet whose data file the name leads to, by whatever path: another spelling, a link, a hard link to the
/// file or a second mount of its directory. Null when there is none, or when the name breaks a rule of wallet paths.
std::shared_ptr<CWallet> FindLoadedWallet(WalletContext& context, const std::string& name);
/// `load_wallet` runs for every wallet loaded from now until the handler goes, with the registry's lock held: it must
/// not call anything here.
std::unique_ptr<interfaces::Handler> HandleLoadWallet(WalletContext& context, LoadWalletFn load_wallet);
/// Hands an interface of `wallet` to every load callback.
void NotifyWalletLoaded(WalletContext& context, const std::shared_ptr<CWallet>& wallet);

/// Add `wallet_name` to, or remove it from, the node's list of wallets loaded at start-up. False when the settings
/// could not be written.
bool AddWalletSetting(interfaces::Chain& chain, const std::string& wallet_name);
bool RemoveWalletSetting(interfaces::Chain& chain, const std::string& wallet_name);
/// Applies a load-on-start choice, appending a warning when the settings could not be written.
void UpdateLoadOnStartupSetting(interfaces::Chain& chain, const std::string& wallet_name,
                                std::optional<bool> load_on_start, std::vector<bilingual_str>& warnings);

/// Pushes a file that was just written and closed, and its entry in its directory, through to the disk.
[[nodiscard]] bool SyncToDisk(const fs::path& file);

/// Removes the copies, and their journals, that backups or restores to `target` killed midway left beside it: files
/// of their naming whose lock no live copy holds and whose name is the tag of their own stamp (`MadeFile::NameTag`),
/// or that are empty. A copy whose journal cannot be removed stays with it, for the next call. Any other file stays,
/// and is named in the log: a link, a copy of another name or whose name is not its own, a journal whose copy is gone.
/// Returns those it removed.
std::vector<fs::path> RemoveAbandonedCopies(const fs::path& target);

/// Whether `error`, a backup's failure, is that of a copy that was moved away before it could take its name: the
/// copy stays wherever it was moved, and the error names it.
bool IsCopyMovedAway(const bilingual_str& error);

/// The name that a wallet spelled so goes by: the spelling without the separators at its end, which name the same
/// place. Every name that comes from outside is taken through it before it names, finds or lists a wallet.
std::string WalletNameOf(const std::string& spelled);
/// The absolute path of the wallet of that name. A relative name is taken inside the wallets directory and must be
/// normalised, but for separators at its end, and may not begin with "." or ".."; the empty name is the directory
/// itself. A refusal of a name that is not normalised offers its normal form only where that form is itself a name. An
/// existing path must be a directory, or a data file directly in the wallets directory. A name that holds a NUL
/// character names no path.
util::Result<fs::path> ResolveWalletPath(const std::string& name);
/// Where the wallet of that name lies by the rules of `ResolveWalletPath` that look only at the name, whatever stands
/// there now.
util::Result<fs::path> WalletPathOfName(const std::string& name);
/// What a wallet name is told when the system finds it, or a part of it, too long to be a path.
bilingual_str NameTooLongError();
/// Null on failure, with `status` and `error` set.
std::unique_ptr<WalletDatabase> OpenWalletDatabase(const std::string& name, const DatabaseOptions& options,
                                                   DatabaseStatus& status, bilingual_str& error);

/// While it lives, its holder is the one caller that may create, load, restore, migrate or unload the wallet, whatever
/// spelling of its name or path another caller uses, and also before anything of the wallet exists. The claim is for
/// the place that the name leads to, whether or not a wallet may lie there: a name that leads nowhere by itself, as
/// one that is not normalised, claims nothing, and the operation then refuses the name.
class WalletClaim
{
public:
    WalletClaim(const std::string& name, WalletWork work);
    ~WalletClaim();
    WalletClaim(const WalletClaim&) = delete;
    WalletClaim& operator=(const WalletClaim&) = delete;

    /// False when another caller holds the wallet.
    bool Held() const { return m_held; }
    /// What the other caller does with the wallet, when this claim is not held.
    std::optional<WalletWork> OthersWork() const { return m_others_work; }

private:
    /// What this claim holds in `g_loading_wallets`, when it holds anything.
    std::optional<std::list<ClaimedWallet>::iterator> m_location;
    bool m_held{false};
    std::optional<WalletWork> m_others_work;
};

/// Whether the database is what a creation that did not finish left behind: it still holds the record that marks a
/// wallet as being made, or no record at all, as when the creation ended right after the file was made, or nothing
/// but the flags and version that a creation from before the mark wrote first, for a wallet that was to make its own
/// keys. Such a database is no wallet: it is refused by every load, and a new creation of the name replaces it. Any
/// other wallet without the mark, as every wallet made before it existed, is a finished one.
bool IsUnfinishedCreation(WalletDatabase& database);
/// Writes the record that marks the database's wallet as being made, the first of a creation. False when it could not.
[[nodiscard]] bool BeginCreation(WalletDatabase& database);
/// Erases that record, the last write of a creation: from then on the wallet loads. False when it could not.
[[nodiscard]] bool FinishCreation(WalletDatabase& database);
/// The first step of every creation and restore of a name: removes what an unfinished creation or restore of the
/// wallet of that name made, so that the name can be made. Beside the creation's marker file that is the data file
/// that the marker's record shows to be the step's own, sealed and unchanged since or, not yet sealed, bearing the
/// stamp that the creation recorded for its database, and its journal; anywhere, a data
/// file that holds no wallet and its journal, and the empty files of the check of a directory that holds nothing else;
/// with them, and also where no data file stands, the copies that restores or backups to the data file left beside it
/// and their journals (`RemoveAbandonedCopies`); and the marker last, once all else is gone, so that it still marks
/// what stays. A link is never removed, nor any of `inputs`, the files that the command reads, nor anything that holds
/// a wallet and cannot be shown to be the step's own, as a file beside a marker of an earlier version, which records
/// nothing: where such a file stands in the way, the call removes nothing and fails, naming each and the way out (move
/// it away), and, for a wallet that a migration that did not finish makes, that migration asked again. A finished
/// wallet and all beside it, a database that another holds open, and any file of another name stay. A link in the data
/// file's place is the user's and stays, with what it leads to: beside it the marker goes, unless it leads to a file
/// that holds no wallet, which the call names. Fails, naming what stays and why, when a file could not be removed; and,
/// removing nothing, when a backup or a restore still copies into the data file.
util::Result<void> RemoveUnfinishedCreation(const std::string& name, const DatabaseOptions& options,
                                            std::span<const fs::path> inputs = {});
/// The same for a migration, before it makes one of its own wallets of that name, `RemoveUnfinishedCreation` but for
/// its words: a refusal never asks for the migration that is running again.
util::Result<void> ClearForItsMigration(const std::string& name);
/// The refusal that `RemoveUnfinishedCreation` of the name would give for what it keeps in the wallet's way, naming
/// each file that it cannot show to be a creation's or a restore's own and the way out; none where it would keep
/// nothing. Removes nothing.
std::optional<bilingual_str> KeptByTheCleanUp(const std::string& name, const DatabaseOptions& options);
/// The refusal of a load of the wallet of that name at `path`, whose place a creation or a restore that did not finish
/// marked, where its clean-up would keep what stands there: the words name each file that stays and the way out;
/// none where the clean-up would keep nothing, and the marker's own words hold.
std::optional<bilingual_str> KeptInTheWayError(const std::string& name, const fs::path& path,
                                               const DatabaseOptions& options);

/// What a creation of a wallet makes on the disk: the missing directories of its path, the creation's marker file
/// (`CreationMarkerFile`), which stands from the first change of the creation to its last, and the wallet's data file
/// and journal. Whatever a failure, a kill or a restart leaves of it is thereby known for no wallet; `AbandonCreation`
/// removes it. The marker holds the record of what the creation made (`MadeFilesRecord`): the data file as it was made,
/// with the stamp of the database that it is to hold where the creation chose one, and, once whole, as it was written,
/// so that a later clean-up removes it only while it is that file, unchanged, or one that bears that stamp.
class NewWalletFiles
{
public:
    /// Makes the missing directories of the wallet path `path`, the marker file in it and the empty data file, where
    /// none stands yet; where a data file stands, or `path` is no directory, makes neither, so that a wallet that
    /// stands is never marked, and leaves the refusal to the opening. Without `marked` it makes no marker, for a
    /// wallet that stood before and is put back, which a marker that could not be removed would hide. `stamp`, where
    /// given, is the stamp that the creation gives the database that it makes in the data file
    /// (`DatabaseOptions::create_stamp`, from `NewDatabaseStamp`): the marker records it with the empty file, so that
    /// a clean-up after a kill knows the file for the creation's own by it however far the creation had got, whole
    /// wallet though it holds, and tells it from a wallet copied over it in place. Fails with the reason when one of
    /// them could not be made.
    util::Result<void> Begin(const fs::path& path, bool marked = true, const std::string& stamp = {});
    /// Whether `Begin` made the data file, which is then this creation's own to fill or to replace.
    bool MadeDataFile() const { return m_file; }
    /// Records in the marker that the data file is written whole, once the creation's last write has committed, so
    /// that a clean-up after a kill knows it, whole wallet though it is, for the creation's own while it is unchanged.
    util::Result<void> Seal();
    /// Records in the marker, just before the creation's last commit to the data file, the count of commits that the
    /// commit leaves there beside the stamp that `Begin` recorded: the file stopped after that commit and before the
    /// marker's last change holds both, and only what the creation wrote, while the same database written to since,
    /// through a link or as a copy put back over it, has moved the count on and stays. Nothing where `Begin` recorded
    /// no stamp or made no marker. Fails with the reason when the file's count cannot be read or the marker written.
    util::Result<void> NoteLastCommit();
    /// Records in the marker that `copy`, a file that the restore has just made and not yet written to, is to hold
    /// the bytes whose digest is `digest` (`DigestOfFile`), so that a clean-up after a kill knows it for the
    /// restore's own however far the copy had got, and tells it from a wallet copied over it in place. Without a
    /// digest, where the backup could not be read whole, it records the copy and nothing of what it is to hold, as a
    /// backup's copy is known: a clean-up then keeps the copy once it holds a whole wallet.
    util::Result<void> NoteCopy(const fs::path& copy, const std::optional<std::string>& digest);
    /// Records in the marker that `copy`, which `NoteCopy` noted, written whole, is about to take the data file's
    /// name in its place.
    util::Result<void> SealCopy(const fs::path& copy);
    /// The creation's last change, once the wallet is whole and its database closed to no one: removes the marker
    /// file and waits until its removal is on the disk. Fails with the reason, and the marker may then stand.
    util::Result<void> Finish();
    /// Removes what `Begin` made and the data file's journal, the marker file only once the wallet's files are gone,
    /// and the directories only once it is; never a link, nor what stood before. A creation undone after `Finish`
    /// has its marker put back first, so that what stays of it is marked as well. The database must be closed.
    /// Returns the sentence that names what could not be removed and why; none when nothing stays.
    std::optional<bilingual_str> Remove();

private:
    fs::path m_path;
    /// The directories that `Begin` made, outermost first.
    std::vector<fs::path> m_directories;
    /// The marker's record of what the creation made, and the stamp of each file that it made for the data file's
    /// place: the empty file and, for a restore, the copy that takes its name.
    MadeFilesRecord m_record;
    std::vector<MadeFile> m_made;
    /// The copies that `NoteCopy` noted, which the marker keeps while they stand.
    std::vector<fs::path> m_copies;
    bool m_marker{false};
    bool m_file{false};
};

/// The one end of a creation that failed at any of its changes: lets go of `wallet`, or of `database` where no wallet
/// was made of it yet, and waits until the database is closed; removes what the creation made (`files.Remove`); and
/// returns `error` followed by what stays, where anything does, and, where `out_of_room` or `error` tells a full disk
/// already, by the sentence that says the disk is full and what was left. What a step said in `error` that it left of
/// the file is gone from the answer, as the clean-up came after it. `work` is what made the files, a creation or a
/// restore, whose words say so.
bilingual_str AbandonCreation(NewWalletFiles& files, std::shared_ptr<CWallet> wallet,
                              std::unique_ptr<WalletDatabase> database, const bilingual_str& error, bool out_of_room,
                              WalletWork work = WalletWork::CREATING);

/// Creates a new wallet in the wallets directory and loads it. `options` must ask for a new database and carry the
/// creation flags, which must include descriptors. A failure removes the files and directories that the attempt
/// itself made, and nothing that stood before it. The wallet is marked as being made from its first record until its
/// last write has committed, and what an unfinished creation of the name left is removed first. While another caller
/// holds the wallet's claim, the call fails at once.
std::shared_ptr<CWallet> CreateWallet(WalletContext& context, const std::string& name,
                                      std::optional<bool> load_on_start, DatabaseOptions& options,
                                      DatabaseStatus& status, bilingual_str& error,
                                      std::vector<bilingual_str>& warnings);
/// Loads an existing wallet by name. A second load of one wallet while the first runs fails, and a wallet that is
/// loaded already under any spelling of its path, a hard link to its file or a second mount, fails with
/// `FAILED_ALREADY_LOADED`. A load that the program's stop cuts short throws `StopRequested`, and changes neither the
/// file nor the setting.
std::shared_ptr<CWallet> LoadWallet(WalletContext& context, const std::string& name, std::optional<bool> load_on_start,
                                    const DatabaseOptions& options, DatabaseStatus& status, bilingual_str& error,
                                    std::vector<bilingual_str>& warnings);
/// The same for a caller that holds the wallet's claim already, as a restore or a migration does.
std::shared_ptr<CWallet> LoadWallet(WalletContext& context, const WalletClaim& claim, const std::string& name,
                                    std::optional<bool> load_on_start, const DatabaseOptions& options,
                                    DatabaseStatus& status, bilingual_str& error, std::vector<bilingual_str>& warnings);
/// Copies `backup_file` into a new wallet of that name, and loads it when `load_after_restore`. A restore that
/// fails removes what it made itself and nothing else; a backup that is no regular file, that cannot be opened or that
/// is empty is refused with the reason before anything is made; one that holds what a creation that did not finish left
/// is refused as such once it is copied, and the copy removed. Null without an error when a wallet was restored but
/// not loaded; a NUL names no file. While another caller holds the wallet's claim, the call fails at once. A load that
/// the program's stop cuts short removes the copy as a failed one does, and throws `StopRequested`.
std::shared_ptr<CWallet> RestoreWallet(WalletContext& context, const fs::path& backup_file,
                                       const std::string& wallet_name, std::optional<bool> load_on_start,
                                       DatabaseStatus& status, bilingual_str& error,
                                       std::vector<bilingual_str>& warnings, bool load_after_restore,
                                       bool allow_unnamed);
/// Records, before anything is written to it, the copy that a restore has just made beside the wallet's file, with its
/// stamp and the digest of what it is to hold (`MadeFile::meant`), where a restore that makes no marker keeps its
/// record. Fails with the reason, which fails the restore.
using RestoreCopyRecorder = std::function<util::Result<void>(const fs::path& copy, const MadeFile& stamp)>;

/// The same for a caller that holds the wallet's claim already. A restore that makes no marker, as the putting back of
/// the wallet that a failed migration replaced is, records its copy through `record_copy`. Every restore writes into,
/// renames and removes its copy only while it is the file that the restore made there, as its stamp and the digest of
/// what it is to hold know it; a file put at its name since stays, and the answer names it.
std::shared_ptr<CWallet> RestoreWallet(WalletContext& context, const WalletClaim& claim, const fs::path& backup_file,
                                       const std::string& wallet_name, std::optional<bool> load_on_start,
                                       DatabaseStatus& status, bilingual_str& error,
                                       std::vector<bilingual_str>& warnings, bool load_after_restore,
                                       bool allow_unnamed, const RestoreCopyRecorder& record_copy = {});

/// Drops the caller's reference and returns once the wallet has been destroyed, however long its other holders
/// keep it.
void WaitForWalletRelease(std::shared_ptr<CWallet>&& wallet);

} // namespace wallet
