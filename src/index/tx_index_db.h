#pragma once

#include "crypto/siphash.h"
#include "index/disk_tx_pos.h"
#include "index/salt.h"
#include "index/tx_index.h"
#include "serialize/serialize.h"

#include <cstdint>
#include <optional>
#include <vector>

/// Shortens a transaction id to 40 bits. Stored keys depend on every step of it.
class SaltedTxidKeyHasher
{
public:
    static constexpr size_t BYTES{5};

    explicit SaltedTxidKeyHasher(const IndexSalt& salt) : m_state{salt.k0, salt.k1} {}

    uint64_t operator()(const Txid& txid) const
    {
        return UnpaddedSipHasher{m_state}.Write(txid.ToUint256()).Finalize() >> (64 - 8 * BYTES);
    }

private:
    SipState m_state;
};

/// All that is stored of one transaction.
struct DBTxKey {
    static constexpr uint8_t PREFIX{'x'};
    using HashFormatter = BigEndianFormatter<SaltedTxidKeyHasher::BYTES>;
    using OffsetFormatter = BigEndianFormatter<3>;

    uint64_t txid_hash{0};
    /// Blocks are numbered in the order in which they were first indexed.
    uint32_t block_seq{0};
    /// From the start of the block's header.
    uint32_t tx_offset{0};

    void Serialize(auto& stream) const
    {
        SerializeMany(stream, PREFIX, WithFormatter<HashFormatter>(txid_hash), AsVarInt(block_seq),
                      WithFormatter<OffsetFormatter>(tx_offset));
    }

    void Unserialize(auto& stream)
    {
        if (ReadLittleEndian<uint8_t>(stream) != PREFIX) ThrowStreamFailure("Invalid format for txindex DB key");
        UnserializeMany(stream, WithFormatter<HashFormatter>(txid_hash), AsVarInt(block_seq),
                        WithFormatter<OffsetFormatter>(tx_offset));
    }
};

/// The records of the transaction index. Those that earlier versions keyed by the whole id are read but never written.
class TxIndex::DB final : public BaseIndex::DB
{
public:
    DB(size_t cache_size, bool in_memory, bool wipe);

    static fs::path Directory() { return IndexesDirectory() / "txindex"; }

    /// False if the salt or the block counter is damaged. Blocks must then be neither written nor looked up.
    bool IsUsable() const;

    /// Does nothing for a block that has been written before.
    void WriteBlock(const interfaces::BlockInfo& block);

    /// The keys that may belong to `txid`.
    std::vector<DBTxKey> FindKeys(const Txid& txid) const;
    std::optional<uint256> ReadBlockHash(uint32_t block_seq) const;

    bool HasLegacyEntries() const { return m_has_legacy_entries; }
    std::optional<DiskTxPos> ReadLegacyPosition(const Txid& txid) const;

    /// The position has a key of its own, so that an earlier version, which cannot read the compact records, resumes
    /// from where it left off itself.
    CBlockLocator ReadBestBlock() const override;
    void WriteBestBlock(CDBBatch& batch, const CBlockLocator& locator) override;

private:
    DB(size_t cache_size, bool in_memory, bool wipe, bool has_legacy_entries);

    /// Nothing if the counter is damaged.
    std::optional<uint32_t> ReadNextBlockSeq() const;

    const std::optional<SaltedTxidKeyHasher> m_txid_hasher;
    const bool m_has_legacy_entries;
};
