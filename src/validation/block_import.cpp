#include "validation/block_import.h"

#include "logging/log.h"
#include "platform/file.h"
#include "serialize/obfuscation.h"
#include "storage/db_wrapper.h"
#include "util/check.h"
#include "util/error_text.h"
#include "util/result.h"
#include "util/signal_interrupt.h"
#include "util/text.h"
#include "util/translation.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <vector>

namespace node {
namespace {

/// Raises the block manager's import flag for a scope; start-up may have raised it already, before the thread began.
class ImportingNow
{
public:
    explicit ImportingNow(std::atomic<bool>& importing) : m_importing{importing} { m_importing = true; }
    ImportingNow(const ImportingNow&) = delete;
    ImportingNow& operator=(const ImportingNow&) = delete;
    ~ImportingNow() { Assert(m_importing.exchange(false)); }

private:
    std::atomic<bool>& m_importing;
};

/// Why files that gave no block at all may not be read as they are: not when they hold data, which without the key
/// that wrote them reads as no block, and which the genesis block would then be written over.
std::optional<bilingual_str> RefusalOfFilesWithoutBlocks(const BlockManager& blockman, const std::vector<int>& numbers)
{
    std::vector<int> holding;
    for (const int number : numbers) {
        if (HoldsData(blockman.BlockFilePath({number, 0}))) holding.push_back(number);
    }
    if (holding.empty()) return std::nullopt;
    const std::string names{FileNames("blk", holding)};
    return strprintf(
        Translate("The reindex found no block of this network in the block files %s in %s, which hold data, "
                  "and wrote nothing into them. Block files copied from another data directory cannot be "
                  "read without the key in its %s: put that file in place of %s and start again, or remove "
                  "the block files."),
        names, PathToUtf8String(blockman.BlocksDir()), "xor.dat", PathToUtf8String(blockman.BlocksDir() / "xor.dat"));
}

/// Whether the block file, read with the key of the blocks directory, begins with the network's message start.
bool BeginsWithARecord(const BlockManager& blockman, int number, const MessageStartChars& magic)
{
    MessageStartChars start;
    try {
        AutoFile file{blockman.OpenBlockFile({number, 0}, /*read_only=*/true)};
        if (file.IsNull()) return false;
        file >> start;
    } catch (const std::exception&) {
        return false;
    }
    return start == magic;
}

/// Names to `warn` the block files that hold data and gave the index no block, and why. New blocks are written after
/// them.
void WarnOfUnreadFiles(ChainstateManager& chainman, const std::vector<int>& numbers,
                       const ChainstateManager::UnknownParentMap& blocks_with_unknown_parent, const ImportWarning& warn)
    LOCKS_EXCLUDED(cs_main)
{
    const BlockManager& blockman{chainman.m_blockman};
    std::set<int> waiting;
    for (const auto& [parent, position] : blocks_with_unknown_parent) {
        waiting.insert(position.nFile);
    }
    std::vector<int> orphaned, foreign;
    for (const int number : numbers) {
        if (WITH_LOCK(cs_main, return blockman.HasBlocksIn(number))) continue;
        if (waiting.contains(number)) {
            orphaned.push_back(number);
        } else if (HoldsData(blockman.BlockFilePath({number, 0})) &&
                   !BeginsWithARecord(blockman, number, chainman.GetParams().MessageStart())) {
            // One that begins with a record holds blocks that other files held too.
            foreign.push_back(number);
        }
    }
    const std::string directory{PathToUtf8String(blockman.BlocksDir())};
    if (!orphaned.empty()) {
        warn(strprintf(Translate("The reindex took no block of the block files %s in %s: their blocks follow blocks "
                                 "that no block file holds. New blocks are written after them, and they are left as "
                                 "they are."),
                       FileNames("blk", orphaned), directory));
    }
    if (!foreign.empty()) {
        warn(strprintf(Translate("The reindex found no block of this network in the block files %s in %s, which hold "
                                 "data: block files copied from another data directory cannot be read without the key "
                                 "in its %s. New blocks are written after them, and they are left as they are."),
                       FileNames("blk", foreign), directory, "xor.dat"));
    }
}

/// Rebuilds the block index from our own block files, every one that the blocks directory holds. False if that was
/// cut short; an error if the files are refused.
util::Result<bool> Reindex(ChainstateManager& chainman, const ImportWarning& warn) LOCKS_EXCLUDED(cs_main)
{
    BlockManager& blockman{chainman.m_blockman};
    // Past gaps too: files after a missing one hold blocks that the next ones may need, and new blocks must not be
    // written over them.
    const std::vector<int> numbers{blockman.BlockFileNumbersOnDisk()};
    ChainstateManager::UnknownParentMap blocks_with_unknown_parent;
    int found{0};
    for (size_t read{0}; read < numbers.size(); ++read) {
        const int number{numbers[read]};
        FlatFilePos position{number, 0};
        AutoFile file{blockman.OpenBlockFile(position, /*read_only=*/true)};
        if (file.IsNull()) {
            chainman.GetNotifications().fatalError(strprintf(Translate("Failed to open block file %s for reindexing."),
                                                             PathToUtf8String(blockman.BlockFilePath(position))));
            return false;
        }
        LogInfo("Reindexing block file blk%05u.dat (%d%% complete)...", number, read * 100 / numbers.size());
        // Zeros hold no block, however many a file says it has, as the holes of a sparse file do.
        if (!HoldsData(blockman.BlockFilePath(position))) continue;
        found += chainman.LoadExternalBlockFile(file, &position, &blocks_with_unknown_parent).found;
        if (chainman.m_interrupt.IsSet()) {
            LogInfo("Interrupt requested. Exit reindexing.");
            return false;
        }
    }
    // The reindexing record stays, for the start after the files have been mended. Blocks whose parents are missing
    // are of this network, and were read with the right key.
    if (found == 0 && blocks_with_unknown_parent.empty()) {
        if (auto refusal{RefusalOfFilesWithoutBlocks(blockman, numbers)}) return util::Error{std::move(*refusal)};
    }
    WarnOfUnreadFiles(chainman, numbers, blocks_with_unknown_parent, warn);
    WITH_LOCK(cs_main, blockman.LeaveFilesWithUnreadData());

    // The rebuilt index is only in memory so far. Were the record that a reindex is under way to go first, a kill
    // would leave a node that knows none of the blocks in its files, and writes new ones over them.
    BlockValidationState state;
    if (!chainman.ActiveChainstate().FlushStateToDisk(state, FlushStateMode::FORCE_SYNC)) return false;
    try {
        WITH_LOCK(cs_main, blockman.m_block_tree_db->WriteReindexing(false));
    } catch (const dbwrapper_error& error) {
        // The record stays, and the next start reindexes again.
        chainman.GetNotifications().fatalError(
            strprintf(Translate("System error while finishing the reindex: %s"), error.what()));
        return false;
    }
    blockman.m_blockfiles_indexed = true;
    LogInfo("Reindexing finished");
    // The files may have held no genesis block. A failure to store one has been reported already.
    static_cast<void>(chainman.LoadGenesisBlock());
    return true;
}

/// The key file beside an outside file that its data directory obfuscated with that key, which is then why the file
/// does not begin with a block of this network. The start is read through a handle of its own, and only of a regular
/// file: the import's handle may be a pipe, which would lose what was read.
std::optional<fs::path> ObfuscatingKeyFile(const fs::path& path, const MessageStartChars& magic)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const fs::path key_file{path.parent_path() / "xor.dat"};
    MessageStartChars start;
    Obfuscation::Key key;
    try {
        AutoFile file{OpenFile(path, "rb")};
        AutoFile keys{OpenFile(key_file, "rb")};
        if (file.IsNull() || keys.IsNull()) return std::nullopt;
        file >> start;
        keys >> key;
    } catch (const std::exception&) {
        // Too short for either: what the import finds in the file tells the rest.
        return std::nullopt;
    }
    if (start == magic) return std::nullopt;
    Obfuscation{key}(std::as_writable_bytes(std::span{start}));
    return start == magic ? std::optional{key_file} : std::nullopt;
}

/// An outside file may never end, as a device or a FIFO need not, or hold far more than a stop should wait for: its
/// reads fail once a stop has been asked.
FILE* OpenUntilStopped(const fs::path& path, const util::SignalInterrupt& interrupt)
{
    // The system would read the path only up to the NUL, and so open another file than the one named.
    if (ContainsNul(path.native())) {
        errno = EINVAL;
        return nullptr;
    }
    return platform::OpenStoppableStream(path.c_str(), [&interrupt] { return interrupt.IsSet(); });
}

/// False if it was interrupted.
bool ImportFile(ChainstateManager& chainman, const fs::path& path, const ImportWarning& warn) LOCKS_EXCLUDED(cs_main)
{
    AutoFile file{OpenUntilStopped(path, chainman.m_interrupt)};
    if (file.IsNull()) {
        LogWarning("Could not open blocks file %s", PathToUtf8String(path));
        return true;
    }
    if (const auto key_file{ObfuscatingKeyFile(path, chainman.GetParams().MessageStart())}) {
        // An outside file is read as it lies, so its blocks could be read only with its data directory's key.
        warn(strprintf(Translate("Blocks file %s was not imported: its data directory obfuscates its block files, with "
                                 "the key in %s, and -loadblock reads only block files that are not obfuscated."),
                       PathToUtf8String(path), PathToUtf8String(*key_file)));
        return true;
    }
    LogInfo("Importing blocks file %s...", PathToUtf8String(path));
    const ChainstateManager::FileScan scan{chainman.LoadExternalBlockFile(file)};
    if (chainman.m_interrupt.IsSet()) {
        LogInfo("Interrupt requested. Exit block importing.");
        return false;
    }
    if (scan.read_error != 0) {
        // What came before the failure was imported; what it held after is not known.
        warn(strprintf(Translate("Blocks file %s could not be read to its end: %s"), PathToUtf8String(path),
                       SystemErrorString(scan.read_error)));
    } else if (!scan.held_data) {
        warn(strprintf(Translate("Blocks file %s held no data: no block was imported from it."),
                       PathToUtf8String(path)));
    } else if (scan.found == 0) {
        warn(strprintf(Translate("No block of this network was found in blocks file %s. -loadblock cannot read a block "
                                 "file that its data directory obfuscates."),
                       PathToUtf8String(path)));
    }
    return true;
}

} // namespace

util::Result<bool> ImportBlocks(ChainstateManager& chainman, std::span<const fs::path> import_paths,
                                const ImportWarning& warn)
{
    const ImportingNow importing{chainman.m_blockman.m_importing};
    if (!chainman.m_blockman.m_blockfiles_indexed) {
        const auto reindexed{Reindex(chainman, warn)};
        if (!reindexed || !*reindexed) return reindexed;
    }
    // A file need not begin with the genesis block, and no other block can be accepted while the chain is empty.
    if (!import_paths.empty() && !chainman.ActiveTip() && !chainman.ActivateAllBestChains()) return false;
    for (const fs::path& path : import_paths) {
        if (!ImportFile(chainman, path, warn)) return false;
    }
    return chainman.ActivateAllBestChains();
}

} // namespace node
