#pragma once

// What a step of the wallet made on the disk, known by what makes a file that file rather than by its name, so that a
// clean-up after the step, however it ended, removes only what the step itself made and nothing that stands at the
// same name since: the user's own wallet or backup, a link, a file put in from elsewhere, or a new file that happens
// to reuse the number of one that is gone.
//
// A step stamps each file as it makes it (`MadeFile::Of`), while nothing else can have taken its place, and stamps it
// again once it has written it whole (`MadeFile::Seal`), so that a later write to it shows. Later, `MadeFile::Check`
// tells whether the file at a name is still that one. A copy over a file in place keeps its identity, so a file that
// the step had not sealed is known by what it holds too: what the step writes holds no whole wallet until the step is
// done, so one that holds a whole wallet stays, unless it holds what the step recorded that it meant to write. A record
// file (`MadeFilesRecord`) keeps the stamps of one step on the disk, beside what it made, so that the step's clean-up
// can be done by a later call or after a restart.

#include "platform/file.h"
#include "util/fs.h"
#include "util/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace wallet {

/// The stamp of one file that a step made.
struct MadeFile {
    /// How a file at a name compares with the stamp.
    enum class Verdict {
        OWN,   ///< The step's own file: the one that it made and, once sealed, unchanged since; not sealed yet, one
               ///< that may have been written to since it was made, but holds no whole wallet, or holds what the step
               ///< recorded that it meant to write.
        GONE,  ///< Nothing stands at the name.
        OTHER, ///< Something else stands there: another file, a link, or the step's file written to since it was
               ///< sealed.
        WHOLE, ///< The step's file by its identity, not sealed, that holds a whole wallet other than the one that the
               ///< step recorded that it meant to write, or where it recorded none: a wallet copied over it in place,
               ///< or one that the step wrote whole and was stopped before it sealed. It stays, either way.
    };

    platform::FileIdentity identity;
    /// When the file was made, where its file system tells it; 0 otherwise.
    int64_t born{0};
    /// Whether the step has written the file whole, so that any change to it since shows.
    bool sealed{false};
    /// What the file was once sealed.
    uint64_t size{0};
    int64_t modified{0};
    /// What the step meant the file to hold, where it knew before it wrote anything: `DIGEST_MARK` and the SHA-256 of
    /// the bytes of a copy, or `STAMP_MARK` and the stamp that it gave a database that it made (`FILE_STAMP_VIEW`), in
    /// lower-case hexadecimal, followed, once the step is about to make its last commit, by the count of commits that
    /// the commit leaves (`CountText`). Empty where it recorded none; a mark alone, which an earlier version wrote for
    /// a digest that it could not take, says nothing either.
    std::string meant;

    static constexpr char DIGEST_MARK{'d'};
    static constexpr char STAMP_MARK{'s'};

    /// Stamps the regular file at `file`, which the caller has just made itself: its identity, and when it was
    /// made. Empty when no regular file stands there (a link is none) or it cannot be looked at.
    static std::optional<MadeFile> Of(const fs::path& file);
    /// Stamps the file at `file` again as written whole. False, leaving the stamp as it was, unless the file standing
    /// there is still the one stamped.
    [[nodiscard]] bool Seal(const fs::path& file);
    /// Whether the file at `file` is the one stamped: a regular file of the same identity and time of making and, once
    /// sealed, of the same size and time of its last write; not sealed, one that holds no whole wallet
    /// (`HoldsWholeWallet`), or what `meant` says.
    Verdict Check(const fs::path& file) const;
    /// Whether the file at `file` reads as a whole wallet file: one of the old format or a database, as long as its
    /// first page says and more than the first page that a new database begins with. What a step writes, a copy or a
    /// new database, reads so only once it is whole. The bytes alone decide; no database is opened, and no journal
    /// played.
    static bool HoldsWholeWallet(const fs::path& file);
    /// Whether the file at `file` holds what `meant` says: the bytes of that digest, or a database whose first page
    /// bears that stamp and, where `meant` records one after the stamp (`CountText`), that count of commits
    /// (`CommitCountOf`). False where `meant` says nothing.
    bool HoldsWhatWasMeant(const fs::path& file) const;
    /// A count of commits as `meant` records it after a stamp: 8 lower-case hexadecimal digits.
    static std::string CountText(uint32_t count);

    /// A name of 16 lower-case hexadecimal digits that only this file, as it was made, bears: a file named by it when
    /// it was made is known by its name alone, with no record beside it. A new name keeps it; a new file does not.
    std::string NameTag() const;

    /// The stamp as one line of text without white space at its ends, and back: every stamp reads back as it was
    /// written, and malformed text gives none.
    std::string ToText() const;
    static std::optional<MadeFile> FromText(std::string_view text);

    bool operator==(const MadeFile&) const = default;
};

/// The record of what one step made, kept in a file of its own that the step creates before anything else and adds a
/// line to, synced, for each file that it makes or seals. The record names each file relative to its own directory,
/// and knows itself: its first line holds its tag, the kind of step and its own stamp, so that a file put in its place
/// is not taken for it. A kill at any point leaves at most the last line unwritten, which is read as never written.
class MadeFilesRecord
{
public:
    /// How a file at a record's name was found.
    enum class Found {
        MISSING, ///< Nothing stands there.
        UNTOLD,  ///< An empty file, or one whose first line a kill cut short: the record of a step that recorded
                 ///< nothing yet, or the mark of a version that recorded nothing at all. It shows nothing to be the
                 ///< step's own, and holds nothing itself.
        FOREIGN, ///< Anything else: a link, a file in another form, or a record that is not the file it says it is.
        OWN,     ///< A record of a step, the very file that the step created.
    };

    /// An empty record for the file `path`, not yet on the disk.
    explicit MadeFilesRecord(fs::path path = {});

    /// Creates the record file at `path`, where nothing may stand, for a step of the kind `step` (one word, as
    /// "create" or "backup"), under a new random tag. Fails with the reason, removing the file that it made, which a
    /// kill between its creation and its first line leaves empty, for a clean-up to take as untold.
    static util::Result<MadeFilesRecord> Create(const fs::path& path, std::string_view step);
    /// Writes the first line of a record for a step of the kind `step`, under the tag `tag` (16 lower-case hexadecimal
    /// digits), into the empty file at `path`, which the caller has just created itself and may hold the lock of, so
    /// that a clean-up can tell a step still at work from one that a kill ended. Fails with the reason, leaving the
    /// file to the caller.
    static util::Result<MadeFilesRecord> Begin(const fs::path& path, std::string_view step, const std::string& tag);
    /// Reads the record at `path`; `found` says what stood there, and the record holds entries only when it is `OWN`.
    static MadeFilesRecord Read(const fs::path& path, Found& found);

    const fs::path& Path() const { return m_path; }
    const std::string& Tag() const { return m_tag; }
    const std::string& Step() const { return m_step; }

    /// Records that the step made `file`, which must stand as a regular file; `as`, when given, is the name that the
    /// file is about to take, as a copy that is renamed once whole, so that it is known there; `meant`, when given,
    /// what the step means it to hold (`MadeFile::meant`). Fails with the reason, writing nothing, where the file
    /// cannot be stamped or `meant` is not of that form, so that every line reads back; and where the line cannot be
    /// written and synced.
    util::Result<void> Made(const fs::path& file, const std::optional<fs::path>& as = std::nullopt,
                            const std::string& meant = {});
    /// Records that the step has written `file` whole, as `MadeFile::Seal`, under the name `as` where given, as for a
    /// copy that is renamed once whole; the stamp must be of the file that the record has at its own name.
    util::Result<void> Sealed(const fs::path& file, const std::optional<fs::path>& as = std::nullopt);
    /// Stamps `file` again as written whole in the record held here alone, for `WriteAgain` to write; false, leaving
    /// the entry as it was, unless the record names it and it is still the file stamped.
    [[nodiscard]] bool SealedHere(const fs::path& file);
    /// Writes the record anew at its path, where nothing may stand, with every entry that it holds, as the mark put
    /// back by a clean-up that comes after the step had removed it. A failure removes the file that it made.
    util::Result<void> WriteAgain();

    /// The stamp of `file` in the record, when it names it.
    std::optional<MadeFile> Entry(const fs::path& file) const;
    /// Whether the file now at `file` is the step's own by its stamp in the record (`MadeFile::Verdict::OWN`): once
    /// sealed, unchanged since; not sealed, one that may have been written to since, but holds no whole wallet or holds
    /// what the step meant it to. False where the record names no file there, or another stands there.
    bool IsOwn(const fs::path& file) const;
    /// The files that the record names, as paths joined to its directory.
    std::vector<fs::path> Files() const;

private:
    /// The first line of the record, without its line break, for the record file stamped `self`.
    std::string Head(const MadeFile& self) const;
    /// Appends `line` and its line break, and waits until it is on the disk.
    util::Result<void> Append(const std::string& line);
    /// The name under which the record keeps `file`.
    std::string KeyOf(const fs::path& file) const;

    fs::path m_path;
    std::string m_tag;
    std::string m_step;
    std::map<std::string, MadeFile> m_entries;
};

/// The count of commits that the first page of the database file at `file` holds (`CountsCommits`); empty where it
/// holds no database's first page.
std::optional<uint32_t> CommitCountOf(const fs::path& file);
/// A new random tag for a step: 16 lower-case hexadecimal digits.
std::string NewStepTag();
/// A new random stamp for a database that a step is about to make (`DatabaseOptions::create_stamp`), which the step
/// records after `MadeFile::STAMP_MARK` before the file holds anything.
std::string NewDatabaseStamp();
/// The SHA-256 of the bytes of the regular file at `file`, through links where `links` says, as `MadeFile::meant`
/// holds it after `MadeFile::DIGEST_MARK`; none where it cannot be read whole.
std::optional<std::string> DigestOfFile(const fs::path& file, platform::Links links = platform::Links::KEEP);

} // namespace wallet
