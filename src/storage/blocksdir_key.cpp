#include "logging/log.h"
#include "storage/block_manager.h"
#include "util/encodings.h"
#include "util/error_text.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/random.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace node {
namespace {

/// Hidden files, such as the directory's lock, do not count.
bool IsFreshDirectory(const fs::path& directory)
{
    return std::all_of(fs::directory_iterator{directory}, fs::directory_iterator{},
                       [](const fs::directory_entry& entry) {
                           return entry.is_regular_file() && PathToUtf8String(entry.path().filename()).starts_with('.');
                       });
}

/// The key must reach the disk before any block that is stored under it. It is written under a hidden name and then
/// moved, so that a crash leaves either the whole key or a directory that is still fresh.
void StoreKey(const fs::path& path, const Obfuscation::Key& key)
{
    TemporaryFile draft{path.parent_path() / ".xor.dat.new", path};
    AutoFile file{OpenFile(draft.path(), "wb")};
    file << key;
    if (!file.Commit() || file.close() != 0 || !draft.Replace()) {
        const std::string reason{SystemErrorString(errno)};
        throw std::runtime_error{strprintf("Error closing XOR key file %s: %s", PathToUtf8String(path), reason)};
    }
    FlushDirectory(path.parent_path());
}

} // namespace

Obfuscation InitBlocksdirXorKey(const kernel::BlockManagerOptions& options)
{
    const fs::path path{options.blocks_dir / "xor.dat"};
    Obfuscation::Key key{};
    if (fs::exists(path)) {
        AutoFile{OpenFile(path, "rb")} >> key;
    } else {
        if (options.use_xor && IsFreshDirectory(options.blocks_dir)) FastRandomContext{}.FillBytes(key);
        StoreKey(path, key);
    }

    const Obfuscation obfuscation{key};
    if (!options.use_xor && obfuscation) {
        throw std::runtime_error{strprintf("The blocksdir XOR-key can not be disabled when a random key was already "
                                           "stored! Stored key: '%s', stored path: '%s'.",
                                           HexStr(key), PathToUtf8String(path))};
    }
    LogInfo("Using obfuscation key for blocksdir *.dat files (%s): '%s'\n", PathToUtf8String(options.blocks_dir),
            HexStr(key));
    return obfuscation;
}

} // namespace node
