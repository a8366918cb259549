/*
 * Keeps a record for each indexed block in a database, and the filters themselves in separate
 * files to which the records point. The base class drives the writes: `CustomInit` restores the
 * file position and the last header, `CustomAppend` chains a new header onto that one,
 * `CustomRemove` steps back to the parent's, and `CustomCommit` commits the files. After each
 * append or removal `m_last_header` must belong to the best block, or the headers that follow
 * would be wrong. Lookups try the record at the block's height first, then the one under its hash.
 */
#include "index/block_filter_index.h"

#include "consensus/block_index.h"
#include "index/block_records.h"
#include "interfaces/chain.h"
#include "logging/log.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

using index_util::DBHashKey;
using index_util::DBHeightKey;

namespace {

// Shares the database with the records, so it must differ from their prefixes `t` and `s`.
constexpr uint8_t DB_FILTER_POS{'P'};
constexpr int CHECKPOINT_INTERVAL{1000};
// With one header per 1000 blocks, this is enough for a chain of about two million blocks.
constexpr size_t MAX_CACHED_HEADERS{2000};

struct FilterRecord {
    // The hash of the filter; that of the block is kept beside the record, in `HeightEntry`.
    uint256 hash;
    uint256 header;
    FlatFilePos pos;

    // The order is the format on disk, so changing it would make stored records unreadable.
    SERIALIZE_FIELDS(hash, header, pos)
};

using FilterEntry = index_util::HeightEntry<FilterRecord>;

// Nodes of a `std::map` stay where they are, so a pointer to an index survives the creation or
// removal of others.
std::map<BlockFilterType, BlockFilterIndex> g_filter_indexes;

std::string SyncThreadName(BlockFilterType type)
{
    if (type == BlockFilterType::BASIC) return "blkfltbscidx";
    // An invalid type may pass here: the base class is built first, and `FilterDirectory` then
    // throws if the type has no name.
    Assert(type == BlockFilterType::INVALID);
    return {};
}

fs::path FilterDirectory(BlockFilterType type)
{
    const std::string name{BlockFilterTypeName(type)};
    if (name.empty()) throw std::invalid_argument{"unknown filter_type"};
    return IndexesDirectory() / "blockfilter" / name;
}

std::optional<FilterRecord> LookupRecord(const CDBWrapper& db, const CBlockIndex& block)
{
    return index_util::LookupOne<FilterRecord>(db, {block.GetBlockHash(), block.nHeight});
}

bool CheckRange(int start_height, int stop_height)
{
    if (start_height < 0) {
        LogError("start height (%d) is negative", start_height);
        return false;
    }
    if (start_height > stop_height) {
        LogError("start height (%d) is greater than stop height (%d)", start_height, stop_height);
        return false;
    }
    return true;
}

/// The records of the chain of `stop` from `start_height` on.
std::optional<std::vector<FilterRecord>> LookupRange(const CDBWrapper& db, const std::string& index_name,
                                                     int start_height, const CBlockIndex& stop)
{
    if (!CheckRange(start_height, stop.nHeight)) return std::nullopt;

    std::vector<FilterEntry> entries;
    const auto iterator{db.NewIterator()};
    iterator->Seek(DBHeightKey{start_height});
    for (int height{start_height}; height <= stop.nHeight; ++height, iterator->Next()) {
        // Whichever branch wrote it, there must be an entry at each height. `CustomRemove` deletes
        // none, so a gap means that no block was indexed at that height.
        if (!index_util::StandsAtHeight(*iterator, height)) return std::nullopt;
        if (!index_util::ReadHeightEntry(*iterator, index_name, height, entries.emplace_back())) return std::nullopt;
    }

    std::vector<FilterRecord> records(entries.size());
    // The entries may belong to another branch than `stop`, so each is checked against the block's
    // own hash. With start 100 and a `stop` at 105 that left the indexed chain after 103, slots 0
    // to 3 are taken from the entries, and 4 and 5 are read by hash. With start 0 the walk ends at
    // the null parent of the genesis block.
    for (const CBlockIndex* block{&stop}; block && block->nHeight >= start_height; block = block->pprev) {
        const size_t slot{static_cast<size_t>(block->nHeight - start_height)};
        const uint256 hash{block->GetBlockHash()};
        if (entries[slot].block_hash == hash) {
            records[slot] = entries[slot].record;
        } else if (!db.ReadOrThrow(DBHashKey{hash}, records[slot])) {
            LogError("unable to read value in %s at key (%c, %s)", index_name, index_util::DB_BLOCK_HASH,
                     hash.GetHex());
            return std::nullopt;
        }
    }
    return records;
}

} // namespace

BlockFilterIndex::BlockFilterIndex(std::unique_ptr<interfaces::Chain> chain, BlockFilterType type, size_t cache_size,
                                   bool in_memory, bool wipe)
    : BaseIndex{std::move(chain), BlockFilterTypeName(type) + " block filter index", SyncThreadName(type)},
      m_filter_type{type},
      m_files{FilterDirectory(type), type},
      m_db{std::make_unique<DB>(FilterDirectory(type) / "db", cache_size, in_memory, wipe, /*obfuscate=*/false,
                                /*bloom=*/true)}
{}

bool BlockFilterIndex::CustomInit(const std::optional<interfaces::BlockRef>& best_block)
{
    // Holds if nothing is stored, since `ReadIfPresent` then leaves the value alone. It also
    // clears what an earlier run left behind.
    m_next_filter_pos = {0, 0};
    if (!m_db->ReadIfPresent(DB_FILTER_POS, m_next_filter_pos)) return ReportUnreadableState();

    // An empty index chains its first header from zero, so an empty optional can only mean a
    // failed read.
    const auto header{best_block ? ReadFilterHeader(best_block->height, best_block->hash) : uint256{}};
    if (!header) {
        LogError("Cannot read last block filter header; index may be corrupted");
        return false;
    }
    m_last_header = *header;
    return true;
}

bool BlockFilterIndex::CustomAppend(const interfaces::BlockInfo& block)
{
    const BlockFilter filter{m_filter_type, *Assert(block.data), *Assert(block.undo_data)};
    const uint256 header{filter.ComputeHeader(m_last_header)};

    // The filter goes first, so that a reader who finds the record finds the filter too.
    const auto position{m_files.Append(m_next_filter_pos, filter)};
    if (!position) return false;
    // One batch, so that the record and the next free position are stored together or not at all.
    CDBBatch batch{*m_db};
    batch.Write(DBHeightKey{block.height}, FilterEntry{block.hash, {filter.GetHash(), header, *position}});
    // The record outlasts a crash, and is not written again if the chain had left a committed block and come back to
    // it. So its filter must never be overwritten.
    batch.Write(DB_FILTER_POS, m_next_filter_pos);
    m_db->WriteBatch(batch);
    m_last_header = header;
    return true;
}

bool BlockFilterIndex::CustomRemove(const interfaces::BlockInfo& block)
{
    CDBBatch batch{*m_db};
    // Copies whichever block stands at that height under that block's own hash. The copy is
    // written before a later append can overwrite the entry, so a lookup in another thread finds
    // the block under one key or the other.
    if (!index_util::CopyHeightIndexToHashIndex<FilterRecord>(*m_db->NewIterator(), batch, GetName(), block.height))
        return false;
    m_db->WriteBatch(batch);

    // The next append chains from this header. The genesis block has no parent and so cannot be
    // removed.
    const auto parent_header{ReadFilterHeader(block.height - 1, *Assert(block.prev_hash))};
    m_last_header = *Assert(parent_header);
    return true;
}

bool BlockFilterIndex::CustomCommit(CDBBatch& batch)
{
    // The files come first: if they cannot be committed, false keeps the index's position from
    // moving past filters that may not be on disk.
    if (!m_files.Commit(m_next_filter_pos)) return false;
    batch.Write(DB_FILTER_POS, m_next_filter_pos);
    return true;
}

std::optional<uint256> BlockFilterIndex::ReadFilterHeader(int height, const uint256& block_hash) const
{
    FilterEntry entry;
    if (!m_db->ReadOrThrow(DBHeightKey{height}, entry)) return std::nullopt;
    // After a reorganisation that a crash kept from being committed, the height belongs to the other branch.
    if (entry.block_hash != block_hash && !m_db->ReadOrThrow(DBHashKey{block_hash}, entry.record)) {
        LogError("previous block header belongs to unexpected block %s; expected %s", entry.block_hash.GetHex(),
                 block_hash.GetHex());
        return std::nullopt;
    }
    return entry.record.header;
}

bool BlockFilterIndex::LookupFilter(const CBlockIndex& block, BlockFilter& filter) const
{
    const auto record{LookupRecord(*m_db, block)};
    return record && m_files.Read(record->pos, record->hash, filter);
}

bool BlockFilterIndex::LookupFilterHeader(const CBlockIndex& block, uint256& header) const
{
    LOCK(m_cs_headers_cache);
    const bool is_checkpoint{block.nHeight % CHECKPOINT_INTERVAL == 0};
    if (is_checkpoint) {
        // Keyed by hash, a cached header stays right through a reorganisation, since a block's
        // ancestors never change.
        if (const auto cached{m_headers_cache.find(block.GetBlockHash())}; cached != m_headers_cache.end()) {
            header = cached->second;
            return true;
        }
    }
    const auto record{LookupRecord(*m_db, block)};
    if (!record) return false;
    header = record->header;
    // Nothing is evicted; once the cache is full, further checkpoints are read from the database
    // each time.
    if (is_checkpoint && m_headers_cache.size() < MAX_CACHED_HEADERS)
        m_headers_cache.emplace(block.GetBlockHash(), header);
    return true;
}

bool BlockFilterIndex::LookupFilterRange(int start_height, const CBlockIndex& stop,
                                         std::vector<BlockFilter>& filters) const
{
    const auto records{LookupRange(*m_db, GetName(), start_height, stop)};
    if (!records) return false;
    filters.clear();
    filters.reserve(records->size());
    for (const FilterRecord& record : *records) {
        // On failure `filters` holds only part of the range, so the caller must not use it.
        if (!m_files.Read(record.pos, record.hash, filters.emplace_back())) return false;
    }
    return true;
}

bool BlockFilterIndex::LookupFilterHashRange(int start_height, const CBlockIndex& stop,
                                             std::vector<uint256>& hashes) const
{
    const auto records{LookupRange(*m_db, GetName(), start_height, stop)};
    if (!records) return false;
    hashes.clear();
    hashes.reserve(records->size());
    // The hashes come from the records alone, so the filter files are not read.
    for (const FilterRecord& record : *records) {
        hashes.push_back(record.hash);
    }
    return true;
}

bool InitBlockFilterIndex(const std::function<std::unique_ptr<interfaces::Chain>()>& make_chain, BlockFilterType type,
                          size_t cache_size, bool in_memory, bool wipe)
{
    // `make_chain` is called even if the type is taken, but `try_emplace` then builds no second
    // index, which would open the same directory again.
    return g_filter_indexes.try_emplace(type, make_chain(), type, cache_size, in_memory, wipe).second;
}

BlockFilterIndex* GetBlockFilterIndex(BlockFilterType type)
{
    const auto found{g_filter_indexes.find(type)};
    return found == g_filter_indexes.end() ? nullptr : &found->second;
}

void ForEachBlockFilterIndex(const std::function<void(BlockFilterIndex&)>& visit)
{
    for (auto& [type, index] : g_filter_indexes) {
        visit(index);
    }
}

bool DestroyBlockFilterIndex(BlockFilterType type)
{
    // Destroys the index at once, so no thread may still use a pointer that `GetBlockFilterIndex`
    // gave out.
    return g_filter_indexes.erase(type) > 0;
}

void DestroyAllBlockFilterIndexes()
{
    g_filter_indexes.clear();
}
