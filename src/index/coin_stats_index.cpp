/*
 * Keeps a running set hash and running totals of the unspent outputs, and stores a record of them
 * for each connected block. Connecting folds the block's coins into both in memory, then writes
 * the totals and the hash's digest under the block's height. Disconnecting first copies that
 * height's record to a key by block hash, then undoes the hash coin by coin and takes the totals
 * from the parent's record. The full hash is written only on commit, and at startup its digest
 * must match the record of the committed position. Lookups read stored records alone.
 */
#include "index/coin_stats_index.h"

#include "coins/coin.h"
#include "coins/undo.h"
#include "consensus/chain_params.h"
#include "index/block_records.h"
#include "interfaces/chain.h"
#include "logging/log.h"
#include "primitives/block.h"
#include "validation/block_rules.h"

#include <limits>
#include <utility>

using index_util::DBHashKey;
using index_util::DBHeightKey;

std::unique_ptr<CoinStatsIndex> g_coin_stats_index;

namespace {

constexpr uint8_t DB_MUHASH{'M'};

using StatsEntry = index_util::HeightEntry<CoinStatsRecord>;

std::unique_ptr<BaseIndex::DB> OpenDatabase(size_t cache_size, bool in_memory, bool wipe)
{
    if (const fs::path old_directory{IndexesDirectory() / "coinstats"}; fs::exists(old_directory)) {
        LogWarning("Old version of coinstatsindex found at %s. This folder can be safely deleted unless you plan to "
                   "downgrade your node to version 29 or lower.",
                   old_directory.string());
    }
    const fs::path directory{IndexesDirectory() / "coinstatsindex"};
    fs::create_directories(directory);
    return std::make_unique<BaseIndex::DB>(directory / "db", cache_size, in_memory, wipe, /*obfuscate=*/false,
                                           /*bloom=*/true);
}

// CustomAppend takes a digest after each block and then goes on updating the same hash, so
// Finalize must leave the set that it stands for intact.
uint256 DigestOf(MuHash3072& muhash)
{
    uint256 digest;
    muhash.Finalize(digest);
    return digest;
}

/// Calls `created` for each output of the block, spendable or not, and `spent` for each coin that it spends. Both get
/// an outpoint and a coin. A coinbase that a later block repeated is left out.
void ForEachCoin(const interfaces::BlockInfo& block, const auto& created, const auto& spent)
{
    const auto& transactions{Assert(block.data)->vtx};
    for (size_t position{0}; position < transactions.size(); ++position) {
        const CTransaction& tx{*transactions[position]};
        if (tx.IsCoinBase() && IsZQP30Unspendable(block.hash, block.height)) continue;
        for (uint32_t n{0}; n < tx.vout.size(); ++n) {
            created(COutPoint{tx.GetHash(), n}, Coin{tx.vout[n], block.height, tx.IsCoinBase()});
        }
        if (tx.IsCoinBase()) continue;
        // Undo data has no entry for the coinbase, so the transaction at position 1 uses entry 0.
        // It is asserted only past the coinbase, so a block with nothing else needs none.
        const auto& coins{Assert(block.undo_data)->tx_undos.at(position - 1).spent_coins};
        for (size_t input{0}; input < coins.size(); ++input) {
            spent(tx.vin.at(input).prevout, coins[input]);
        }
    }
}

/// What has come in and is not accounted for: since earlier blocks balance, what the last coinbase left unclaimed.
CAmount UnclaimedRewards(const CoinStatsRecord& totals)
{
    const CAmount unspendable{totals.total_unspendables_genesis_block + totals.total_unspendables_zqp30 +
                              totals.total_unspendables_scripts + totals.total_unspendables_unclaimed_rewards};
    // With a subsidy of 50, a transaction that spends 10 and creates 9, and a coinbase that claims
    // 50, 60 has come in and 59 is accounted for, so 1 was left unclaimed.
    const arith_uint256 incoming{totals.total_prevout_spent_amount + arith_uint256(totals.total_subsidy)};
    const arith_uint256 outgoing{totals.total_new_outputs_ex_coinbase_amount + totals.total_coinbase_amount +
                                 arith_uint256(unspendable)};
    const arith_uint256 unclaimed_rewards{incoming - outgoing};
    // The unsigned subtraction wraps, so if more were accounted for than came in, the result would
    // be huge and fail here instead of becoming a negative amount.
    Assert(unclaimed_rewards <= arith_uint256(std::numeric_limits<CAmount>::max()));
    return static_cast<CAmount>(unclaimed_rewards.GetLow64());
}

} // namespace

CoinStatsIndex::CoinStatsIndex(std::unique_ptr<interfaces::Chain> chain, size_t cache_size, bool in_memory, bool wipe)
    : BaseIndex{std::move(chain), "coinstatsindex", "coinstatsidx"}, m_db{OpenDatabase(cache_size, in_memory, wipe)}
{}

bool CoinStatsIndex::CustomInit(const std::optional<interfaces::BlockRef>& best_block)
{
    m_muhash = {};
    m_totals = {};
    m_current_block_hash = {};
    if (!m_db->ReadIfPresent(DB_MUHASH, m_muhash)) return ReportUnreadableState();
    // Without a position the index starts again from the genesis block, and a stored set hash belongs to another.
    if (!best_block) {
        m_muhash = {};
        return true;
    }

    const auto record{index_util::LookupOne<CoinStatsRecord>(*m_db, *best_block)};
    // The record holds just a digest, so this comparison shows that the stored hash and the totals
    // describe the set after the same block. Going on from a mismatch would carry the error into
    // later records.
    if (!record || record->muhash != DigestOf(m_muhash)) return ReportUnreadableState();
    m_totals = *record;
    m_current_block_hash = best_block->hash;
    return true;
}

bool CoinStatsIndex::CustomAppend(const interfaces::BlockInfo& block)
{
    // Checked before any state changes, so a refused block leaves the hash and the totals as they
    // were.
    if (block.height > 0 && *Assert(block.prev_hash) != m_current_block_hash) {
        LogError("previous block header belongs to unexpected block %s; expected %s", m_current_block_hash.GetHex(),
                 block.prev_hash->GetHex());
        return false;
    }

    const CAmount subsidy{GetBlockSubsidy(block.height, Params().GetConsensus())};
    m_totals.total_subsidy += subsidy;
    if (block.height == 0) {
        m_totals.total_unspendables_genesis_block += subsidy;
    } else {
        // ForEachCoin leaves out the coinbase of such a block. Without this line its subsidy would
        // end up among the unclaimed rewards.
        if (IsZQP30Unspendable(block.hash, block.height)) m_totals.total_unspendables_zqp30 += subsidy;
        ApplyTransactions(block);
    }
    // Must come after the other totals are final, since it is the remainder of them. The result is
    // this block's share alone, hence the addition.
    m_totals.total_unspendables_unclaimed_rewards += UnclaimedRewards(m_totals);
    m_totals.muhash = DigestOf(m_muhash);
    m_current_block_hash = block.hash;

    // The height key holds one block at a time: a later block at this height replaces the record,
    // which is why CustomRemove copies it first.
    m_db->Write(DBHeightKey{block.height}, StatsEntry{block.hash, m_totals});
    return true;
}

void CoinStatsIndex::ApplyTransactions(const interfaces::BlockInfo& block)
{
    const auto created{[this](const COutPoint& outpoint, const Coin& coin) {
        const CAmount amount{coin.out.nValue};
        // Such an output never enters the set, so only its amount is booked. RevertBlock makes the
        // same test, or it would remove coins that were never added.
        if (coin.out.scriptPubKey.IsUnspendable()) {
            m_totals.total_unspendables_scripts += amount;
            return;
        }
        kernel::ApplyCoinHash(m_muhash, outpoint, coin);
        (coin.IsCoinBase() ? m_totals.total_coinbase_amount : m_totals.total_new_outputs_ex_coinbase_amount) +=
            arith_uint256(amount);
        ++m_totals.transaction_output_count;
        m_totals.total_amount += amount;
        m_totals.bogo_size += kernel::OutputBogoSize(coin.out.scriptPubKey);
    }};
    const auto spent{[this](const COutPoint& outpoint, const Coin& coin) {
        kernel::RemoveCoinHash(m_muhash, outpoint, coin);
        m_totals.total_prevout_spent_amount += arith_uint256(coin.out.nValue);
        --m_totals.transaction_output_count;
        m_totals.total_amount -= coin.out.nValue;
        m_totals.bogo_size -= kernel::OutputBogoSize(coin.out.scriptPubKey);
    }};
    // A transaction that turns a coin of 10 into an output of 7 and an unspendable one of 2 lowers
    // total_amount by 3, raises the spent total by 10, the new outputs by 7 and the unspendable
    // scripts by 2, and leaves 1 as its fee.
    ForEachCoin(block, created, spent);
}

bool CoinStatsIndex::CustomRemove(const interfaces::BlockInfo& block)
{
    CDBBatch batch{*m_db};
    // If the copy fails, the batch is dropped unwritten and the state in memory still stands after
    // this block.
    if (!index_util::CopyHeightIndexToHashIndex<CoinStatsRecord>(*m_db->NewIterator(), batch, GetName(), block.height))
        return false;
    m_db->WriteBatch(batch);
    return RevertBlock(block);
}

bool CoinStatsIndex::RevertBlock(const interfaces::BlockInfo& block)
{
    // Read before the hash is touched, so a missing parent record leaves the state whole.
    const auto parent{ReadParentRecord(block)};
    if (!parent) return false;

    const auto created{[this](const COutPoint& outpoint, const Coin& coin) {
        if (!coin.out.scriptPubKey.IsUnspendable()) kernel::RemoveCoinHash(m_muhash, outpoint, coin);
    }};
    const auto spent{
        [this](const COutPoint& outpoint, const Coin& coin) { kernel::ApplyCoinHash(m_muhash, outpoint, coin); }};
    // The block is walked forwards here too. Adding and removing commute in the set hash, so a
    // coin that the block both creates and spends cancels out in either order.
    ForEachCoin(block, created, spent);
    Assert(DigestOf(m_muhash) == parent->muhash);

    // Totals are stored in full and can simply be taken over. The hash had to be undone because
    // the record has only its digest.
    m_totals = *parent;
    m_current_block_hash = *block.prev_hash;
    return true;
}

std::optional<CoinStatsRecord> CoinStatsIndex::ReadParentRecord(const interfaces::BlockInfo& block) const
{
    const uint256& parent_hash{*Assert(block.prev_hash)};
    StatsEntry entry;
    if (!m_db->ReadOrThrow(DBHeightKey{block.height - 1}, entry)) return std::nullopt;
    if (entry.block_hash == parent_hash) return entry.record;

    LogWarning("previous block header belongs to unexpected block %s; expected %s", entry.block_hash.GetHex(),
               parent_hash.GetHex());
    // Another block holds the parent's height, but the parent's record was copied to its hash key
    // if it was ever disconnected. That entry has no block hash of its own, so only the record is
    // read.
    if (m_db->ReadOrThrow(DBHashKey{parent_hash}, entry.record)) return entry.record;
    LogError("previous block header not found; expected %s", parent_hash.GetHex());
    return std::nullopt;
}

bool CoinStatsIndex::CustomCommit(CDBBatch& batch)
{
    // The records hold only digests. The full hash is stored with the position, so that the two always agree.
    batch.Write(DB_MUHASH, m_muhash);
    return true;
}

std::optional<kernel::CCoinsStats> CoinStatsIndex::LookUpStats(const CBlockIndex& block) const
{
    const auto record{index_util::LookupOne<CoinStatsRecord>(*m_db, {block.GetBlockHash(), block.nHeight})};
    if (!record) return std::nullopt;

    kernel::CCoinsStats stats{block.nHeight, block.GetBlockHash()};
    stats.index_used = true;
    stats.serialized_hash = record->muhash;
    stats.transaction_outputs = record->transaction_output_count;
    stats.bogo_size = record->bogo_size;
    stats.total_amount = record->total_amount;
    stats.total_subsidy = record->total_subsidy;
    stats.total_prevout_spent_amount = record->total_prevout_spent_amount;
    stats.total_new_outputs_ex_coinbase_amount = record->total_new_outputs_ex_coinbase_amount;
    stats.total_coinbase_amount = record->total_coinbase_amount;
    stats.total_unspendables_genesis_block = record->total_unspendables_genesis_block;
    stats.total_unspendables_duplicate_coinbases = record->total_unspendables_zqp30;
    stats.total_unspendables_scripts = record->total_unspendables_scripts;
    stats.total_unspendables_unclaimed_rewards = record->total_unspendables_unclaimed_rewards;
    return stats;
}
