/*
 * Keeps the unspent outputs in a key-value store, together with the block that they belong to. A
 * flush replaces the best block with a pair of head blocks, streams the changed coins out in
 * batches, and lets the last batch put the new best block in place of the pair. Cursors share
 * ownership of the store, and that shared count tells `ResizeCache` whether the store may be
 * replaced. Compaction runs on its own thread under the mutex that `ResizeCache` also takes.
 */
#include "storage/coins_db.h"

#include "coins/cache_entry.h"
#include "logging/log.h"
#include "logging/timer.h"
#include "storage/db_wrapper.h"
#include "util/check.h"
#include "util/format.h"
#include "util/random.h"
#include "util/thread.h"

#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

constexpr uint8_t DB_BEST_BLOCK{'B'};
constexpr uint8_t DB_COIN{'C'};
constexpr uint8_t DB_HEAD_BLOCKS{'H'};
constexpr uint8_t DB_LEGACY_COINS{'c'};

constexpr size_t LARGE_FLUSH_ENTRIES{10'000'000};
constexpr double BYTES_PER_MIB{1 << 20};

// The outpoint is declared first so that `CoinKey{outpoint}` takes the default prefix. In the
// serialized key the prefix leads, which puts the coins in one run of keys with the outputs of a
// transaction side by side.
struct CoinKey {
    COutPoint outpoint{};
    uint8_t prefix{DB_COIN};

    SERIALIZE_FIELDS(prefix, outpoint.hash, AsVarInt(outpoint.n))
};

// Holds the decoded key of the current coin, while the value is decoded only on request. The store
// is declared before the iterator, so the iterator is destroyed first, as LevelDB requires.
class CCoinsViewDBCursor final : public CCoinsViewCursor
{
public:
    CCoinsViewDBCursor(std::shared_ptr<const CDBWrapper> db, const uint256& best_block)
        : CCoinsViewCursor{best_block}, m_db{std::move(db)}, m_iterator{m_db->NewIterator()}
    {
        m_iterator->Seek(DB_COIN);
        if (m_iterator->Valid()) m_iterator->GetKey(m_key);
    }

    bool GetKey(COutPoint& outpoint) const override
    {
        if (Valid()) outpoint = m_key.outpoint;
        return Valid();
    }

    bool GetValue(Coin& coin) const override { return m_iterator->Valid() && m_iterator->GetValue(coin); }
    // The decoded prefix decides, because after the last coin the iterator may still stand on a
    // record of another kind, such as the head blocks under 'H'.
    bool Valid() const override { return m_key.prefix == DB_COIN; }

    void Next() override
    {
        m_iterator->Next();
        // A key that does not decode as a coin key ends the walk just as the end of the store
        // does.
        if (!m_iterator->Valid() || !m_iterator->GetKey(m_key)) m_key.prefix = NO_KEY;
    }

private:
    static constexpr uint8_t NO_KEY{0};

    const std::shared_ptr<const CDBWrapper> m_db;
    const std::unique_ptr<CDBIterator> m_iterator;
    CoinKey m_key{.prefix = NO_KEY};
};

// A spent coin is erased and never stored, which is what lets `GetCoin` assert that a coin it has
// read is unspent.
void AddChange(CDBBatch& batch, const COutPoint& outpoint, const Coin& coin)
{
    if (coin.IsSpent()) {
        batch.Erase(CoinKey{outpoint});
    } else {
        batch.Write(CoinKey{outpoint}, coin);
    }
}

// Ends the process with a chance of one in `ratio`, and without running destructors, so that a
// flush stays cut off between two batches. Zero or less turns this off.
void MaybeSimulateCrash(int32_t ratio)
{
    if (ratio <= 0) return;
    static Mutex mutex;
    static FastRandomContext rng GUARDED_BY(mutex);
    if (WITH_LOCK(mutex, return rng.UniformBelow(ratio)) != 0) return;
    LogError("Simulating a crash. Goodbye.");
    std::_Exit(0);
}

} // namespace

// Members are initialized in the order of their declaration, so the store is opened from
// `m_db_params`, the parameter having been moved from by then.
CCoinsViewDB::CCoinsViewDB(DBParams db_params, CoinsViewOptions options)
    : m_db_params{std::move(db_params)}, m_options{options}, m_db{std::make_shared<CDBWrapper>(m_db_params)}
{}

CCoinsViewDB::~CCoinsViewDB()
{
    // The compaction thread runs a method of this object, so it has to finish before the members
    // are destroyed.
    if (!IsCompacting()) return;
    LogInfo("Waiting for background chainstate compaction of %s", PathToUtf8String(m_db_params.path));
    m_compaction.wait();
}

std::optional<Coin> CCoinsViewDB::GetCoin(const COutPoint& outpoint) const
{
    Coin coin;
    const auto found{m_db->Read(CoinKey{outpoint}, coin)};
    if (!found) {
        const auto& [kind, message]{found.error()};
        throw dbwrapper_error{kind == CDBWrapper::ReadFailure::Kind::StoreError
                                  ? strprintf("Coin DB read failure: %s", message)
                                  : strprintf("Coin deserialization failure: %s", message)};
    }
    if (!*found) return std::nullopt;
    Assert(!coin.IsSpent());
    return coin;
}

bool CCoinsViewDB::HaveCoin(const COutPoint& outpoint) const
{
    return m_db->Exists(CoinKey{outpoint});
}

uint256 CCoinsViewDB::GetBestBlock() const
{
    uint256 best_block;
    return m_db->ReadOrThrow(DB_BEST_BLOCK, best_block) ? best_block : uint256{};
}

std::vector<uint256> CCoinsViewDB::GetHeadBlocks() const
{
    std::vector<uint256> heads;
    if (!m_db->ReadOrThrow(DB_HEAD_BLOCKS, heads)) heads.clear();
    return heads;
}

// A stored best block means that the last flush was completed, and the next one starts there. Two
// head blocks mean that one was cut short: it may only be repeated towards the same new block,
// `heads[0]`, and still counts from the old one, `heads[1]`. With neither record the origin is the
// null hash.
uint256 CCoinsViewDB::FlushOrigin(const uint256& block_hash) const
{
    if (const uint256 best_block{GetBestBlock()}; !best_block.IsNull()) return best_block;

    const std::vector<uint256> heads{GetHeadBlocks()};
    if (heads.size() != 2) return {};
    if (heads[0] == block_hash) return heads[1];

    const std::string message{m_options.prune
                                  ? "The coins database detected an inconsistent state, likely due to a previous crash "
                                    "or shutdown. You will need to restart quorvaned with the -reindex configuration "
                                    "option."
                                  : "The coins database detected an inconsistent state, likely due to a previous crash "
                                    "or shutdown. You will need to restart quorvaned with the -reindex-chainstate or "
                                    "-reindex configuration option."};
    LogError("%s\n", message);
    throw dbwrapper_error{message};
}

void CCoinsViewDB::WritePartialBatch(CDBBatch& batch)
{
    LogDebug(QZLog::COINDB, "Writing partial batch of %.2f MiB\n", batch.ApproximateSize() / BYTES_PER_MIB);
    m_db->WriteBatch(batch);
    batch.Clear();
    MaybeSimulateCrash(m_options.simulate_crash_ratio);
}

void CCoinsViewDB::BatchWrite(CoinsViewCacheCursor& cursor, const uint256& block_hash)
{
    Assert(!block_hash.IsNull());
    if (m_write_failed) throw dbwrapper_error{"An earlier write to the coins database has failed"};
    // This must come before the batch below replaces the records that it reads, and it throws
    // while nothing has been written yet.
    const uint256 old_tip{FlushOrigin(block_hash)};
    const size_t dirty_count{cursor.GetDirtyCount()};
    if (dirty_count > LARGE_FLUSH_ENTRIES) {
        LogWarning("Flushing large (%d entries) UTXO set to disk, it may take several minutes", dirty_count);
    }
    const QZLog::Timer<std::chrono::milliseconds> timer{
        __func__,
        strprintf("write coins cache to disk (%d out of %d cached coins)", dirty_count, cursor.GetTotalCount()),
        QZLog::BENCH};

    CDBBatch batch{*m_db};
    // These two changes lead the first batch, so no coin reaches the store before it is marked as
    // lying between two blocks. The new block goes first, which is the order that `FlushOrigin`
    // relies on.
    batch.Erase(DB_BEST_BLOCK);
    batch.Write(DB_HEAD_BLOCKS, std::vector{block_hash, old_tip});

    size_t visited{0};
    try {
        for (auto* item{cursor.Begin()}; item != cursor.End(); item = cursor.Advance(*item), ++visited) {
            if (item->second.IsDirty()) AddChange(batch, item->first, item->second.coin);
            // The size is tested after an entry was added, so a batch can exceed the limit by
            // about one coin.
            if (batch.ApproximateSize() > m_options.batch_write_bytes) WritePartialBatch(batch);
        }

        // LevelDB applies a batch whole or not at all, so the head blocks disappear in the same
        // step in which the last coins and the new best block arrive.
        batch.Erase(DB_HEAD_BLOCKS);
        batch.Write(DB_BEST_BLOCK, block_hash);
        LogDebug(QZLog::COINDB, "Writing final batch of %.2f MiB\n", batch.ApproximateSize() / BYTES_PER_MIB);
        m_db->WriteBatch(batch);
    } catch (const dbwrapper_error&) {
        // Nothing resets this flag, so each later call throws at its check before it writes.
        m_write_failed = true;
        throw;
    }
    LogDebug(QZLog::COINDB, "Committed %u changed transaction outputs (out of %u) to coin database...", dirty_count,
             visited);
}

size_t CCoinsViewDB::EstimateSize() const
{
    return m_db->EstimateSize(DB_COIN, uint8_t{DB_COIN + 1});
}

std::unique_ptr<CCoinsViewCursor> CCoinsViewDB::Cursor() const
{
    return std::make_unique<CCoinsViewDBCursor>(m_db, GetBestBlock());
}

bool CCoinsViewDB::HasLegacyCoinRecords() const
{
    const auto iterator{m_db->NewIterator()};
    iterator->Seek(std::pair{DB_LEGACY_COINS, uint256{}});
    return iterator->Valid();
}

void CCoinsViewDB::ResizeCache(size_t cache_size)
{
    // A database in memory would lose its contents by being closed.
    if (m_db_params.memory_only) return;
    LOCK(m_db_mutex);
    // Waiting for a cursor could deadlock, since its user may need the lock that our caller holds.
    if (m_db.use_count() > 1) {
        LogDebug(QZLog::COINDB, "Keeping the cache size of %s, which is being scanned",
                 PathToUtf8String(m_db_params.path));
        return;
    }
    // The store locks its directory, so the old one must close before the new one opens.
    m_db.reset();
    const size_t previous_size{m_db_params.cache_size};
    m_db_params.cache_size = cache_size;
    // A wipe that was asked for at the first opening must not happen again here, or the coins
    // would be gone.
    m_db_params.wipe_existing = false;
    try {
        m_db = std::make_shared<CDBWrapper>(m_db_params);
    } catch (const dbwrapper_error& error) {
        // Without its database the view would fail at its next use, a flush at shutdown among them.
        LogError("Reopening %s with another cache failed, so it keeps the cache that it had: %s",
                 PathToUtf8String(m_db_params.path), error.what());
        m_db_params.cache_size = previous_size;
        m_db = std::make_shared<CDBWrapper>(m_db_params);
    }
}

bool CCoinsViewDB::IsCompacting() const
{
    // The future is not valid until a first compaction was started; waiting for zero seconds only
    // polls it.
    return m_compaction.valid() && m_compaction.wait_for(std::chrono::seconds{0}) != std::future_status::ready;
}

std::shared_future<void> CCoinsViewDB::CompactFullAsync()
{
    // While a compaction runs, callers get the future of that one, so two never run at once
    // through this method.
    if (!IsCompacting()) m_compaction = std::async(std::launch::async, &CCoinsViewDB::Compact, this).share();
    return m_compaction;
}

void CCoinsViewDB::Compact()
{
    RenameThread("utxocompact");
    // No standard exception leaves through the future, so waiting for it does not rethrow a failed
    // compaction.
    try {
        LOCK(m_db_mutex);
        const std::string path{PathToUtf8String(m_db_params.path)};
        LogDebug(QZLog::COINDB, "Starting chainstate compaction of %s", path);
        m_db->CompactFull();
        LogDebug(QZLog::COINDB, "Finished chainstate compaction of %s", path);
    } catch (const std::exception& error) {
        LogWarning("Failed chainstate compaction (%s)", error.what());
    }
}

std::optional<std::string> CCoinsViewDB::GetStoreProperty(const std::string& name) const
{
    return m_db->GetStoreProperty(name);
}
