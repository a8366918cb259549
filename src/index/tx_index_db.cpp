/*
 * Stores each transaction as a key of shortened salted hash, block number and offset, with an
 * empty value. WriteBlock numbers a block and writes its keys, both directions of the numbering
 * and the new counter in one batch, so a crash cannot leave part of them. FindKeys scans the keys
 * of one hash, and ReadBlockHash leads from a number back to the block. IsUsable must hold first,
 * as the hasher's `value()` throws without a salt.
 */
#include "index/tx_index_db.h"

#include "primitives/block.h"

#include <string>
#include <utility>

namespace {

const std::string DB_SALT{"txid_hash_salt"};
const std::string DB_BEST_BLOCK_V2{"best_block_v2"};
const std::string DB_NEXT_BLOCK_SEQ{"next_block_seq"};
constexpr uint8_t DB_SEQ_BY_HASH{'h'};
constexpr uint8_t DB_HASH_BY_SEQ{'s'};
constexpr uint8_t DB_LEGACY_TX{'t'};

struct BlockSeqKey {
    uint32_t block_seq;

    void Serialize(auto& stream) const { SerializeMany(stream, DB_HASH_BY_SEQ, AsVarInt(block_seq)); }
};

} // namespace

// The probe runs before the base class opens the database, because its result decides the bloom
// option.
TxIndex::DB::DB(size_t cache_size, bool in_memory, bool wipe)
    : DB{cache_size, in_memory, wipe, !in_memory && !wipe && DatabaseHasKeyWithPrefix(Directory(), DB_LEGACY_TX)}
{}

// Compact records are found by a scan, which a bloom filter does not help.
TxIndex::DB::DB(size_t cache_size, bool in_memory, bool wipe, bool has_legacy_entries)
    : BaseIndex::DB{Directory(), cache_size, in_memory, wipe, /*obfuscate=*/false, /*bloom=*/has_legacy_entries},
      m_txid_hasher{LoadOrCreateSalt(*this, DB_SALT)},
      m_has_legacy_entries{has_legacy_entries}
{}

bool TxIndex::DB::IsUsable() const
{
    // Tests whether a counter came back, not its value, so the 0 of a new database passes.
    return m_txid_hasher && ReadNextBlockSeq();
}

std::optional<uint32_t> TxIndex::DB::ReadNextBlockSeq() const
{
    uint32_t block_seq{0};
    if (!ReadIfPresent(DB_NEXT_BLOCK_SEQ, block_seq)) return std::nullopt;
    return block_seq;
}

void TxIndex::DB::WriteBlock(const interfaces::BlockInfo& block)
{
    const CBlock& data{*Assert(block.data)};
    const CBlockHeader& header{data};
    // The first transaction follows the header and the transaction count. With a header of 80
    // bytes and 300 transactions, whose count takes 3 bytes, it starts at 83.
    auto offset{static_cast<uint32_t>(GetSerializeSize(header) + CompactSizeLength(data.vtx.size()))};

    // A block that was lost in a crash may come back with another merged-mining proof, which shifts its transactions.
    const std::pair hash_key{DB_SEQ_BY_HASH, block.hash};
    if (uint32_t earlier_seq{0}; ReadOrThrow(hash_key, earlier_seq)) {
        // The first transaction's key stands for the whole block, since its keys are written
        // together. A shifted layout changes the offset, and the block is then written again under
        // a new number.
        if (Exists(DBTxKey{m_txid_hasher.value()(data.vtx.at(0)->GetHash()), earlier_seq, offset})) return;
    }
    const auto block_seq{ReadNextBlockSeq()};
    if (!block_seq) throw dbwrapper_error{"the block counter is damaged"};

    CDBBatch batch{*this};
    batch.Write(hash_key, *block_seq);
    batch.Write(BlockSeqKey{*block_seq}, block.hash);
    batch.Write(DB_NEXT_BLOCK_SEQ, *block_seq + 1);

    for (const CTransactionRef& tx : data.vtx) {
        batch.Write(DBTxKey{m_txid_hasher.value()(tx->GetHash()), *block_seq, offset}, EmptyValue{});
        offset += tx->ComputeTotalSize();
    }
    WriteBatch(batch);
}

std::vector<DBTxKey> TxIndex::DB::FindKeys(const Txid& txid) const
{
    const uint64_t hash{m_txid_hasher.value()(txid)};
    std::vector<DBTxKey> keys;
    const auto iterator{NewIterator()};
    // Number and offset are zero, which gives the lowest key of this hash. The hash is stored
    // big-endian, so its keys lie side by side and the scan can stop at the first other hash.
    iterator->Seek(DBTxKey{.txid_hash = hash});
    for (DBTxKey key; iterator->Valid() && iterator->GetKey(key) && key.txid_hash == hash; iterator->Next()) {
        keys.push_back(key);
    }
    return keys;
}

std::optional<uint256> TxIndex::DB::ReadBlockHash(uint32_t block_seq) const
{
    uint256 hash;
    if (!ReadOrThrow(BlockSeqKey{block_seq}, hash)) return std::nullopt;
    return hash;
}

std::optional<DiskTxPos> TxIndex::DB::ReadLegacyPosition(const Txid& txid) const
{
    DiskTxPos position;
    if (!ReadOrThrow(std::pair{DB_LEGACY_TX, txid}, position)) return std::nullopt;
    return position;
}

CBlockLocator TxIndex::DB::ReadBestBlock() const
{
    CBlockLocator locator;
    // Until a position is stored under the new key, the index carries on from the one that the
    // base class reads.
    return ReadOrThrow(DB_BEST_BLOCK_V2, locator) ? locator : BaseIndex::DB::ReadBestBlock();
}

void TxIndex::DB::WriteBestBlock(CDBBatch& batch, const CBlockLocator& locator)
{
    batch.Write(DB_BEST_BLOCK_V2, locator);
}
