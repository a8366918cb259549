#pragma once

#include "coins/coins_view.h"
#include "kernel/db_options.h"
#include "util/sync.h"

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CDBBatch;
class CDBWrapper;

/// The unspent outputs on disk: the bottom of every stack of coin views.
///
/// A flush goes out in several batches. While it is under way the database has no best block but two head blocks, the
/// new and the old, so that after a crash the blocks between them can be replayed.
///
/// Reads, writes and compaction may overlap; `ResizeCache` may overlap with compaction and with the use of cursors
/// only. Failures of the store and undecodable coins throw `dbwrapper_error`.
class CCoinsViewDB final : public CCoinsView
{
public:
    CCoinsViewDB(DBParams db_params, CoinsViewOptions options);
    /// Waits for a running compaction.
    ~CCoinsViewDB() override;

    std::optional<Coin> GetCoin(const COutPoint& outpoint) const override;
    std::optional<Coin> PeekCoin(const COutPoint& outpoint) const override { return GetCoin(outpoint); }
    bool HaveCoin(const COutPoint& outpoint) const override;
    uint256 GetBestBlock() const override;
    std::vector<uint256> GetHeadBlocks() const override;
    /// `block_hash` must not be null. Throws, writing nothing, if a flush towards another block was cut short, or if
    /// an earlier one failed to write: the cache above has let go of what that one carried, even if the database has
    /// been reopened since.
    void BatchWrite(CoinsViewCacheCursor& cursor, const uint256& block_hash) override;
    size_t EstimateSize() const override;

    /// A walk over the coins as they are now. It keeps the database open for as long as it lives.
    std::unique_ptr<CCoinsViewCursor> Cursor() const;

    /// Whether there are coins in the old format, which we cannot read.
    bool HasLegacyCoinRecords() const;

    /// Reopens the database with another cache, after any running compaction. Does nothing to a database in memory
    /// or one that a cursor is walking. Where the database does not open again, it is opened with the cache that it
    /// had; only if that fails too does the error reach the caller, with the view left without a database.
    void ResizeCache(size_t cache_size) EXCLUSIVE_LOCKS_REQUIRED(!m_db_mutex);

    /// Compacts the database on a thread of its own, unless that is already happening. A failure is only logged.
    std::shared_future<void> CompactFullAsync();

    std::optional<std::string> GetStoreProperty(const std::string& name) const;

private:
    /// The block that a flush towards `block_hash` starts from.
    uint256 FlushOrigin(const uint256& block_hash) const;
    void WritePartialBatch(CDBBatch& batch);
    bool IsCompacting() const;
    void Compact() EXCLUSIVE_LOCKS_REQUIRED(!m_db_mutex);

    DBParams m_db_params;
    const CoinsViewOptions m_options;
    /// Keeps `ResizeCache` from replacing the database under a compaction.
    Mutex m_db_mutex;
    /// Shared with the cursors.
    std::shared_ptr<CDBWrapper> m_db;
    std::shared_future<void> m_compaction;
    /// Outlives the database object, which forgets its failures when `ResizeCache` replaces it.
    std::atomic<bool> m_write_failed{false};
};
