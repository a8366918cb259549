#include "coins/undo.h"
#include "consensus/chain_params.h"
#include "crypto/hash_writer.h"
#include "kernel/fatal_error.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "serialize/streams.h"
#include "storage/block_manager.h"
#include "util/check.h"
#include "util/error_text.h"
#include "util/translation.h"
#include "util/write_stops.h"

#include <cerrno>
#include <exception>
#include <ios>

namespace node {
namespace {

constexpr TranslatableLiteral BLOCK_WRITE_FAILED{Translate("Failed to write block.")};
constexpr TranslatableLiteral UNDO_WRITE_FAILED{Translate("Failed to write undo data.")};

/// Hands every byte of the record at `pos` of the file at `path` to the file, or logs why not.
bool WriteRecord(AutoFile& file, const fs::path& path, const FlatFilePos& pos, const auto&... fields)
{
    bool written{false};
    util::CountedNodeChange("write", PathToUtf8String(path), pos.nPos, 0, [&] {
        try {
            BufferedWriter writer{file};
            SerializeMany(writer, fields...);
            writer.flush();
            written = true;
        } catch (const std::ios_base::failure& error) {
            LogError("Writing the record at %s failed: %s", pos.ToString(), error.what());
        }
    });
    return written;
}

/// The most memory that the undo buffer keeps for the next block.
constexpr size_t MAX_KEPT_UNDO_BUFFER{16 << 20};

/// Enough for coins with the common kinds of script, so that a buffer seldom has to grow.
size_t UsualSizeOf(const CBlockUndo& undo)
{
    constexpr size_t BYTES_PER_COIN{48};
    size_t coin_count{0};
    for (const CTxUndo& tx_undo : undo.tx_undos)
        coin_count += tx_undo.spent_coins.size();
    return BYTES_PER_COIN * coin_count;
}

} // namespace

FlatFilePos BlockManager::ReserveBlockRecord(const CBlock& block, int height, uint32_t& size)
{
    size = static_cast<uint32_t>(GetSerializeSize(WITH_WITNESS(block)));
    const FlatFilePos pos{FindNextBlockPos(STORAGE_HEADER_SIZE + size, static_cast<uint32_t>(height), block.nTime)};
    if (pos.IsNull()) {
        LogError("FindNextBlockPos failed for %s while writing block", pos.ToString());
        return {};
    }
    return {pos.nFile, pos.nPos + STORAGE_HEADER_SIZE};
}

bool BlockManager::WriteBlockRecord(const CBlock& block, const FlatFilePos& body_pos, uint32_t size) const
{
    const FlatFilePos pos{body_pos.nFile, body_pos.nPos - STORAGE_HEADER_SIZE};
    // Not through `OpenBlockFile`, which would wait for this very write.
    AutoFile file{m_block_file_seq.Open(pos, /*read_only=*/false), m_obfuscation};
    if (file.IsNull()) LogError("OpenBlockFile failed for %s while writing block", pos.ToString());
    if (file.IsNull() || !WriteRecord(file, m_block_file_seq.FileName(pos), pos, m_opts.chainparams.MessageStart(),
                                      size, WITH_WITNESS(block))) {
        m_opts.notifications.fatalError(BLOCK_WRITE_FAILED);
        return false;
    }
    if (file.close() != 0) {
        const std::string reason{SystemErrorString(errno)};
        LogError("Failed to close block file %s: %s", body_pos.ToString(), reason);
        m_opts.notifications.fatalError(Translate("Failed to close file when writing block."));
        return false;
    }
    return true;
}

FlatFilePos BlockManager::WriteBlock(const CBlock& block, int height)
{
    uint32_t size{0};
    const FlatFilePos pos{ReserveBlockRecord(block, height, size)};
    if (pos.IsNull() || !WriteBlockRecord(block, pos, size)) return {};
    return pos;
}

FlatFilePos BlockManager::WriteBlockBehind(std::shared_ptr<const CBlock> block, int height)
{
    uint32_t size{0};
    const FlatFilePos pos{ReserveBlockRecord(*block, height, size)};
    if (pos.IsNull()) return {};
    if (m_writer.WorkerCount() == 0 && !m_writer.IsInterrupted()) m_writer.Start(1);
    WITH_LOCK(m_write_mutex, ++m_pending_writes);
    const auto write{[this, block, pos, size] {
        // Whatever ends the write, the writes pending drop by one, or every wait for them would last for ever.
        bool written{false};
        try {
            if (m_write_hold) m_write_hold(/*at_gate=*/false);
            written = WriteBlockRecord(*block, pos, size);
        } catch (const std::exception& error) {
            LogError("Writing the block at %s failed: %s", pos.ToString(), error.what());
            m_opts.notifications.fatalError(BLOCK_WRITE_FAILED);
        }
        LOCK(m_write_mutex);
        if (!written) m_write_failed = true;
        --m_pending_writes;
        m_write_done.notify_all();
    }};
    // A writer that has stopped leaves the write to this thread.
    if (!m_writer.Submit(write)) write();
    return pos;
}

bool BlockManager::AwaitBlockWrites() const
{
    if (m_write_hold) m_write_hold(/*at_gate=*/true);
    WAIT_LOCK(m_write_mutex, lock);
    m_write_done.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(m_write_mutex) { return m_pending_writes == 0; });
    return !m_write_failed;
}

BlockManager::~BlockManager()
{
    // A failure was reported when it came; this only lets the writer finish.
    (void)AwaitBlockWrites();
}

void BlockManager::PrepareBlockUndo(const CBlockUndo& undo, const CBlockIndex& entry)
{
    m_undo_prepared_for = nullptr;
    if (!UndoPosition(entry).IsNull()) return;

    // An unusually large block's buffer is kept only until the next block.
    if (m_undo_buffer.capacity() > MAX_KEPT_UNDO_BUFFER) m_undo_buffer = {};
    // Compressing the coins is the costly part, so it is done once for the size, the checksum and the file.
    m_undo_buffer.clear();
    m_undo_buffer.reserve(UsualSizeOf(undo));
    VectorWriter{m_undo_buffer, 0} << undo;
    const std::span<const unsigned char> body{m_undo_buffer};
    m_undo_checksum = (HashWriter{} << Assert(entry.pprev)->GetBlockHash() << body).GetHash();
    m_undo_prepared_for = &entry;
}

bool BlockManager::WriteBlockUndo(const CBlockUndo& undo, BlockValidationState& state, CBlockIndex& entry)
{
    if (!UndoPosition(entry).IsNull()) return true;

    if (m_undo_prepared_for != &entry) PrepareBlockUndo(undo, entry);
    m_undo_prepared_for = nullptr;
    const std::span<const unsigned char> body{m_undo_buffer};
    const auto size{static_cast<uint32_t>(body.size())};
    const uint256& checksum{m_undo_checksum};
    // Data that the index has no record of is never written over: where it is this very record, it is taken as it
    // lies, as a -reindex finds its own undo data, and a restart what a kill took from the index.
    if (const auto stored{StoredUndoPosition(entry.nFile, body, checksum)}) {
        SetUndoPosition(entry, *stored);
        return true;
    }

    FlatFilePos pos;
    if (!FindUndoPos(state, entry.nFile, pos, STORAGE_HEADER_SIZE + size + uint256::size())) {
        LogError("FindUndoPos failed for %s while writing block undo", pos.ToString());
        return false;
    }

    AutoFile file{OpenUndoFile(pos, /*read_only=*/false)};
    if (file.IsNull()) LogError("OpenUndoFile failed for %s while writing block undo", pos.ToString());
    if (file.IsNull() || !WriteRecord(file, m_undo_file_seq.FileName(pos), pos, m_opts.chainparams.MessageStart(), size,
                                      body, checksum)) {
        return ReportFatalError(m_opts.notifications, state, UNDO_WRITE_FAILED);
    }

    pos.nPos += STORAGE_HEADER_SIZE;
    if (file.close() != 0) {
        const std::string reason{SystemErrorString(errno)};
        LogError("Failed to close block undo file %s: %s", pos.ToString(), reason);
        return ReportFatalError(m_opts.notifications, state, Translate("Failed to close block undo file."));
    }

    SetUndoPosition(entry, pos.nPos);
    return true;
}

void BlockManager::SetUndoPosition(CBlockIndex& entry, uint64_t pos)
{
    // A block that was stored before a snapshot was loaded may be connected before its type has a cursor.
    std::optional<BlockfileCursor>& cursor{CursorOf(FileTypeForHeight(entry.nHeight))};
    TrackUndoProgress(cursor ? *cursor : *Assert(CursorOf(BlockfileType::NORMAL)), entry);
    entry.nUndoDataPos = pos;
    entry.nStatus |= BLOCK_HAVE_UNDO;
    m_dirty_blockindex.insert(&entry);
}

} // namespace node
