/*
 * Keeps the address manager and the anchor list on disk as checksummed files. Both writers go
 * through SerializeFileDB, which fills a temporary file and renames it into place, and both
 * readers through DeserializeFramedFile, which reports failure by throwing. The readers part ways
 * there: LoadAddrman chooses by exception type between starting afresh and returning an error,
 * while ReadAnchors settles for an empty list.
 */
#include "net/peer_files.h"

#include "common/args.h"
#include "consensus/chain_params.h"
#include "crypto/hash_writer.h"
#include "logging/log.h"
#include "logging/timer.h"
#include "net/addrman/addrman.h"
#include "serialize/file_streams.h"
#include "util/build_settings.h"
#include "util/error_text.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "util/time.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// Values of -checkaddrman are pulled into the range from 0 to this: -5 becomes 0, and 2000000
// becomes 1000000.
constexpr int32_t MAX_ADDRMAN_CHECK_RATIO{1'000'000};

/// The file does not exist.
class DbNotFoundError : public std::exception
{
};

fs::path PeersFilePath(const ArgsManager& args)
{
    return args.GetDataDirNet() / "peers.dat";
}

template <typename Data>
bool SerializeDB(AutoFile& file, const Data& data)
{
    try {
        HashedSourceWriter writer{file};
        writer << Params().MessageStart() << data;
        // The hash covers the magic and the data, and goes to the bare file just as
        // DeserializeFramedFile reads it back.
        file << writer.GetHash();
    } catch (const std::exception& error) {
        LogError("%s: Serialize or I/O error - %s\n", __func__, error.what());
        return false;
    }
    return true;
}

/// Writes to a temporary file beside `path`, and renames that once it is safely on disk.
template <typename Data>
bool SerializeFileDB(const std::string& prefix, const fs::path& path, const Data& data)
{
    // Sixteen random bits give four hexadecimal digits, so a draw of 42 with the prefix "peers"
    // names the file peers.002a.
    const std::string name{strprintf("%s.%04x", prefix, FastRandomContext{}.DrawBits(16))};
    TemporaryFile temporary{path.parent_path() / PathFromUtf8(name), path};

    AutoFile file{OpenFile(temporary.path(), "wb")};
    if (file.IsNull()) {
        LogError("%s: Failed to open file %s\n", __func__, PathToUtf8String(temporary.path()));
    } else if (SerializeDB(file, data)) {
        if (!file.Commit()) {
            LogError("%s: Failed to flush file %s\n", __func__, PathToUtf8String(temporary.path()));
        } else if (file.close() != 0) {
            // Saved at once, because the calls that build the log line may change errno.
            const int error{errno};
            LogError("Failed to close file %s after commit: %s", PathToUtf8String(temporary.path()),
                     SystemErrorString(error));
        } else if (!temporary.Replace()) {
            LogError("%s: Rename-into-place failed\n", __func__);
        } else {
            return true;
        }
    }
    return false;
}

// The checksum follows the payload, so `data` may be filled, wholly or in part, when this throws;
// callers must then discard it. The forwarding reference takes both the address manager itself and
// the result of WithParams.
template <typename Data>
void DeserializeFramedFile(const fs::path& path, Data&& data)
{
    std::FILE* const handle{OpenFile(path, "rb")};
    if (!handle) {
        const int error{errno};
        // Only a missing file counts as not found. One that exists but cannot be opened must not,
        // or LoadAddrman would write an empty one over it.
        if (error == ENOENT) throw DbNotFoundError{};
        throw std::runtime_error{strprintf("Cannot open file: %s", SystemErrorString(error))};
    }
    AutoFile file{handle};
    HashVerifier verifier{file};

    MessageStartChars magic;
    verifier >> magic;
    if (magic != Params().MessageStart()) throw std::runtime_error{"Invalid network magic number"};

    verifier >> data;
    uint256 checksum;
    file >> checksum;
    if (checksum != verifier.GetHash()) throw std::runtime_error{"Checksum mismatch, data corrupted"};
}

std::unique_ptr<AddrMan> MakeAddrman(const NetGroupManager& groups, const ArgsManager& args)
{
    const int32_t check_ratio{args.GetIntegerArg<int32_t>("-checkaddrman", DEFAULT_ADDRMAN_CHECK_RATIO)};
    return std::make_unique<AddrMan>(groups, /*deterministic=*/HasTestOption(args, "addrman"),
                                     std::clamp(check_ratio, 0, MAX_ADDRMAN_CHECK_RATIO));
}

} // namespace

bool DumpPeersFile(const ArgsManager& args, const AddrMan& addrman)
{
    return SerializeFileDB("peers", PeersFilePath(args), addrman);
}

util::Result<std::unique_ptr<AddrMan>> LoadAddrman(const NetGroupManager& groups, const ArgsManager& args)
{
    const auto start{SteadyClock::now()};
    const fs::path path{PeersFilePath(args)};
    const std::string quoted_path{QuotePath(PathToUtf8String(path))};
    try {
        auto loaded{MakeAddrman(groups, args)};
        DeserializeFramedFile(path, *loaded);
        LogInfo("Loaded %i addresses from peers.dat %dms", loaded->Count(),
                Ticks<std::chrono::milliseconds>(SteadyClock::now() - start));
        return loaded;
    } catch (const DbNotFoundError&) {
        LogInfo("Creating peers.dat because the file was not found (%s)", quoted_path);
    } catch (const InvalidAddrManVersionError&) {
        // Without the rename, the dump below would replace the only copy of the old file, so a
        // failure here ends the load.
        if (!ReplaceFileByRename(path, fs::path{path} += ".bak")) {
            return util::Error{
                Translate("Failed to rename invalid peers.dat file. Please move or delete it and try again.")};
        }
        LogWarning("Creating new peers.dat because the file version was not compatible (%s). Original backed up to "
                   "peers.dat.bak",
                   quoted_path);
    } catch (const std::exception& error) {
        return util::Error{
            strprintf(Translate("Invalid or corrupt peers.dat (%s). If you believe this is a bug, please report it to "
                                "%s. As a workaround, you can move the file (%s) out of the way (rename, move, or "
                                "delete) to have a new one created on the next start."),
                      error.what(), build::BUG_REPORT_URL, quoted_path)};
    }

    // Reached only when the file was missing or has been set aside. The object from the attempt
    // above is gone, since a failed read may have left it half filled.
    auto fresh{MakeAddrman(groups, args)};
    // The result is ignored: if the write fails, the empty address manager still serves in memory.
    DumpPeersFile(args, *fresh);
    return fresh;
}

void DumpAnchors(const fs::path& path, const std::vector<CAddress>& anchors)
{
    const QZLog::Timer<std::chrono::seconds> timer{
        __func__, strprintf("Flush %d outbound block-relay-only peer addresses to anchors.dat", anchors.size())};
    SerializeFileDB("anchors", path, WithParams(CAddress::V2_DISK, anchors));
}

std::vector<CAddress> ReadAnchors(const fs::path& path)
{
    std::vector<CAddress> anchors;
    try {
        DeserializeFramedFile(path, WithParams(CAddress::V2_DISK, anchors));
        LogInfo("Loaded %i addresses from %s", anchors.size(), QuotePath(PathToUtf8String(path.filename())));
    } catch (const std::exception&) {
        // Addresses read before the failure were never checked against the checksum, so they go
        // too.
        anchors.clear();
    }
    // Runs after success and failure alike; a missing file is no error to fs::remove.
    fs::remove(path);
    return anchors;
}
