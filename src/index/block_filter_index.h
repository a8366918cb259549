#pragma once

#include "coins/block_filter.h"
#include "index/base_index.h"
#include "index/filter_files.h"
#include "interfaces/filter_source.h"
#include "primitives/hashers.h"
#include "util/sync.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

/// Keeps the filter of one type for every block, with its hash and its header.
///
/// Any thread may call the lookups. They fail for a block that was never indexed; one that has been disconnected is
/// still found. A failure of the database throws `dbwrapper_error`.
class BlockFilterIndex final : public BaseIndex, public interfaces::FilterSource
{
public:
    /// Throws `std::invalid_argument` for a type that has no name.
    BlockFilterIndex(std::unique_ptr<interfaces::Chain> chain, BlockFilterType type, size_t cache_size,
                     bool in_memory = false, bool wipe = false);

    BlockFilterType GetFilterType() const { return m_filter_type; }

    [[nodiscard]] bool LookupFilter(const CBlockIndex& block, BlockFilter& filter) const;
    [[nodiscard]] bool LookupFilterHeader(const CBlockIndex& block, uint256& header) const override;
    /// These two cover the chain of `stop` from `start_height` up to and including `stop`, in that order.
    [[nodiscard]] bool LookupFilterRange(int start_height, const CBlockIndex& stop,
                                         std::vector<BlockFilter>& filters) const override;
    [[nodiscard]] bool LookupFilterHashRange(int start_height, const CBlockIndex& stop,
                                             std::vector<uint256>& hashes) const override;

    Options CustomOptions() const override { return {.connect_undo_data = true}; }

private:
    bool AllowPrune() const override { return true; }
    DB& GetDB() const override { return *m_db; }
    bool CustomInit(const std::optional<interfaces::BlockRef>& best_block) override;
    bool CustomAppend(const interfaces::BlockInfo& block) override;
    bool CustomRemove(const interfaces::BlockInfo& block) override;
    bool CustomCommit(CDBBatch& batch) override;

    std::optional<uint256> ReadFilterHeader(int height, const uint256& block_hash) const;

    const BlockFilterType m_filter_type;
    const FilterFiles m_files;
    const std::unique_ptr<DB> m_db;

    FlatFilePos m_next_filter_pos;
    /// That of the best block; zero for an empty index.
    uint256 m_last_header;

    mutable Mutex m_cs_headers_cache;
    /// By block hash, the headers at the heights that peers ask for as checkpoints.
    mutable std::unordered_map<uint256, uint256, BlockHasher> m_headers_cache GUARDED_BY(m_cs_headers_cache);
};

// The indexes of this process, one for each enabled type. They are made during start-up and destroyed during shutdown;
// in between any thread may look them up.

/// False, keeping the one that is there, if the type already has an index.
bool InitBlockFilterIndex(const std::function<std::unique_ptr<interfaces::Chain>()>& make_chain, BlockFilterType type,
                          size_t cache_size, bool in_memory = false, bool wipe = false);
/// Null if the type has none.
BlockFilterIndex* GetBlockFilterIndex(BlockFilterType type);
/// In the order of their types.
void ForEachBlockFilterIndex(const std::function<void(BlockFilterIndex&)>& visit);
/// False if the type has none.
bool DestroyBlockFilterIndex(BlockFilterType type);
void DestroyAllBlockFilterIndexes();
