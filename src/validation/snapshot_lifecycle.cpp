// What becomes of a snapshot chain state after it has been loaded: it is restored, then confirmed or rejected, and in
// the end takes the place of the ordinary one.

#include "logging/log.h"
#include "mempool/mempool.h"
#include "util/build_settings.h"
#include "util/check.h"
#include "util/write_stops.h"
#include "validation/chainstate_manager.h"
#include "validation/snapshot_directory.h"
#include "validation/snapshot_hash.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace {

constexpr char INVALID_SUFFIX[]{"_INVALID"};
constexpr char DELETION_SUFFIX[]{"_todelete"};

// True once the validated chain state stands on the very block that the snapshot starts from. Both
// outcomes of the comparison move the snapshot away from `ASSUMED`, so that it is not judged
// twice. The callers rely on the tip and the base hash being present after this.
bool IsReadyForComparison(const Chainstate& validated, const Chainstate& snapshot) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return snapshot.m_assumeutxo == Assumeutxo::ASSUMED && snapshot.m_from_snapshot_blockhash &&
           validated.m_assumeutxo == Assumeutxo::VALIDATED && validated.m_chain.Tip() &&
           validated.m_target_blockhash == snapshot.m_from_snapshot_blockhash && validated.ReachedTarget();
}

/// Takes `snapshot` out of use, makes `validated` the current chain state again and stops the node.
void RejectSnapshot(Chainstate& validated, Chainstate& snapshot) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const int validated_height{validated.m_chain.Height()};
    // Built before anything is changed, while both heights still stand. With the snapshot at
    // 850,000 and the validated chain at 840,000, it speaks of a reset from 850,000 to 840,000 and
    // of syncing on from 840,000.
    bilingual_str message{strprintf(
        Translate("%s failed to validate the -assumeutxo snapshot state. This indicates a hardware problem, or a bug "
                  "in the software, or a bad software modification that allowed an invalid snapshot to be loaded. As a "
                  "result of this, the node will shut down and stop using any state that was built on the snapshot, "
                  "resetting the chain height from %d to %d. On the next restart, the node will resume syncing from %d "
                  "without using any snapshot data. Please report this incident to %s, including how you obtained the "
                  "snapshot. The invalid snapshot chainstate will be left on disk in case it is helpful in diagnosing "
                  "the issue that caused this error."),
        build::PRODUCT_NAME, snapshot.m_chain.Height(), validated_height, validated_height, build::BUG_REPORT_URL)};
    LogError("[snapshot] !!! %s\n", message.untranslated);
    LogError("[snapshot] deleting snapshot, reverting to validated chain, and stopping node\n");

    // Without a target, the validated chain state is no longer bound to end at the snapshot's
    // base. This and the `FAILED` mark are set before the rename, so they hold even if that fails;
    // its error is merely added to the message, which is why the notification comes last.
    validated.SetTargetBlock(nullptr);
    snapshot.m_assumeutxo = Assumeutxo::FAILED;
    if (const auto moved{snapshot.InvalidateCoinsDBOnDisk()}; !moved) message += Untranslated("\n") + moved.error();
    validated.m_chainman.GetNotifications().fatalError(message);
}

/// A failure is reported as fatal, with `failure`, and thrown.
void RenameChainstateDir(const fs::path& from, const fs::path& to, kernel::Notifications& notifications,
                         const bilingual_str& failure)
{
    // Starts out as an error that only a completed rename clears, so a rename that was never
    // carried out counts as failed too.
    std::error_code code{std::make_error_code(std::errc::io_error)};
    util::CountedNodeChange("rename", PathToUtf8String(to), 0, 0, [&] { fs::rename(from, to, code); });
    if (!code) return;
    const fs::filesystem_error error{"cannot rename", from, to, code};
    const std::string old_name{PathToUtf8String(from)};
    const std::string new_name{PathToUtf8String(to)};
    LogError("[snapshot] Error renaming path (%s) -> (%s): %s\n", old_name, new_name, error.what());
    notifications.fatalError(failure);
    throw error;
}

/// The clean-up's renames, which fail with the same words.
void RenameForCleanup(const fs::path& from, const fs::path& to, kernel::Notifications& notifications)
{
    RenameChainstateDir(
        from, to, notifications,
        strprintf(
            Translate("Rename of '%s' -> '%s' failed. Cannot clean up the background chainstate leveldb directory."),
            PathToUtf8String(from), PathToUtf8String(to)));
}

/// Deletes a directory set aside for deletion: its coins database, and then all else that it holds. A chain state
/// directory that has been swapped in from a snapshot keeps that snapshot's base block file, which the database
/// leaves behind, and a directory that has not gone would block the next clean-up's rename.
bool DeleteSetAsideDir(const fs::path& dir)
{
    // The database's own deletion is enough if it takes the directory with it; otherwise whatever
    // is left goes with `remove_all` below.
    if (node::DeleteCoinsDBFromDisk(dir, /*is_snapshot=*/false)) return true;
    std::error_code error{std::make_error_code(std::errc::io_error)};
    util::CountedNodeChange("remove", PathToUtf8String(dir), 0, 0, [&] { fs::remove_all(dir, error); });
    if (error) LogWarning("[snapshot] failed to remove %s: %s", PathToUtf8String(dir), error.message());
    return !error && !fs::exists(dir);
}

fs::path SetAsideDir(const Chainstate& validated)
{
    // `+=` extends the last part of the path, where `/=` would go one level down: `a/b` becomes
    // its sibling `a/b_todelete`.
    return fs::path{validated.StorageDir()} += DELETION_SUFFIX;
}

void WarnOfFailedDeletion(const fs::path& dir)
{
    LogWarning("Deletion of %s failed. Please remove it manually, as the directory is now unnecessary.",
               PathToUtf8String(dir));
}

} // namespace

// Settles what an interrupted `ValidatedSnapshotCleanup` left on disk. It has to run before the
// coins databases are opened, because it renames and deletes their directories, and before
// anything creates the validated directory anew, because its absence is the sign that the swap
// stopped halfway. The snapshot must not be the current chain state yet, as the names are taken
// from the current one.
void ChainstateManager::RemoveSetAsideChainstateDir()
{
    const fs::path dir{SetAsideDir(CurrentChainstate())};
    // `symlink_status` does not follow links, so a link whose target is gone still counts as
    // present, here and in the check of the validated directory.
    if (!fs::exists(fs::symlink_status(dir))) return;
    const fs::path validated_dir{CurrentChainstate().StorageDir()};
    if (!fs::exists(fs::symlink_status(validated_dir)) && node::LocateSnapshotChainstateDir(m_options.datadir)) {
        // The clean-up set the validated chain state aside and then stopped, or failed, before the snapshot's took its
        // name. Nothing has deleted the one set aside yet, and the snapshot's is still to be confirmed against it:
        // without it the start would validate the history once more, from blocks that a pruned node no longer has.
        LogInfo("[snapshot] putting back %s, which a clean-up that did not finish set aside",
                PathToUtf8String(validated_dir));
        RenameChainstateDir(dir, validated_dir, GetNotifications(),
                            strprintf(Translate("Rename of '%s' -> '%s' failed. Cannot put back the validated "
                                                "chainstate leveldb directory that an unfinished clean-up set aside."),
                                      PathToUtf8String(dir), PathToUtf8String(validated_dir)));
        return;
    }
    LogInfo("[snapshot] removing %s, which an earlier clean-up left", PathToUtf8String(dir));
    if (!DeleteSetAsideDir(dir)) WarnOfFailedDeletion(dir);
}

// Adds the chain state of a snapshot found on disk. Null means that there is no such directory or
// that its base hash could not be read, and then nothing has been added. The result belongs to
// `m_chainstates`, so the pointer dies with its entry there. Its coins are not opened here.
Chainstate* ChainstateManager::LoadAssumeutxoChainstate()
{
    Assert(!CurrentChainstate().m_from_snapshot_blockhash);
    const std::optional<fs::path> dir{node::LocateSnapshotChainstateDir(m_options.datadir)};
    if (!dir) return nullptr;
    const std::optional<uint256> base_hash{node::ReadSnapshotBaseBlockhash(*dir)};
    if (!base_hash) return nullptr;

    LogInfo("[snapshot] detected active snapshot chainstate (%s) - loading", PathToUtf8String(*dir));
    auto snapshot{std::make_unique<Chainstate>(/*mempool=*/nullptr, m_blockman, *this, base_hash)};
    LogInfo("[snapshot] switching active chainstate to %s", snapshot->ToString());
    return &AddChainstate(std::move(snapshot));
}

// Judges the snapshot by the coins that this node has worked out for itself: the validated chain
// state, now at the base, is hashed and compared with the hash in the chain parameters. Missing
// parameters, an unreadable coin or a different hash reject the snapshot; an interrupt decides
// nothing.
SnapshotCompletionResult ChainstateManager::MaybeValidateSnapshot(Chainstate& validated, Chainstate& snapshot)
{
    if (!IsReadyForComparison(validated, snapshot)) return SnapshotCompletionResult::NOT_READY;
    Assert(validated.TargetBlock() == validated.m_chain.Tip());
    Assert(validated.HasCoinsViews());
    // The hash is taken from the database, not from the cache. Coins still waiting in the cache
    // would be missing from it, and a good snapshot would be rejected.
    validated.ForceFlushStateToDisk(/*wipe_cache=*/true);

    const int height{validated.m_chain.Height()};
    const std::optional<AssumeutxoData> expected{GetParams().AssumeutxoForHeight(height)};
    if (!expected) {
        LogWarning("[snapshot] assumeutxo data not found for height (%d) - refusing to validate snapshot", height);
        RejectSnapshot(validated, snapshot);
        return SnapshotCompletionResult::NO_ASSUMEUTXO_DATA;
    }

    LogInfo("[snapshot] computing UTXO stats for background chainstate to validate snapshot - this could take a few "
            "minutes");
    const auto hash{ComputeSnapshotHash(validated)};
    if (!hash) {
        // An interrupt gives the same result but leaves the snapshot `ASSUMED` and the target in
        // place, so a later call can start the comparison again.
        if (hash.error() == SnapshotHashError::UNREADABLE_COIN) {
            LogWarning("[snapshot] failed to generate stats for validation coins db");
            RejectSnapshot(validated, snapshot);
        }
        return SnapshotCompletionResult::STATS_UNAVAILABLE;
    }
    if (*hash != expected->hash_serialized) {
        LogWarning("[snapshot] hash mismatch: actual=%s, expected=%s", hash->ToString(),
                   expected->hash_serialized.ToString());
        RejectSnapshot(validated, snapshot);
        return SnapshotCompletionResult::HASH_DIFFERS;
    }

    LogInfo("[snapshot] snapshot beginning at %s has been fully validated",
            snapshot.m_from_snapshot_blockhash->ToString());
    // `ValidatedSnapshotCleanup` acts only on this mark.
    snapshot.m_assumeutxo = Assumeutxo::VALIDATED;
    validated.m_target_utxohash = *hash;
    MaybeRebalanceCaches();
    return SnapshotCompletionResult::COMPLETED;
}

// Renames the directory of a rejected snapshot instead of deleting it, so that it can still be
// examined. Unlike `RenameChainstateDir`, it neither notifies nor throws: `RejectSnapshot` puts
// the returned error into its one fatal message.
util::Result<void> Chainstate::InvalidateCoinsDBOnDisk()
{
    Assert(m_from_snapshot_blockhash);
    // The database has to be closed before its directory is moved.
    ResetCoinsViews();

    const std::string source{PathToUtf8String(StorageDir())};
    const std::string target{source + INVALID_SUFFIX};
    LogInfo("[snapshot] renaming snapshot datadir %s to %s", source, target);
    std::error_code code{std::make_error_code(std::errc::io_error)};
    util::CountedNodeChange("rename", target, 0, 0,
                            [&] { fs::rename(PathFromUtf8(source), PathFromUtf8(target), code); });
    if (code) {
        const fs::filesystem_error error{"cannot rename", PathFromUtf8(source), PathFromUtf8(target), code};
        LogError("While invalidating the coins db: Error renaming file '%s' -> '%s': %s", source, target, error.what());
        return util::Error{strprintf(
            Translate("Rename of '%s' -> '%s' failed. You should resolve this by manually moving or deleting the "
                      "invalid snapshot directory %s, otherwise you will encounter the same error again on the next "
                      "startup."),
            source, target, source)};
    }
    return {};
}

// Puts the snapshot's directory in the place of the validated one. False means that nothing was
// touched; after true, both arguments have been destroyed and the chain states must be set up
// again from disk.
bool ChainstateManager::ValidatedSnapshotCleanup(Chainstate& validated, Chainstate& snapshot)
{
    if (snapshot.m_assumeutxo != Assumeutxo::VALIDATED) return false;
    // The paths are copied now because `ClearChainstates` destroys the objects that they come
    // from, and closes the databases before the renames.
    const fs::path validated_dir{validated.StorageDir()};
    const fs::path snapshot_dir{snapshot.StorageDir()};
    const fs::path doomed_dir{SetAsideDir(validated)};
    const std::string validated_name{PathToUtf8String(validated_dir)};

    ClearChainstates();
    Assert(m_chainstates.empty());

    LogInfo("[snapshot] deleting background chainstate directory (now unnecessary) (%s)", validated_name);
    // With directories V and S, the steps are V to V_todelete, S to V, and only then the deletion
    // of V_todelete. A stop after the first step leaves V missing, which
    // `RemoveSetAsideChainstateDir` undoes; a stop after the second leaves only the deletion to be
    // done. A failed rename throws, so the second never runs without the first.
    RenameForCleanup(validated_dir, doomed_dir, GetNotifications());
    LogInfo("[snapshot] moving snapshot chainstate (%s) to default chainstate directory (%s)",
            PathToUtf8String(snapshot_dir), validated_name);
    RenameForCleanup(snapshot_dir, validated_dir, GetNotifications());

    if (DeleteSetAsideDir(doomed_dir)) {
        LogInfo("[snapshot] deleted background chainstate directory (%s)", validated_name);
    } else {
        // The swap is complete by now, so a directory that stays behind costs only disk space and
        // the result is still true.
        WarnOfFailedDeletion(doomed_dir);
    }
    return true;
}

// Deletes a chain state from disk and from the list, and hands its mempool to the one that
// remains. Its coins views must be closed already. If the deletion on disk fails, the list and the
// mempool stay as they were.
bool ChainstateManager::DeleteChainstate(Chainstate& chainstate)
{
    Assert(!chainstate.HasCoinsViews());
    const fs::path dir{chainstate.StorageDir()};
    if (!node::DeleteCoinsDBFromDisk(dir, chainstate.m_from_snapshot_blockhash.has_value())) {
        LogError("Deletion of %s failed. Please remove it manually to continue reindexing.", PathToUtf8String(dir));
        return false;
    }

    const auto listed{std::ranges::find(m_chainstates, &chainstate, &std::unique_ptr<Chainstate>::get)};
    Assert(listed != m_chainstates.end());
    // Moved out before the erase, which would otherwise destroy the object while its mempool is
    // still needed.
    const std::unique_ptr<Chainstate> removed{std::move(*listed)};
    m_chainstates.erase(listed);

    // Looked up only after the erase, so that it cannot be the chain state being removed.
    Chainstate& current{CurrentChainstate()};
    // A mempool that changes hands must be empty, since its transactions were accepted against the
    // coins that have just been deleted. The receiver must have none, or the exchange would drop
    // it.
    Assert(!removed->m_mempool || removed->m_mempool->size() == 0);
    Assert(!current.m_mempool);
    current.m_mempool = std::exchange(removed->m_mempool, nullptr);
    return true;
}
