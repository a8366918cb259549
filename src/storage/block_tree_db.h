#pragma once

#include "kernel/cs_main.h"
#include "storage/db_wrapper.h"
#include "storage/prune_hold.h"
#include "util/uint256.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class CBlockIndex;
struct CBlockFileInfo;

namespace util {
class SignalInterrupt;
} // namespace util

namespace kernel {

/// A file as a removal found it: which file it is, whatever its name, and what it held.
struct RecordedFile {
    uint64_t device{0};
    uint64_t inode{0};
    /// The SHA-256 of its bytes.
    uint256 content;

    bool operator==(const RecordedFile&) const = default;
    SERIALIZE_FIELDS(device, inode, content)
};

/// The block index on disk, with the statistics of the block files and a few flags.
///
/// A read is false, and leaves its output alone, when the record is absent or does not decode. Failures of the store
/// throw `dbwrapper_error`.
class BlockTreeDB : public CDBWrapper
{
public:
    using NumberedFileInfo = std::pair<int, const CBlockFileInfo*>;
    /// Gives the entry of a block hash, creating it if need be; null for the null hash.
    using InsertBlockIndexFn = std::function<CBlockIndex*(const uint256&)>;

    using CDBWrapper::CDBWrapper;

    /// Writes everything in one batch, which is on the disk when this returns. The pruning hold goes with the headers
    /// that it is for: it is stored when given, and erased when not.
    void WriteBatchSync(std::span<const NumberedFileInfo> files, int last_file,
                        std::span<const CBlockIndex* const> entries, const std::optional<node::PruneHold>& hold)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    bool ReadBlockFileInfo(int file_number, CBlockFileInfo& info) const;
    bool ReadLastBlockFile(int& file_number) const;

    /// The record that makes an interrupted reindex start again. Ending it also ends a pending removal.
    void WriteReindexing(bool reindexing);
    void ReadReindexing(bool& reindexing) const;
    /// Writes the reindexing record, and with `remove_unusable_files` the record that the block and undo files that
    /// the reindex cannot use are still to be removed, both at once and on the disk when this returns; a start that
    /// finds the second record removes the files again, so that a stop half-way through the removal leaves none.
    void BeginReindex(bool remove_unusable_files);
    bool UnusableFilesPending() const;
    /// Erases the record of the pending removal, on the disk when this returns.
    void EndRemovalOfUnusableFiles();

    void WriteFlag(const std::string& name, bool value);
    bool ReadFlag(const std::string& name, bool& value) const;

    /// Nothing when none is stored; earlier versions neither write nor read the record.
    std::optional<node::PruneHold> ReadPruneHold() const;
    /// Stores the hold alone, on the disk when this returns, for a count that must not wait for the next flush.
    void WritePruneHold(const node::PruneHold& hold);

    /// The undo files that a start is about to remove, by the number of their pair, each as it was found; on the disk
    /// when this returns, so that a start after a stop between the removal of a pair's block file and of its undo file
    /// knows the undo file for the one that it was removing.
    void WriteRemovals(const std::vector<std::pair<int, RecordedFile>>& removals);
    std::vector<std::pair<int, RecordedFile>> ReadRemovals() const;
    /// Erases every record of `WriteRemovals`, on the disk when this returns.
    void EraseRemovals();

    /// Whether an entry of any block is stored.
    bool HoldsBlockEntries() const;

    /// Fills the stored fields of every entry and links it to its predecessor, trusting the work of its header.
    /// False for a record that does not decode, or when interrupted.
    [[nodiscard]] bool LoadBlockIndexGuts(const InsertBlockIndexFn& insert,
                                          const util::SignalInterrupt& interrupt) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
};

} // namespace kernel
