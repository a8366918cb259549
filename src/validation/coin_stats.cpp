#include "validation/coin_stats.h"

#include "coins/coin.h"
#include "crypto/hash_writer.h"
#include "crypto/muhash.h"
#include "kernel/cs_main.h"
#include "logging/log.h"
#include "serialize/streams.h"
#include "storage/block_manager.h"
#include "storage/coins_db.h"
#include "support/bytes.h"
#include "util/check.h"
#include "util/overflow.h"

#include <map>
#include <memory>
#include <utility>

namespace kernel {
namespace {

/// The txid, the index, the height and flag, the value, and the length of the script.
constexpr uint64_t BOGO_OVERHEAD{32 + 4 + 4 + 8 + 2};

/// The form in which a coin is hashed.
void TxOutSer(auto& stream, const COutPoint& outpoint, const Coin& coin)
{
    stream << outpoint << coin.OriginCode() << coin.out;
}

DataStream HashedForm(const COutPoint& outpoint, const Coin& coin)
{
    DataStream stream;
    TxOutSer(stream, outpoint, coin);
    return stream;
}

/// Sums and hashes the coins, which must come one transaction after another.
class StatsCollector
{
public:
    StatsCollector(CoinStatsHashType hash_type, CCoinsStats& stats) : m_hash_type{hash_type}, m_stats{stats}
    {
        Assert(hash_type >= CoinStatsHashType::HASH_SERIALIZED && hash_type <= CoinStatsHashType::NONE);
    }

    void Add(const COutPoint& outpoint, Coin&& coin)
    {
        if (outpoint.hash != m_txid) ApplyTransaction();
        m_txid = outpoint.hash;
        m_outputs.insert_or_assign(outpoint.n, std::move(coin));
        ++m_stats.coins_count;
    }

    void Finish()
    {
        ApplyTransaction();
        if (m_hash_type == CoinStatsHashType::HASH_SERIALIZED) m_stats.serialized_hash = m_writer.GetHash();
        if (m_hash_type == CoinStatsHashType::MUHASH) m_muhash.Finalize(m_stats.serialized_hash);
    }

private:
    void ApplyTransaction()
    {
        if (m_outputs.empty()) return;
        ++m_stats.transactions;
        for (const auto& [index, coin] : m_outputs)
            ApplyOutput({m_txid, index}, coin);
        m_outputs.clear();
    }

    void ApplyOutput(const COutPoint& outpoint, const Coin& coin)
    {
        ++m_stats.transaction_outputs;
        if (m_stats.total_amount) m_stats.total_amount = CheckedAdd(*m_stats.total_amount, coin.out.nValue);
        m_stats.bogo_size += OutputBogoSize(coin.out.scriptPubKey);
        if (m_hash_type == CoinStatsHashType::HASH_SERIALIZED) TxOutSer(m_writer, outpoint, coin);
        if (m_hash_type == CoinStatsHashType::MUHASH) ApplyCoinHash(m_muhash, outpoint, coin);
    }

    const CoinStatsHashType m_hash_type;
    CCoinsStats& m_stats;
    HashWriter m_writer;
    MuHash3072 m_muhash;
    Txid m_txid;
    /// The database orders large indexes by their encoding, and the hash wants them by value.
    std::map<uint32_t, Coin> m_outputs;
};

} // namespace

uint64_t OutputBogoSize(const CScript& script)
{
    return BOGO_OVERHEAD + script.size();
}

void ApplyCoinHash(MuHash3072& muhash, const COutPoint& outpoint, const Coin& coin)
{
    const DataStream element{HashedForm(outpoint, coin)};
    muhash.Insert(AsUChars(element));
}

void RemoveCoinHash(MuHash3072& muhash, const COutPoint& outpoint, const Coin& coin)
{
    const DataStream element{HashedForm(outpoint, coin)};
    muhash.Remove(AsUChars(element));
}

std::optional<CCoinsStats> ComputeUTXOStats(CoinStatsHashType hash_type, const CCoinsViewDB& view,
                                            const node::BlockManager& blockman,
                                            const std::function<void()>& interruption_point)
{
    std::unique_ptr<CCoinsViewCursor> cursor;
    CCoinsStats stats;
    {
        LOCK(cs_main);
        cursor = view.Cursor();
        const CBlockIndex* best{blockman.LookupBlockIndex(cursor->GetBestBlock())};
        // A flush that failed half-way leaves coins that belong to no block.
        if (!best) return std::nullopt;
        stats = {best->nHeight, best->GetBlockHash()};
    }

    StatsCollector collector{hash_type, stats};
    for (; cursor->Valid(); cursor->Next()) {
        if (interruption_point) interruption_point();
        COutPoint outpoint;
        Coin coin;
        if (!cursor->GetKey(outpoint) || !cursor->GetValue(coin)) {
            LogError("%s: unable to read value\n", __func__);
            return std::nullopt;
        }
        collector.Add(outpoint, std::move(coin));
    }
    collector.Finish();
    // The cursor is still open, which keeps the database from being reopened under this call.
    stats.disk_size = view.EstimateSize();
    return stats;
}

} // namespace kernel
