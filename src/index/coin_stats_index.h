#pragma once

#include "crypto/muhash.h"
#include "index/base_index.h"
#include "index/coin_stats_record.h"
#include "validation/coin_stats.h"

#include <cstddef>
#include <memory>
#include <optional>

/// Keeps, for every block, the statistics of the unspent outputs after it, and an account of all amounts ever created.
class CoinStatsIndex final : public BaseIndex
{
public:
    CoinStatsIndex(std::unique_ptr<interfaces::Chain> chain, size_t cache_size, bool in_memory = false,
                   bool wipe = false);

    /// Nothing for a block that was never indexed; one that has been disconnected is still found. Any thread may call
    /// it. A failure of the database throws `dbwrapper_error`.
    std::optional<kernel::CCoinsStats> LookUpStats(const CBlockIndex& block) const;

    Options CustomOptions() const override
    {
        return {.connect_undo_data = true, .disconnect_data = true, .disconnect_undo_data = true};
    }

private:
    bool AllowPrune() const override { return true; }
    DB& GetDB() const override { return *m_db; }
    bool CustomInit(const std::optional<interfaces::BlockRef>& best_block) override;
    bool CustomAppend(const interfaces::BlockInfo& block) override;
    bool CustomRemove(const interfaces::BlockInfo& block) override;
    bool CustomCommit(CDBBatch& batch) override;

    void ApplyTransactions(const interfaces::BlockInfo& block);
    bool RevertBlock(const interfaces::BlockInfo& block);
    std::optional<CoinStatsRecord> ReadParentRecord(const interfaces::BlockInfo& block) const;

    const std::unique_ptr<DB> m_db;

    /// The state after the block `m_current_block_hash`, which is zero before the first.
    MuHash3072 m_muhash;
    CoinStatsRecord m_totals;
    uint256 m_current_block_hash;
};

/// Null without -coinstatsindex.
extern std::unique_ptr<CoinStatsIndex> g_coin_stats_index;
