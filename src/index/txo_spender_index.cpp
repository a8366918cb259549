#include "index/txo_spender_index.h"

#include "index/disk_tx_pos.h"
#include "index/salt.h"
#include "interfaces/chain.h"
#include "logging/log.h"
#include "util/format.h"
#include "validation/chainstate.h"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

std::unique_ptr<TxoSpenderIndex> g_txospenderindex;

namespace {

constexpr uint8_t DB_SPENDER{'s'};

/// Stored without a length, and with its terminating zero.
struct SaltKey {
    void Serialize(auto& stream) const { stream.write(std::as_bytes(std::span{"siphash_key"})); }
};

std::optional<PresaltedSipHasher> LoadHasher(CDBWrapper& db)
{
    const auto salt{LoadOrCreateSalt(db, SaltKey{})};
    if (!salt) return std::nullopt;
    return PresaltedSipHasher{salt->k0, salt->k1};
}

bool Spends(const CTransaction& tx, const COutPoint& outpoint)
{
    return std::ranges::find(tx.vin, outpoint, &CTxIn::prevout) != tx.vin.end();
}

/// Whether a key whose transaction cannot be read was merely left behind by a crash. Keys are written at once, while
/// the blocks since the last flush are forgotten and their place in the files is given to others, which may spend the
/// same output from another offset. So the key stands only if a block of the active chain lies at its position and
/// holds a transaction at its offset that spends the output.
/// It walks the whole chain, since nothing else leads from a position to its block.
bool IsLeftOver(const Chainstate& chainstate, const DiskTxPos& position, const COutPoint& outpoint)
{
    const CBlockIndex* entry{nullptr};
    {
        LOCK(cs_main);
        entry = chainstate.m_chain.Tip();
        while (entry && node::BlockPosition(*entry) != position.block_pos)
            entry = entry->pprev;
    }
    if (!entry) return true;
    CBlock block;
    if (!chainstate.m_blockman.ReadBlock(block, *entry)) return false;
    uint64_t offset{CompactSizeLength(block.vtx.size())};
    for (const CTransactionRef& tx : block.vtx) {
        if (offset == position.offset_after_header) return !Spends(*tx, outpoint);
        if (offset > position.offset_after_header) break;
        offset += tx->ComputeTotalSize();
    }
    return true;
}

} // namespace

/// Says that the transaction at `position` spends an output with this hash.
struct TxoSpenderIndex::Key {
    uint64_t outpoint_hash{0};
    DiskTxPos position;

    void Serialize(auto& stream) const { SerializeMany(stream, DB_SPENDER, outpoint_hash, position); }

    void Unserialize(auto& stream)
    {
        if (ReadLittleEndian<uint8_t>(stream) != DB_SPENDER)
            ThrowStreamFailure("Invalid format for spender index DB key");
        UnserializeMany(stream, outpoint_hash, position);
    }
};

TxoSpenderIndex::TxoSpenderIndex(std::unique_ptr<interfaces::Chain> chain, size_t cache_size, bool in_memory, bool wipe)
    : BaseIndex{std::move(chain), "txospenderindex", "txospenderidx"},
      m_db{std::make_unique<DB>(IndexesDirectory() / "txospenderindex" / "db", cache_size, in_memory, wipe,
                                /*obfuscate=*/false, /*bloom=*/false)},
      m_hasher{LoadHasher(*m_db)}
{}

bool TxoSpenderIndex::CustomInit(const std::optional<interfaces::BlockRef>&)
{
    return m_hasher || ReportUnreadableState();
}

uint64_t TxoSpenderIndex::HashOf(const COutPoint& outpoint) const
{
    return m_hasher.value().HashWithExtra(outpoint.hash.ToUint256(), outpoint.n);
}

std::vector<TxoSpenderIndex::Key> TxoSpenderIndex::KeysOf(const interfaces::BlockInfo& block) const
{
    const auto& transactions{Assert(block.data)->vtx};
    std::vector<Key> keys;
    DiskTxPos position{{block.file_number, block.data_pos}, CompactSizeLength(transactions.size())};
    for (const CTransactionRef& tx : transactions) {
        if (!tx->IsCoinBase()) {
            for (const CTxIn& input : tx->vin) {
                keys.push_back({HashOf(input.prevout), position});
            }
        }
        position.offset_after_header += tx->ComputeTotalSize();
    }
    return keys;
}

bool TxoSpenderIndex::CustomAppend(const interfaces::BlockInfo& block)
{
    CDBBatch batch{*m_db};
    for (const Key& key : KeysOf(block)) {
        batch.Write(key, EmptyValue{});
    }
    m_db->WriteBatch(batch);
    return true;
}

bool TxoSpenderIndex::CustomRemove(const interfaces::BlockInfo& block)
{
    CDBBatch batch{*m_db};
    for (const Key& key : KeysOf(block)) {
        batch.Erase(key);
    }
    // A crash may bring the chain back to this block. The stored position must not then vouch for the erased keys.
    const CBlockLocator committed{m_db->ReadBestBlock()};
    if (!committed.IsNull() && committed.vHave.front() == block.hash) {
        m_db->WriteBestBlock(batch, GetLocatorByHash(*Assert(block.prev_hash)));
    }
    m_db->WriteBatch(batch);
    return true;
}

util::Expected<std::optional<TxoSpender>, std::string> TxoSpenderIndex::FindSpender(const COutPoint& outpoint) const
{
    const uint64_t hash{HashOf(outpoint)};
    const auto iterator{m_db->NewIterator()};
    iterator->Seek(std::pair{DB_SPENDER, hash});
    for (Key key; iterator->Valid() && iterator->GetKey(key) && key.outpoint_hash == hash; iterator->Next()) {
        const auto candidate{ReadTransaction(key.position)};
        if (!candidate) {
            if (IsLeftOver(FollowedChainstate(), key.position, outpoint)) continue;
            LogError("Deserialize or I/O error - %s", candidate.error());
            return util::Unexpected{
                strprintf("IO error finding spending tx for outpoint %s:%d.", outpoint.hash.GetHex(), outpoint.n)};
        }
        // The keys of a disconnected block stay until another block is connected.
        if (Spends(*candidate->tx, outpoint) && IsOnActiveChain(candidate->block_hash))
            return std::optional{*candidate};
    }
    return std::optional<TxoSpender>{};
}

util::Expected<TxoSpender, std::string> TxoSpenderIndex::ReadTransaction(const DiskTxPos& position) const
{
    uint32_t block_size{0};
    const FlatFilePos size_pos{position.block_pos.nFile, position.block_pos.nPos - sizeof(block_size)};
    AutoFile file{FollowedChainstate().m_blockman.OpenBlockFile(size_pos, /*read_only=*/true)};
    if (file.IsNull()) return util::Unexpected{std::string{"cannot open block"}};
    try {
        file >> block_size;
        TxoSpender spender;
        spender.tx = ReadTransactionOfBlock(file, position.offset_after_header, spender.block_hash);
        // What follows a block may be the rest of a longer one that a crash left in its place.
        if (std::cmp_greater(file.tell(), position.block_pos.nPos + block_size))
            return util::Unexpected{std::string{"transaction lies outside its block"}};
        return spender;
    } catch (const std::exception& error) {
        return util::Unexpected{std::string{error.what()}};
    }
}

bool TxoSpenderIndex::IsOnActiveChain(const uint256& block_hash) const
{
    LOCK(cs_main);
    const Chainstate& chainstate{FollowedChainstate()};
    const CBlockIndex* const entry{chainstate.m_blockman.LookupBlockIndex(block_hash)};
    return entry && chainstate.m_chain.Contains(entry);
}
