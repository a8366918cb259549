/*
 * Streams a set of coins into a snapshot file, as a metadata header followed by the coins grouped
 * by transaction. The preparing step opens a cursor and computes the statistics of the same coins,
 * whose count goes into the header before a coin is written. The writing step then walks the
 * cursor and checks that as many coins came out. Cursor and statistics must therefore describe one
 * state of the database, which `cs_main` guarantees during the preparation.
 */
#include "rpc/methods/blockchain/snapshot_writer.h"

#include "logging/timer.h"
#include "rpc/methods/blockchain/utxo_access.h"
#include "util/error_text.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"
#include "validation/snapshot_file.h"

#include <cerrno>
#include <ios>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t COINS_PER_INTERRUPTION_POINT{5000};

/// The unspent outputs of one transaction, with their indexes.
using CoinGroup = std::vector<std::pair<uint32_t, Coin>>;

void WriteGroup(BufferedWriter& writer, const Txid& txid, const CoinGroup& group)
{
    // Nothing has been gathered yet when the first txid replaces the initial one, nor at the end
    // of an empty cursor.
    if (group.empty()) return;
    writer << txid;
    WriteCompactSize(writer, group.size());
    for (const auto& [index, coin] : group) {
        WriteCompactSize(writer, index);
        writer << coin;
    }
}

/// Returns the number of coins.
uint64_t WriteCoins(AutoFile& file, CCoinsViewCursor& cursor, const std::function<void()>& interruption_point)
{
    BufferedWriter writer{file};
    uint64_t count{0};
    Txid group_txid;
    CoinGroup group;
    for (; cursor.Valid(); cursor.Next(), ++count) {
        if (count % COINS_PER_INTERRUPTION_POINT == 0) interruption_point();
        COutPoint outpoint;
        Coin coin;
        ReadCoinOrThrow(cursor, outpoint, coin);
        // This relies on the cursor giving the outputs of a transaction one after another. The
        // coins A:0, A:1 and B:0 become a group A of two and a group B of one.
        if (outpoint.hash != group_txid) {
            WriteGroup(writer, group_txid, group);
            group_txid = outpoint.hash;
            group.clear();
        }
        group.emplace_back(outpoint.n, std::move(coin));
    }
    // The loop writes a group when the next txid turns up, so the last group is still pending
    // here.
    WriteGroup(writer, group_txid, group);
    writer.flush();
    return count;
}

} // namespace

SnapshotSource PrepareUTXOSnapshot(Chainstate& chainstate, const std::function<void()>& interruption_point)
{
    auto cursor{OpenCursorAtTip(chainstate)};
    const auto stats{kernel::ComputeUTXOStats(kernel::CoinStatsHashType::HASH_SERIALIZED, chainstate.CoinsDB(),
                                              chainstate.m_blockman, interruption_point)};
    if (!stats) ThrowUnreadableUtxoSet();
    const CBlockIndex* const base{CheckNonFatal(chainstate.m_blockman.LookupBlockIndex(stats->block_hash))};
    return {std::move(cursor), *stats, base};
}

JsonValue WriteUTXOSnapshot(const Chainstate& chainstate, SnapshotSource source, SnapshotDestination& destination,
                            const std::function<void()>& interruption_point)
{
    const CBlockIndex& base{*source.base};
    const std::string path{PathToUtf8String(destination.path)};
    const std::string temp_path{PathToUtf8String(destination.temp_path)};
    const QZLog::Timer<std::chrono::seconds> timer{
        "WriteUTXOSnapshot", strprintf("writing UTXO snapshot at height %s (%s) to file %s (via %s)", base.nHeight,
                                       base.GetBlockHash().GetHex(), path, temp_path)};

    destination.file << node::SnapshotMetadata{chainstate.m_chainman.GetParams().MessageStart(), base.GetBlockHash(),
                                               source.stats.coins_count};
    const uint64_t written_coins_count{WriteCoins(destination.file, *source.cursor, interruption_point)};
    // A mismatch would contradict the header that is already written, so it ends the dump before
    // the caller can move the file into place.
    CheckNonFatal(written_coins_count == source.stats.coins_count);
    // Buffered data may reach the disk only on closing, so a full disk can show up as late as
    // this.
    if (destination.file.close() != 0) {
        throw std::ios_base::failure{strprintf("Error closing %s: %s", temp_path, SystemErrorString(errno))};
    }

    JsonValue result{JsonValue::Object};
    result.AppendMember("coins_written", written_coins_count);
    result.AppendMember("base_hash", base.GetBlockHash().GetHex());
    result.AppendMember("base_height", base.nHeight);
    result.AppendMember("path", path);
    result.AppendMember("txoutset_hash", source.stats.serialized_hash.GetHex());
    result.AppendMember("nchaintx", WITH_LOCK(cs_main, return base.m_chain_tx_count));
    return result;
}
