/*
 * Stores block index state as key-value records: block entries, block file details, flags, a prune
 * hold and pending file removals. Each key is either a one-byte prefix alone or that prefix
 * followed by a number, hash or name, so records of one kind sit together and can be scanned from
 * a seek until the prefix changes. Updates that must land together go through one batch. Block
 * entries pass through a record type that converts to and from the in-memory index, and loading
 * rebuilds the links between entries through a caller's insert function.
 */
#include "storage/block_tree_db.h"

#include "consensus/block_index.h"
#include "logging/log.h"
#include "storage/block_file_info.h"
#include "util/signal_interrupt.h"

namespace kernel {
namespace {

// These bytes are part of the stored format: each must stay distinct, and changing one makes
// existing records of that kind unfindable.
constexpr uint8_t DB_FLAG{'F'};
constexpr uint8_t DB_REINDEXING{'R'};
constexpr uint8_t DB_BLOCK_INDEX{'b'};
constexpr uint8_t DB_BLOCK_FILE{'f'};
constexpr uint8_t DB_LAST_BLOCK_FILE{'l'};
constexpr uint8_t DB_PRUNE_HOLD{'H'};
/// Earlier versions read none of these, and leave them.
constexpr uint8_t DB_REMOVAL{'r'};
/// Earlier versions ignore a flag that they do not know.
constexpr char UNUSABLE_FILES_FLAG[]{"removingunusablefiles"};

constexpr uint8_t STORED_TRUE{'1'};
constexpr uint8_t STORED_FALSE{'0'};

/// The stored form of a block index entry.
struct BlockIndexRecord {
    /// Written and ignored.
    static constexpr int32_t WRITTEN_VERSION{259900};

    int32_t version{WRITTEN_VERSION};
    int32_t height{0};
    uint32_t status{0};
    uint32_t tx_count{0};
    int32_t file{0};
    uint64_t data_pos{0};
    uint64_t undo_pos{0};
    CPureBlockHeader header{};

    // Positions are copied whatever the status says; VisitFields later decides which of them reach
    // the disk.
    static BlockIndexRecord Of(const CBlockIndex& entry)
    {
        return {.height = entry.nHeight,
                .status = entry.nStatus,
                .tx_count = entry.nTx,
                .file = entry.nFile,
                .data_pos = entry.nBlockDataPos,
                .undo_pos = entry.nUndoDataPos,
                .header = entry.GetPureHeader()};
    }

    // Leaves pprev alone, since a record holds only the previous block's hash. LoadBlockIndexGuts
    // sets that link itself.
    void CopyTo(CBlockIndex& entry) const
    {
        entry.nHeight = height;
        entry.nStatus = status;
        entry.nTx = tx_count;
        entry.nFile = file;
        entry.nBlockDataPos = data_pos;
        entry.nUndoDataPos = undo_pos;
        entry.nVersion = header.nVersion;
        entry.hashMerkleRoot = header.hashMerkleRoot;
        entry.nTime = header.nTime;
        entry.nBits = header.nBits;
        entry.nNonce = header.nNonce;
    }

    void Serialize(auto& stream) const
    {
        VisitFields(*this, [&](const auto& field) { stream << field; });
    }

    void Unserialize(auto& stream)
    {
        // The forwarding reference accepts the header as an lvalue as well as a temporary wrapper
        // from AsVarInt, which a plain non-const reference would refuse.
        VisitFields(*this, [&](auto&& field) { stream >> field; });
    }

    /// The status comes before the fields whose presence it decides.
    static void VisitFields(auto& record, const auto& visit)
    {
        visit(AsVarInt(record.version));
        visit(AsVarInt(record.height));
        visit(AsVarInt(record.status));
        visit(AsVarInt(record.tx_count));
        // A skipped field keeps its default when read. For example, a status with BLOCK_HAVE_DATA
        // but not BLOCK_HAVE_UNDO stores data_pos and no undo_pos, so an undo_pos of 500 in memory
        // comes back as 0. Reading and writing share this order, so a change here alters the
        // format in both directions.
        if (record.status & BLOCK_HAVE_MASK) visit(AsVarInt(record.file));
        if (record.status & BLOCK_HAVE_DATA) visit(AsVarInt(record.data_pos));
        if (record.status & BLOCK_HAVE_UNDO) visit(AsVarInt(record.undo_pos));
        visit(record.header);
    }
};

} // namespace

// File details, the last file number, entries and the hold are committed in one synced batch, so a
// crash cannot leave entries that refer to file details which were never written.
void BlockTreeDB::WriteBatchSync(std::span<const NumberedFileInfo> files, int last_file,
                                 std::span<const CBlockIndex* const> entries,
                                 const std::optional<node::PruneHold>& hold)
{
    CDBBatch batch{*this};
    for (const auto& [number, info] : files) {
        batch.Write(std::pair{DB_BLOCK_FILE, number}, *info);
    }
    batch.Write(DB_LAST_BLOCK_FILE, last_file);
    for (const CBlockIndex* entry : entries) {
        batch.Write(std::pair{DB_BLOCK_INDEX, entry->GetBlockHash()}, BlockIndexRecord::Of(*entry));
    }
    // An empty hold removes a stored one, so callers must pass the current hold each time to keep
    // it.
    if (hold) {
        batch.Write(DB_PRUNE_HOLD, *hold);
    } else {
        batch.Erase(DB_PRUNE_HOLD);
    }
    WriteBatch(batch, /*sync=*/true);
}

bool BlockTreeDB::ReadBlockFileInfo(int file_number, CBlockFileInfo& info) const
{
    // Decoding into a local leaves the caller's info untouched when there is no record.
    CBlockFileInfo stored;
    if (!ReadOrThrow(std::pair{DB_BLOCK_FILE, file_number}, stored)) return false;
    info = stored;
    return true;
}

bool BlockTreeDB::ReadLastBlockFile(int& file_number) const
{
    return ReadOrThrow(DB_LAST_BLOCK_FILE, file_number);
}

void BlockTreeDB::WriteReindexing(bool reindexing)
{
    if (reindexing) {
        Write(DB_REINDEXING, STORED_TRUE);
    } else {
        // Both markers go in one batch, so the end of a reindex cannot leave the removal flag
        // behind on its own.
        CDBBatch batch{*this};
        batch.Erase(DB_REINDEXING);
        batch.Erase(std::pair{DB_FLAG, std::string{UNUSABLE_FILES_FLAG}});
        WriteBatch(batch);
    }
}

void BlockTreeDB::BeginReindex(bool remove_unusable_files)
{
    CDBBatch batch{*this};
    batch.Write(DB_REINDEXING, STORED_TRUE);
    if (remove_unusable_files) batch.Write(std::pair{DB_FLAG, std::string{UNUSABLE_FILES_FLAG}}, STORED_TRUE);
    WriteBatch(batch, /*sync=*/true);
}

bool BlockTreeDB::UnusableFilesPending() const
{
    // Presence alone counts; the stored value is not looked at.
    return Exists(std::pair{DB_FLAG, std::string{UNUSABLE_FILES_FLAG}});
}

void BlockTreeDB::EndRemovalOfUnusableFiles()
{
    Erase(std::pair{DB_FLAG, std::string{UNUSABLE_FILES_FLAG}}, /*sync=*/true);
}

void BlockTreeDB::ReadReindexing(bool& reindexing) const
{
    // Tests for the key, not its value, which is why WriteReindexing erases the key instead of
    // storing a false.
    reindexing = Exists(DB_REINDEXING);
}

void BlockTreeDB::WriteFlag(const std::string& name, bool value)
{
    Write(std::pair{DB_FLAG, name}, value ? STORED_TRUE : STORED_FALSE);
}

bool BlockTreeDB::ReadFlag(const std::string& name, bool& value) const
{
    uint8_t stored{0};
    if (!ReadOrThrow(std::pair{DB_FLAG, name}, stored)) return false;
    // Any byte other than STORED_TRUE reads as false. When the flag is absent, value keeps what
    // the caller put in it.
    value = stored == STORED_TRUE;
    return true;
}

std::optional<node::PruneHold> BlockTreeDB::ReadPruneHold() const
{
    node::PruneHold hold;
    if (!ReadOrThrow(DB_PRUNE_HOLD, hold)) return std::nullopt;
    return hold;
}

void BlockTreeDB::WritePruneHold(const node::PruneHold& hold)
{
    Write(DB_PRUNE_HOLD, hold, /*sync=*/true);
}

// Adds to the removals already stored: recording file 7 and later file 9 leaves both, while
// recording 7 again replaces its earlier record.
void BlockTreeDB::WriteRemovals(const std::vector<std::pair<int, RecordedFile>>& removals)
{
    CDBBatch batch{*this};
    for (const auto& [number, file] : removals) {
        batch.Write(std::pair{DB_REMOVAL, number}, file);
    }
    WriteBatch(batch, /*sync=*/true);
}

std::vector<std::pair<int, RecordedFile>> BlockTreeDB::ReadRemovals() const
{
    std::vector<std::pair<int, RecordedFile>> removals;
    const auto iterator{NewIterator()};
    for (iterator->Seek(DB_REMOVAL); iterator->Valid(); iterator->Next()) {
        std::pair<uint8_t, int> key;
        // The scan runs on into whatever kind of key sorts next, so the prefix check is what ends
        // it.
        if (!iterator->GetKey(key) || key.first != DB_REMOVAL) break;
        RecordedFile file;
        // One that does not decode names no file to remove.
        if (iterator->GetValue(file)) removals.emplace_back(key.second, file);
    }
    return removals;
}

void BlockTreeDB::EraseRemovals()
{
    CDBBatch batch{*this};
    for (const auto& [number, file] : ReadRemovals()) {
        batch.Erase(std::pair{DB_REMOVAL, number});
    }
    WriteBatch(batch, /*sync=*/true);
}

bool BlockTreeDB::HoldsBlockEntries() const
{
    const auto iterator{NewIterator()};
    iterator->Seek(std::pair{DB_BLOCK_INDEX, uint256{}});
    std::pair<uint8_t, uint256> key;
    // With no entries, the seek ends past the last key or on a key of another kind, so both cases
    // are checked.
    return iterator->Valid() && iterator->GetKey(key) && key.first == DB_BLOCK_INDEX;
}

// Returns false for an interrupt as well as for an unreadable record, and entries inserted by then
// stay with the caller. A caller that needs the cause must check the interrupt itself.
bool BlockTreeDB::LoadBlockIndexGuts(const InsertBlockIndexFn& insert, const util::SignalInterrupt& interrupt) const
{
    const auto iterator{NewIterator()};
    for (iterator->Seek(std::pair{DB_BLOCK_INDEX, uint256{}}); iterator->Valid(); iterator->Next()) {
        if (interrupt.IsSet()) return false;
        std::pair<uint8_t, uint256> key;
        if (!iterator->GetKey(key) || key.first != DB_BLOCK_INDEX) break;

        BlockIndexRecord record;
        if (!iterator->GetValue(record)) {
            LogError("%s: failed to read value\n", __func__);
            return false;
        }
        // The entry is found by the hash computed from the stored header, not by the hash in the
        // key.
        CBlockIndex& entry{*Assert(insert(record.header.GetHash()))};
        // The previous block may not have been read yet, because keys are ordered by hash and not
        // by height. Asking insert for it gives a pointer to link now, and its fields are filled
        // when its own record comes up. Unlike the entry itself, this result may be null.
        entry.pprev = insert(record.header.hashPrevBlock);
        record.CopyTo(entry);
    }
    return true;
}

} // namespace kernel
