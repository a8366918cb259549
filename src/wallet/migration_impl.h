#pragma once

// The inside of the migration, for its own files alone: the journal that lets a killed migration be undone
// (migration_journal.cpp), the storage conversion's clean-up (migration_storage.cpp) and the extra wallets
// (migration_extra_wallets.cpp). The phases themselves run in migration.cpp.

#include "util/fs.h"
#include "util/translation.h"
#include "wallet/db/made_files.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

class CWallet;
class NewWalletFiles;
struct WalletContext;

/// What a migration that fails before it touches the old wallet leaves.
bilingual_str MigrationUnchanged();

/// Removes what a failed opening of a new database at `path` may have made: a database that fails after its file
/// was created leaves the file behind. Only for a path where no database stood before.
void RemoveFailedOpening(const fs::path& path);

/// What stands at the name of the copy of the old wallet that a migration made.
enum class CopyOfOldWallet {
    /// The copy as the migration made it.
    WHOLE,
    /// Nothing, or a link that leads nowhere.
    MISSING,
    /// Anything else: an emptied file, other bytes, a link to another file, a file of another kind.
    OTHER_BYTES,
};

/// What stands at `backup` against `digest`, the digest of the copy's bytes that the migration recorded. A journal of
/// an earlier version recorded none, and any regular file there is then taken for the copy.
CopyOfOldWallet LookAtCopy(const fs::path& backup, const std::string& digest);

/// The sentence, without its full stop, that tells that the copy `backup` of the old wallet is not there whole.
std::string CopyNotWhole(const fs::path& backup, CopyOfOldWallet copy);

/// The way out of a copy that is not there whole, true only while the journal that records the copy stands.
std::string PutTheCopyBack();

/// A file beside the old wallet's that lives as long as its migration runs, and that says how to put the old wallet
/// back: where its copy is and which wallets the migration set out to make. A migration that was killed leaves the
/// file behind, and the next attempt rolls back by it before it begins.
class MigrationJournal
{
public:
    explicit MigrationJournal(const fs::path& legacy_file) : m_path{fs::path{legacy_file}.concat(".migrating")} {}

    const fs::path& Path() const { return m_path; }

    /// What the migration made of one of its wallets, stamped as soon as it was made: the creation's marker and
    /// the empty data file, and the wallet's directory where the migration made that too.
    struct MadeWallet {
        MadeFile marker;
        MadeFile file;
        std::optional<MadeFile> directory;
    };

    struct Entries {
        fs::path backup;
        /// The digest of the copy's bytes (`DigestOfFile`), by which a file at its name is known for the copy; empty
        /// in a journal of an earlier version.
        std::string backup_digest;
        /// The file that the conversion of the storage made in the old wallet's place, stamped before it held
        /// anything, with the stamp of its database; none before it was made, or in a journal of an earlier version.
        std::optional<MadeFile> migrated;
        /// The file beside the old wallet's place that a rollback copies the old wallet into before the copy takes that
        /// place, stamped before anything was written to it, with the digest of what it is to hold; none before a
        /// rollback made it, or in a journal of an earlier version.
        std::optional<std::pair<fs::path, MadeFile>> put_back_copy;
        std::vector<std::string> extra_names;
        /// By name, what the migration made of each wallet that it has begun to make. A name without an entry was
        /// noted before its files were made, or by an earlier version, which kept no stamps: nothing stands there
        /// that can be shown to be the migration's own.
        std::map<std::string, MadeWallet> made;
    };

    /// Writes the journal of a migration whose copy of the old file is `backup`, and waits until it is on the disk.
    /// A failure may leave the journal in place, for `End` to take away.
    [[nodiscard]] bool Begin(const fs::path& backup, const std::string& digest)
    {
        m_entries = Entries{backup, digest, std::nullopt, std::nullopt, {}, {}};
        return Write();
    }

    /// Stamps the file `file` that the conversion of the storage has just made in the old wallet's place, empty, and
    /// the stamp `file_stamp` that its database is to bear, and writes them into the journal before the database
    /// writes anything, so that a rollback by it later tells that file from a wallet that the user puts in its place.
    /// Fails with the reason.
    util::Result<void> MadeMigratedFile(const fs::path& file, const std::string& file_stamp);

    /// Records in the journal `copy`, the file that the rollback's putting back of the old wallet has just made beside
    /// its place and not yet written to, stamped as `stamp`, so that a rollback asked again, or the migration asked
    /// again, knows it by its identity and what it is to hold, and tells it from a file put at its name since. The line
    /// is added to the journal where it stands, which takes no room on the disk beyond the journal's own, where its
    /// rewrite whole would. Fails with the reason.
    util::Result<void> PutBackCopy(const fs::path& copy, const MadeFile& stamp);

    /// The entries as the migration has written them so far.
    const Entries& Written() const { return m_entries; }

    /// Adds a wallet that the migration is about to make, unless a wallet of that name is there already, which the
    /// migration will refuse to replace and a rollback must leave alone.
    [[nodiscard]] bool Note(const std::string& name);

    /// Stamps what the creation of the wallet `name` at `path` has just made, its marker and its empty data file,
    /// and its directory where `made_directory`, and writes them into the journal, so that a rollback by it later
    /// tells them from whatever the user puts at that name since. `file_stamp` is the stamp that the database to be
    /// made in the file will bear (`DatabaseOptions::create_stamp`), by which the rollback knows the file as the
    /// migration's own once it holds a whole wallet, where a copy over it in place would keep its identity. False
    /// when they could not be stamped or written.
    [[nodiscard]] bool Made(const std::string& name, const fs::path& path, bool made_directory,
                            const std::string& file_stamp);

    /// Stamps anew the data file of each of the wallets `names` as written whole as it stands now, where it is still
    /// the file stamped, and writes the journal: once the migration's transaction has filled them, before their
    /// markers, which record as much, go. Without it, a migration stopped after that and asked again, which must
    /// undo it, would find them with no record that they are unchanged since, and keep them as the user's.
    [[nodiscard]] bool Sealed(const std::set<std::string>& names);

    /// The count of commits (`CommitCountOf`) that each data file held when the migration let go of it, by the file.
    using LeftCounts = std::map<fs::path, uint32_t>;

    /// Writes the journal again, naming `names` as the wallets made, with what it stamped of them, before a rollback
    /// that may itself be killed or fail. The data file of each is stamped anew as written whole as it stands now,
    /// where it is still the file stamped and holds the count that `left` records for it: a wallet that the migration
    /// had finished has no marker left to record it, and the next migration removes it only while it is unchanged
    /// since. The migrated file's stamp gains the count that `left` records for it, so that a rollback asked again, or
    /// the next migration, knows it only while no commit has been made to it since the rollback let go of it.
    [[nodiscard]] bool Resume(const fs::path& backup, const std::set<std::string>& names, const LeftCounts& left);

    /// Whether the last write of the journal failed because the disk had no room left.
    bool FailedForLackOfRoom() const { return m_out_of_room; }
    /// What a migration that could not note its new wallets in the journal answers.
    bilingual_str NotWritten() const;

    /// Removes the journal once the migration has finished or has been undone, and waits until the removal is on the
    /// disk. False when either failed, with the reason in `errno`: the journal may then still be read by the next
    /// migration of the wallet.
    [[nodiscard]] bool End() const;

    /// What a migration that did not finish left behind; nothing when none was interrupted. A journal that cannot
    /// be read throws, since the wallet it belongs to is in no state to be migrated.
    std::optional<Entries> Read() const;

private:
    /// Replaces the journal whole, so that a kill leaves either the old one or the new one.
    bool Write() const;
    /// Stamps the data files of `names` as `Sealed` does, without writing the journal, each only while it holds the
    /// count that `left`, where given, records for it.
    void SealFiles(const std::set<std::string>& names, const LeftCounts* left = nullptr);

    fs::path m_path;
    Entries m_entries;
    mutable bool m_out_of_room{false};
};

/// The name that the wallets made beside a migrated one take theirs from: "default_wallet" for the empty name, else
/// the name without trailing separators, so that "x/" makes "x_watchonly" beside it and not "x/_watchonly" in it.
std::string ExtraWalletBaseName(const std::string& wallet_name);

/// Undoes what a migration that was killed had done, by the journal it left: what it had made of the wallets it had
/// begun to make goes, and the copy of the old file takes the place of whatever the wallet's file had become. A
/// migration whose migrated wallet had committed before the kill is kept: the wallets that it made, whole by then,
/// lose the marks of their creation where they are still the files that it made, and the journal goes. The journal is
/// trusted only as far as this migration could have written it: its copy lies in the wallets directory, and only the
/// two extra wallets of this name are looked at. Of those, only the files that the journal stamped, each still the file
/// stamped, go, and the directory that it made once it is empty; a wallet that is loaded, a link, another file, or what
/// a journal without stamps names stays as it is, with its start-up entry. Where anything stays, the old wallet is put
/// back all the same and the call throws, naming what stays and the way on. Throws too when the journal cannot be read
/// or followed.
void RecoverInterruptedMigration(WalletContext& context, const std::string& wallet_name, const fs::path& path);
/// Ends the migration of the loaded wallet `wallet_name` at `path` that its journal names, if any: a wallet that loads
/// is one whose migration had committed, so the migration is kept as above. Throws as above.
void EndMigrationOfLoadedWallet(const std::string& wallet_name, const fs::path& path);

/// Makes one of the extra wallets in `extra` and fills it with the descriptors of the scripts it is for. The
/// wallet's files are made through `files`, whose marker stands until the migration calls `files.Finish`, and which
/// the migration's clean-up removes on any failure, thrown or returned, once `extra` is released; they are stamped in
/// `journal` before anything is written into them, for a rollback after a kill. The wallet is in `extra` before it is
/// filled, so that a failure that throws still finds it to release. Its start-up entry is the migration's to write
/// once the wallet is finished, since a start would refuse a marked wallet that the list names.
bool MakeExtraWallet(const CWallet& wallet, WalletContext& context, const std::string& name,
                     const std::vector<std::pair<std::string, int64_t>>& descriptors, std::shared_ptr<CWallet>& extra,
                     bilingual_str& error, NewWalletFiles& files, MigrationJournal& journal);

} // namespace wallet
