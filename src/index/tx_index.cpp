/*
 * Finds transactions by id through short hashes that may collide, so a result counts only once the
 * transaction has been read from disk and its id compared. Appending hands a block to the
 * database. A lookup gets the matching keys, has Locate turn each into a place in the block files,
 * and reads the candidates by rank until one matches. Entries in the legacy format are tried last.
 */
#include "index/tx_index.h"

#include "index/tx_index_db.h"
#include "interfaces/chain.h"
#include "logging/log.h"
#include "validation/chainstate.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

std::unique_ptr<TxIndex> g_txindex;

/// A place where a transaction with the right short hash lies.
struct TxIndex::Candidate {
    FlatFilePos position;
    uint256 block_hash;
    bool on_active_chain;
    uint32_t block_seq;

    /// The higher, the sooner it is tried.
    std::pair<bool, uint32_t> Rank() const { return {on_active_chain, block_seq}; }
};

namespace {

/// Null, with a warning, if nothing can be read there. `wanted` only names the lookup.
CTransactionRef ReadCandidate(const node::BlockManager& blockman, const FlatFilePos& position, const Txid& wanted)
{
    AutoFile file{blockman.OpenBlockFile(position, /*read_only=*/true)};
    if (file.IsNull()) {
        LogWarning("OpenBlockFile failed for txid %s", wanted.GetHex());
        return nullptr;
    }
    try {
        CTransactionRef tx;
        file >> WITH_WITNESS(tx);
        return tx;
    } catch (const std::exception& error) {
        LogWarning("Deserialize or I/O error - %s", error.what());
        return nullptr;
    }
}

} // namespace

TxIndex::TxIndex(std::unique_ptr<interfaces::Chain> chain, size_t cache_size, bool in_memory, bool wipe)
    : BaseIndex{std::move(chain), "txindex", "txidx"}, m_db{std::make_unique<DB>(cache_size, in_memory, wipe)}
{
    if (m_db->HasLegacyEntries()) {
        LogInfo("txindex contains entries in the legacy format, which uses excessive disk space. To reclaim disk "
                "space, stop the node, delete %s and restart to rebuild the index.",
                DB::Directory().string());
    }
}

// Defined here because the header only declares the nested DB, and destroying the `unique_ptr` to
// it needs the full type.
TxIndex::~TxIndex() = default;

BaseIndex::DB& TxIndex::GetDB() const
{
    return *m_db;
}

bool TxIndex::CustomInit(const std::optional<interfaces::BlockRef>&)
{
    return m_db->IsUsable() || ReportUnreadableState();
}

bool TxIndex::CustomAppend(const interfaces::BlockInfo& block)
{
    // The coinbase of the genesis block cannot be spent, and does not count as a transaction of the chain.
    if (block.height > 0) m_db->WriteBlock(block);
    return true;
}

std::optional<TxIndexResult> TxIndex::FindTx(const Txid& txid) const
{
    std::vector<Candidate> candidates;
    for (const DBTxKey& key : m_db->FindKeys(txid)) {
        if (const auto candidate{Locate(key, txid)}) candidates.push_back(*candidate);
    }
    // Pairs compare the chain flag first, then the number: (true, 7) is tried before (true, 3),
    // and both before (false, 9).
    std::ranges::sort(candidates, std::greater{}, &Candidate::Rank);

    for (const Candidate& candidate : candidates) {
        CTransactionRef tx{ReadCandidate(FollowedChainstate().m_blockman, candidate.position, txid)};
        // A colliding hash or an unreadable candidate only moves the search on to the next one.
        if (tx && tx->GetHash() == txid) return TxIndexResult{candidate.block_hash, std::move(tx)};
    }
    return m_db->HasLegacyEntries() ? FindLegacyTx(txid) : std::nullopt;
}

std::optional<TxIndex::Candidate> TxIndex::Locate(const DBTxKey& key, const Txid& txid) const
{
    const auto block_hash{m_db->ReadBlockHash(key.block_seq)};
    if (!block_hash) {
        LogWarning("Block sequence %u not found for txid %s", key.block_seq, txid.GetHex());
        return std::nullopt;
    }

    // The lock covers the block index and the active chain. FindTx reads the files after it has
    // been released, so slow disk access does not hold up validation.
    LOCK(cs_main);
    const Chainstate& chainstate{FollowedChainstate()};
    const CBlockIndex* const entry{chainstate.m_blockman.LookupBlockIndex(*block_hash)};
    if (!entry) {
        LogWarning("Block index entry %s not found for txid %s", block_hash->GetHex(), txid.GetHex());
        return std::nullopt;
    }
    FlatFilePos position{node::BlockPosition(*entry)};
    if (position.IsNull()) return std::nullopt;
    // The key's offset counts from the start of the header, where the block's position points. A
    // block at 1,000 and an offset of 81 give 1,081.
    position.nPos += key.tx_offset;
    return Candidate{position, *block_hash, chainstate.m_chain.Contains(entry), key.block_seq};
}

std::optional<TxIndexResult> TxIndex::FindLegacyTx(const Txid& txid) const
{
    const auto position{m_db->ReadLegacyPosition(txid)};
    if (!position) return std::nullopt;

    // Opens the block and not the transaction, since the legacy offset counts from the end of the
    // header. Reading the header also yields the block hash, which the entry lacks.
    AutoFile file{FollowedChainstate().m_blockman.OpenBlockFile(position->block_pos, /*read_only=*/true)};
    if (file.IsNull()) {
        LogError("OpenBlockFile failed");
        return std::nullopt;
    }
    try {
        TxIndexResult result;
        result.tx = ReadTransactionOfBlock(file, position->offset_after_header, result.block_hash);
        if (result.tx->GetHash() == txid) return result;
        // Legacy keys hold the whole id, so a mismatch here is no hash collision but an error.
        LogError("txid mismatch");
    } catch (const std::exception& error) {
        LogError("Deserialize or I/O error - %s", error.what());
    }
    return std::nullopt;
}
