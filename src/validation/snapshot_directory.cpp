/*
 * Finds, marks and deletes the directory of a snapshot chain state. The base block's hash is
 * written to a file inside it, read back from there, and removed before the database is destroyed.
 * Changes to that file run as callbacks of `CountedNodeChange`, and each result starts out as a
 * failure that only the callback can turn into success.
 */
#include "validation/snapshot_directory.h"

#include "logging/log.h"
#include "serialize/file_streams.h"
#include "storage/db_wrapper.h"
#include "util/check.h"
#include "util/write_stops.h"
#include "validation/chainstate.h"

#include <cstddef>
#include <ios>
#include <span>
#include <system_error>

namespace node {
namespace {

void RemoveBaseBlockhash(const fs::path& chainstate_dir)
{
    const fs::path path{chainstate_dir / SNAPSHOT_BLOCKHASH_FILENAME};
    std::error_code error;
    // `exists` also returns false when the query itself fails, so only an absence without an error
    // ends here.
    if (!fs::exists(path, error) && !error) {
        LogWarning("[snapshot] snapshot chainstate dir being removed lacks %s file", SNAPSHOT_BLOCKHASH_FILENAME);
        return;
    }
    if (!error) {
        // Stays set if the callback does not run; `fs::remove` overwrites it, and clears it on
        // success.
        error = std::make_error_code(std::errc::io_error);
        util::CountedNodeChange("remove", PathToUtf8String(path), 0, 0, [&] { fs::remove(path, error); });
    }
    if (error) LogWarning("[snapshot] failed to remove file %s: %s\n", PathToUtf8String(path), error.message());
}

} // namespace

std::optional<fs::path> LocateSnapshotChainstateDir(const fs::path& data_dir)
{
    fs::path dir{data_dir / SNAPSHOT_CHAINSTATE_DIR_NAME};
    // This overload throws if the query fails, and is content with a plain file of that name.
    if (!fs::exists(dir)) return std::nullopt;
    return dir;
}

bool WriteSnapshotBaseBlockhash(const Chainstate& snapshot)
{
    const uint256& hash{*Assert(snapshot.m_from_snapshot_blockhash)};
    const fs::path path{snapshot.StorageDir() / SNAPSHOT_BLOCKHASH_FILENAME};
    const std::string name{PathToUtf8String(path)};
    // Stays null if the open fails or does not run, and the check below catches both.
    std::FILE* opened{nullptr};
    util::CountedNodeChange("create", name, 0, 0, [&] { opened = OpenFile(path, "wb"); });
    AutoFile file{opened};
    if (file.IsNull()) {
        LogError("[snapshot] failed to open base blockhash file for writing: %s", name);
        return false;
    }
    bool written{false};
    util::CountedNodeChange("write", name, 0, uint256::size(), [&] {
        file << hash;
        // `written` needs both steps to succeed, since closing can still report a failed write.
        written = file.Commit() && file.close() == 0;
    });
    if (!written) {
        LogError("[snapshot] failed to close base blockhash file %s after writing", PathToUtf8String(path));
        return false;
    }
    return true;
}

std::optional<uint256> ReadSnapshotBaseBlockhash(const fs::path& chainstate_dir)
{
    if (!fs::exists(chainstate_dir)) {
        LogWarning("[snapshot] cannot read base blockhash: no chainstate dir exists at path %s",
                   PathToUtf8String(chainstate_dir));
        return std::nullopt;
    }
    const fs::path path{chainstate_dir / SNAPSHOT_BLOCKHASH_FILENAME};
    const std::string name{PathToUtf8String(path)};
    if (!fs::exists(path)) {
        LogWarning("[snapshot] snapshot chainstate dir is malformed! no base blockhash file exists at path %s. Try "
                   "deleting %s and calling loadtxoutset again?",
                   PathToUtf8String(chainstate_dir), name);
        return std::nullopt;
    }
    AutoFile file{OpenFile(path, "rb")};
    if (file.IsNull()) {
        LogWarning("[snapshot] failed to open base blockhash file for reading: %s", name);
        return std::nullopt;
    }

    uint256 hash;
    try {
        // A file that is too short, say 31 bytes, throws here and gives no hash.
        file >> hash;
    } catch (const std::ios_base::failure& error) {
        LogWarning("[snapshot] ignoring unreadable base blockhash file %s: %s", name, error.what());
        return std::nullopt;
    }
    // Extra bytes only cause a warning: a file of 33 bytes still yields the hash in its first 32.
    if (std::byte extra; file.detail_fread({&extra, 1}) != 0) {
        LogWarning("[snapshot] unexpected trailing data in %s", name);
    }
    return hash;
}

bool DeleteCoinsDBFromDisk(const fs::path& chainstate_dir, bool is_snapshot)
{
    // The store removes its directory only if that holds no file but its own.
    if (is_snapshot) RemoveBaseBlockhash(chainstate_dir);

    const std::string name{PathToUtf8String(chainstate_dir)};
    LogInfo("Removing leveldb dir at %s\n", name);
    if (!DestroyDatabaseFiles(name)) {
        LogError("leveldb DestroyDB call failed on %s", name);
        return false;
    }
    // The destruction can succeed and yet leave the directory, if it holds a foreign file; that
    // counts as a failure.
    return !fs::exists(chainstate_dir);
}

} // namespace node
