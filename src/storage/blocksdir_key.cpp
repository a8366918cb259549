#include "consensus/chain_params.h"
#include "logging/log.h"
#include "storage/block_manager.h"
#include "util/encodings.h"
#include "util/error_text.h"
#include "util/format.h"
#include "util/fs_helpers.h"
#include "util/random.h"
#include "util/translation.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

/// The block and undo files whose data, read without a key, does not begin with a record of this network, as every
/// such file does that a node wrote, an earlier version's without a key among them; zeros at the start are room that
/// was set aside and never written.
BlockAndUndoFiles FilesReadingAsNoRecord(const fs::path& directory, const MessageStartChars& magic)
{
    BlockAndUndoFiles found;
    for (const fs::directory_entry& entry : fs::directory_iterator{directory}) {
        const std::string name{PathToUtf8String(entry.path().filename())};
        const std::optional<int> block{BlockFileNumber(name, "blk")};
        const std::optional<int> number{block ? block : BlockFileNumber(name, "rev")};
        if (!number || !entry.is_regular_file()) continue;
        std::array<std::byte, std::tuple_size_v<MessageStartChars>> start{};
        AutoFile file{OpenRegularFile(entry.path(), "rb", platform::Links::FOLLOW)};
        const size_t count{file.IsNull() ? 0 : file.detail_fread(start)};
        const std::span read{std::span{start}.first(count)};
        // A node begins every file with a record, so zeros at the start are room that was never written only when
        // nothing follows them: data after them is that of another key, whose first bytes happen to be zero.
        const bool begins_with_zeros{std::ranges::all_of(read, [](std::byte b) { return b == std::byte{0}; })};
        const bool unwritten{begins_with_zeros && !HoldsData(entry.path())};
        if (!unwritten && !std::ranges::equal(read, std::as_bytes(std::span{magic}).first(count))) {
            (block ? found.block_files : found.undo_files).push_back(*number);
        }
    }
    std::ranges::sort(found.block_files);
    std::ranges::sort(found.undo_files);
    return found;
}

/// A key stored now would be taken for the one that wrote `files`, which only the lost xor.dat holds.
[[noreturn]] void RefuseWithoutKey(const fs::path& path, const BlockAndUndoFiles& files)
{
    throw BlocksDirRefused{strprintf(
        Translate("The files %s in %s hold data that reads as no block or undo record of this network without the key "
                  "that it was written with, and %s, which keeps that key, is missing. Nothing was written into them, "
                  "and no key was stored. Put the %s of the data directory that wrote them in place of %s and start "
                  "again, or remove the block and undo files and start with -reindex."),
        files.Names(), PathToUtf8String(path.parent_path()), "xor.dat", "xor.dat", PathToUtf8String(path))};
}

} // namespace

BlocksDirRefused::BlocksDirRefused(bilingual_str message)
    : std::runtime_error{message.untranslated}, m_message{std::move(message)}
{}

Obfuscation InitBlocksdirXorKey(const kernel::BlockManagerOptions& options)
{
    const fs::path path{options.blocks_dir / "xor.dat"};
    Obfuscation::Key key{};
    if (fs::exists(path)) {
        AutoFile{OpenRegularFile(path, "rb", platform::Links::FOLLOW)} >> key;
    } else {
        if (IsFreshDirectory(options.blocks_dir)) {
            if (options.use_xor) FastRandomContext{}.FillBytes(key);
        } else if (const BlockAndUndoFiles files{
                       FilesReadingAsNoRecord(options.blocks_dir, options.chainparams.MessageStart())};
                   !files.empty()) {
            RefuseWithoutKey(path, files);
        }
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
