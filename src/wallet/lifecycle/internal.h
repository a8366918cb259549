#pragma once

// What the files of the wallet's lifecycle share, for those files alone: the steps on single files of every clean-up
// (file_steps.cpp), the copies that backups and restores write beside their target (copies.cpp), and the steps that
// creations, loads and restores share (loading.cpp). The public contract is lifecycle.h.

#include "platform/descriptor.h"
#include "platform/file.h"
#include "util/fs.h"
#include "util/result.h"
#include "util/translation.h"
#include "wallet/db/made_files.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace wallet {

class CWallet;
struct WalletContext;

/// The files that a command was given to read, which no clean-up of it removes.
class Inputs
{
public:
    explicit Inputs(std::span<const fs::path> inputs)
    {
        for (const fs::path& input : inputs) {
            if (const auto identity{platform::IdentifyFile(input.c_str())}) m_identities.push_back(*identity);
        }
    }
    /// Whether `file` is a regular file that is one of the inputs, by whatever name.
    bool Holds(const fs::path& file) const
    {
        const std::optional<platform::FileStamp> stamp{platform::StampFile(file.c_str())};
        return stamp && stamp->type == platform::FileType::REGULAR &&
               std::ranges::find(m_identities, stamp->identity) != m_identities.end();
    }

private:
    std::vector<platform::FileIdentity> m_identities;
};

/// Whether anything stands at `path`, a link that leads nowhere too.
bool Stands(const fs::path& path);

/// Whether `RemoveRegularFile` would remove `file`: nothing stands there, or a regular file does; where anything else
/// does, a link among them, notes in `stays` that it stays.
bool IsRemovable(const fs::path& file, std::vector<std::string>& stays);
/// Removes `file` where a regular file, never a link, stands there, noting in `stays` why it stays where it does.
/// True when nothing stands there any more.
bool RemoveRegularFile(const fs::path& file, std::vector<std::string>& stays);

/// Removes `file`, noting in `stays` what could not be removed and why. False when it stays.
bool RemoveNoting(const fs::path& file, std::vector<std::string>& stays);

/// A file that a backup or a restore writes its copy into before the copy takes the target's name. Its maker holds the
/// file's lock for as long as it may still use it. A backup's copy has a record beside it (`RecordOfCopy`), whose lock
/// its maker holds too, so that a clean-up after a kill knows the copy that was made there by its stamp, and nothing
/// else that stands there; a restore records its copy in its marker instead.
struct PartialCopy {
    fs::path path;
    platform::Descriptor lock;
    MadeFilesRecord record;
    platform::Descriptor record_lock;
};

/// Creates a file beside `target` under a name that no other file has, named as `IsPartialCopyOf` knows it: made
/// under a random tag, it takes the tag of its own stamp before anything is written to it, so that a kill before then
/// leaves an empty file, and a restore without a marker still leaves a copy that its name knows.
util::Result<PartialCopy> CreateFileBeside(const fs::path& target);

/// Creates a file beside `target` as `CreateFileBeside` does, but under a random tag that it keeps, and first its
/// record, which records it before anything is written to it. A kill between the two leaves the record alone or an
/// empty copy beside it.
util::Result<PartialCopy> CreateRecordedCopyBeside(const fs::path& target);

/// The record that a backup keeps beside its copy `copy` until the copy has taken the target's name.
fs::path RecordOfCopy(const fs::path& copy);

/// Removes the record of `copy`, once the copy has taken its name or is gone, and lets its lock go. The system's
/// reason where it stays: it knows nothing that stands then, and the next clean-up beside the target removes it.
std::error_code RemoveRecordOfCopy(PartialCopy& copy);

/// Copies `source` into `partial`, a file that `CreateFileBeside` made, and waits until the copy is on the disk. Each
/// piece written is a change of its own, as a kill may come between any two. Throws `fs::filesystem_error` naming both
/// files, with the system's reason, on a failure. Given `own`, the stamp of the file made there, it writes only into
/// that file: another put at its name since is left as it is, and the copy fails with `operation_canceled`.
void CopyIntoPartial(const fs::path& source, const fs::path& partial, const MadeFile* own = nullptr);

/// The journal that the database engine keeps beside `copy` while it writes into it.
fs::path JournalOfCopy(const fs::path& copy);

/// Removes the journal that the database engine left beside the copy `partial`, if one lies there; false, with
/// `failure` set, when it stays.
bool RemoveJournalOfCopy(const fs::path& partial, std::error_code& failure);

/// The copies beside `target` whose lock a backup or a restore that is still at work holds.
std::vector<fs::path> CopiesInUse(const fs::path& target);

/// Whether a copy, or a journal or a record of one, lies beside `target`.
bool HasCopiesBeside(const fs::path& target);

/// `RemoveAbandonedCopies`, noting in `stays` each copy, journal or record that stays and why, and keeping each that is
/// one of `inputs`. Without `remove` it only judges: it notes what would stay, and removes nothing.
std::vector<fs::path> CopiesBeside(const fs::path& target, const Inputs& inputs, std::vector<std::string>& stays,
                                   bool remove_them, const MadeFilesRecord* record = nullptr);

/// Shows `message` to the node's user as the progress of the start or of a command.
void InitMessage(const WalletContext& context, const bilingual_str& message);

/// The steps after a wallet was made or loaded by name and its post-load step has run (`CWallet::FinishLoad`): the
/// load callbacks, the registry and the start-up list.
void FinishLoading(WalletContext& context, const std::shared_ptr<CWallet>& wallet, std::optional<bool> load_on_start,
                   std::vector<bilingual_str>& warnings);

} // namespace wallet
