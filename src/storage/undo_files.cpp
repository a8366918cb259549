// Undo data goes into the undo file of its block's file, which may already hold data that the index has no record
// of: what a node killed before its index was written left there, its own undo data before a -reindex, or a copy.

#include "consensus/chain_params.h"
#include "logging/log.h"
#include "serialize/streams.h"
#include "storage/block_manager.h"
#include "storage/stored_records.h"
#include "util/check.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace node {
namespace {

/// The undo files whose records are kept in memory at once; a reindex connects blocks mostly in the order of their
/// files.
constexpr size_t KEPT_RECORD_LISTS{8};

} // namespace

BlockManager::UndoFileFound& BlockManager::CheckUndoFile(int file_number)
{
    const auto [found, added]{m_undo_files_found.try_emplace(file_number)};
    UndoFileFound& file{found->second};
    file.last_use = ++m_undo_file_uses;
    if (!added) return file;

    CBlockFileInfo& info{m_blockfile_info.at(file_number)};
    const fs::path path{m_undo_file_seq.FileName({file_number, 0})};
    // Only a regular file holds data that could be written over; the write tells what else stands there.
    std::error_code error;
    if (!fs::is_regular_file(path, error) || !HoldsData(path, info.nUndoSize)) return file;
    const uintmax_t length{fs::file_size(path, error)};
    file.clean = false;
    // Nothing of it is written over, nor cut off when the file is finished: new records go after all of it.
    const uint64_t recorded{info.nUndoSize};
    file.unrecorded_from = recorded;
    info.nUndoSize = std::max<uint64_t>(info.nUndoSize, error ? 0 : length);
    m_dirty_fileinfo.insert(file_number);
    LogInfo("Undo file %s holds data past byte %u that the block index has no record of: undo data that it holds is "
            "taken where it lies, and new undo data goes after it",
            PathToUtf8String(path), recorded);
    return file;
}

std::optional<uint64_t> BlockManager::StoredUndoPosition(int file_number, std::span<const unsigned char> body,
                                                         const uint256& checksum)
{
    UndoFileFound& file{CheckUndoFile(file_number)};
    if (file.clean) return std::nullopt;
    if (!file.records) {
        file.records.emplace();
        ReadsAsRecords(
            m_undo_file_seq.FileName({file_number, 0}), OpenUndoFile({file_number, 0}, /*read_only=*/true),
            m_opts.chainparams.MessageStart(), uint256::size(), m_interrupt,
            [&](uint64_t body_pos, std::span<const std::byte> stored, std::span<const std::byte> trailer) {
                uint256 stored_checksum;
                SpanReader{trailer} >> stored_checksum;
                file.records->emplace(stored_checksum, UndoRecordPlace{body_pos, stored.size()});
                return true;
            },
            file.unrecorded_from);
        ForgetOldUndoRecords();
    }
    const auto [first, last]{file.records->equal_range(checksum)};
    for (auto place{first}; place != last; ++place) {
        if (place->second.size != body.size()) continue;
        try {
            AutoFile stored{OpenUndoFile({file_number, place->second.body_pos}, /*read_only=*/true)};
            if (stored.IsNull()) continue;
            std::vector<unsigned char> bytes(body.size());
            stored.read(std::as_writable_bytes(std::span{bytes}));
            if (std::ranges::equal(bytes, body)) return place->second.body_pos;
        } catch (const std::exception&) {
            // What cannot be read is not taken.
        }
    }
    return std::nullopt;
}

void BlockManager::ForgetOldUndoRecords()
{
    while (std::ranges::count_if(m_undo_files_found, [](const auto& file) { return file.second.records.has_value(); }) >
           static_cast<std::ptrdiff_t>(KEPT_RECORD_LISTS)) {
        auto oldest{m_undo_files_found.end()};
        for (auto file{m_undo_files_found.begin()}; file != m_undo_files_found.end(); ++file) {
            if (file->second.records &&
                (oldest == m_undo_files_found.end() || file->second.last_use < oldest->second.last_use)) {
                oldest = file;
            }
        }
        Assert(oldest != m_undo_files_found.end());
        oldest->second.records.reset();
    }
}

} // namespace node
