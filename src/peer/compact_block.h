#pragma once

// A compact block names its transactions by short ids, since the receiver probably has most of them already.

#include "crypto/siphash.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "serialize/serialize.h"
#include "util/uint256.h"
#include "validation/block_reading.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class CTxMemPool;

/// Positions in a compact block are 16 bits wide.
inline constexpr uint64_t MAX_COMPACT_POSITION{std::numeric_limits<uint16_t>::max()};

/// For the elements of a strictly increasing list: each is written as the number of positions that it skips.
class DifferenceFormatter
{
public:
    void Write(auto& stream, uint16_t position)
    {
        if (position < m_expected) ThrowStreamFailure("differential value overflow");
        WriteCompactSize(stream, position - m_expected);
        m_expected = position + uint64_t{1};
    }

    void Read(auto& stream, uint16_t& position)
    {
        const uint64_t wide{m_expected + ReadCompactSize(stream)};
        if (wide > MAX_COMPACT_POSITION) ThrowStreamFailure("differential value overflow");
        position = static_cast<uint16_t>(wide);
        m_expected = wide + 1;
    }

private:
    uint64_t m_expected{0};
};

/// The payload of "getblocktxn".
struct BlockTransactionsRequest {
    uint256 m_block_hash;
    /// Strictly increasing.
    std::vector<uint16_t> m_indexes;

    SERIALIZE_FIELDS(m_block_hash, WithFormatter<EachElementFormatter<DifferenceFormatter>>(m_indexes))
};

/// The payload of "blocktxn".
struct BlockTransactions {
    uint256 m_block_hash;
    std::vector<CTransactionRef> m_txn;

    SERIALIZE_FIELDS(m_block_hash, WITH_WITNESS(m_txn))
};

/// A transaction that a compact block carries in full.
struct PrefilledTx {
    /// How many positions lie between it and the prefilled transaction before it.
    uint16_t m_index_delta{0};
    CTransactionRef m_tx;

    SERIALIZE_FIELDS(AsCompactSize(m_index_delta), WITH_WITNESS(m_tx))
};

enum ReadStatus {
    READ_OK,
    READ_INVALID, ///< The sender is at fault.
    READ_FAILED,  ///< It may be bad luck, such as short ids that collide. Fetch the full block.
};

/// The payload of "cmpctblock".
class CBlockHeaderAndShortTxIDs
{
public:
    static constexpr size_t SHORT_ID_BYTES{6};

    /// Of no use until it has been read from a stream.
    CBlockHeaderAndShortTxIDs() = default;
    /// Prefills the coinbase, which `block` must have. A fresh `nonce` keeps others from crafting ids that collide.
    CBlockHeaderAndShortTxIDs(const CBlock& block, uint64_t nonce);

    uint64_t GetShortID(const Wtxid& wtxid) const;
    size_t TransactionCount() const { return m_short_ids.size() + m_prefilled.size(); }

    void Serialize(auto& stream) const
    {
        SerializeMany(stream, m_header, m_nonce, WithFormatter<ShortIdsFormatter>(m_short_ids), m_prefilled);
    }

    void Unserialize(auto& stream)
    {
        UnserializeMany(stream, m_header, m_nonce, WithFormatter<ShortIdsFormatter>(m_short_ids), m_prefilled);
        if (TransactionCount() > MAX_COMPACT_POSITION) ThrowStreamFailure("indexes overflowed 16 bits");
        DeriveShortIdKey();
    }

    /// Reads a payload from a stranger as `>>` would, but stops where the header's merged-mining proof or the
    /// prefilled transactions take the block past the size or weight limits: READ_INVALID then, and of `m_header` only
    /// the hashed fields are sure to be whole. Throws `std::ios_base::failure` where the whole read would, when the
    /// bytes are malformed or end first, and on a count of transactions beyond what positions can hold before it
    /// reads them.
    [[nodiscard]] ReadStatus ReadWithinLimits(std::span<const std::byte> bytes);

    /// The key of the short ids derives from these two when the object is built or read.
    CBlockHeader m_header;
    uint64_t m_nonce{0};
    /// One for each transaction that is not prefilled, in the block's order.
    std::vector<uint64_t> m_short_ids;
    std::vector<PrefilledTx> m_prefilled;

private:
    using ShortIdsFormatter = EachElementFormatter<CustomUintFormatter<SHORT_ID_BYTES>>;

    void DeriveShortIdKey();

    std::optional<PresaltedSipHasher> m_hasher;
};

/// What the transactions that a block under way lacks may take: how many they are, and the rest of the block as its
/// limits count it.
struct MissingRoom {
    size_t count;
    BlockExtent held;
};

/// Reads the transactions of a "blocktxn" payload from a stranger that follow its block hash, as `>>` would, but stops
/// at a count beyond `room`, and at the first transaction that takes the block past the size or weight limits, with
/// `missing` empty then. A count other than `room`'s is the sender's fault: READ_INVALID. With the count that the block
/// lacks, the transactions could only make a block past its limits, which its header is unlikely to commit to: they
/// fail to fill it, READ_FAILED, and the rest of the payload stays unread. Throws `std::ios_base::failure` where the
/// whole read would, when the bytes are malformed or end before that point.
[[nodiscard]] ReadStatus ReadMissingTransactions(std::span<const std::byte> bytes, MissingRoom room,
                                                 std::vector<CTransactionRef>& missing);

/// A transaction outside the mempool that a block may yet contain, beside its witness hash for a fast scan.
using ExtraTransaction = std::pair<Wtxid, CTransactionRef>;

/// Rebuilds one block from its compact form: call `InitData`, fetch what is missing, and call `FillBlock`.
class PartiallyDownloadedBlock
{
public:
    /// `pool` must not be null, and must outlive the call of `InitData`.
    explicit PartiallyDownloadedBlock(const CTxMemPool* pool) : m_pool{pool} {}

    /// Takes the transactions that `compact` names from the mempool and from `extra`. It works only once.
    [[nodiscard]] ReadStatus InitData(const CBlockHeaderAndShortTxIDs& compact,
                                      std::span<const ExtraTransaction> extra);

    /// Whether there is a block under way, rather than none yet or one that has been filled.
    bool HasHeader() const { return !m_header.IsNull(); }
    /// While there is, `index` must be a position in it.
    bool HaveTransaction(size_t index) const;
    std::vector<uint16_t> MissingPositions() const;
    /// While there is a block under way: what its missing transactions may take beside the prefilled ones, which the
    /// sender vouched for. Those found by their short ids are left out, since a short id may match another transaction.
    MissingRoom Room() const;

    /// Assembles the block, taking the rest of its transactions from `missing` in order. It works only once.
    [[nodiscard]] ReadStatus FillBlock(CBlock& block, std::span<const CTransactionRef> missing, bool segwit_active);
    /// Spends the block under way as a fill that failed would, for missing transactions that cannot fill it:
    /// READ_FAILED, or READ_INVALID where there is none.
    [[nodiscard]] ReadStatus Abandon();

private:
    class SlotFinder;

    bool PlacePrefilled(const CBlockHeaderAndShortTxIDs& compact);
    void LogReconstruction(const CBlock& block, std::span<const CTransactionRef> missing) const;

    /// By position in the block; null where the transaction is missing.
    std::vector<CTransactionRef> txn_available;
    size_t m_num_prefilled{0};
    /// The header, the count of transactions and those prefilled.
    std::optional<BlockExtent> m_prefilled_extent;
    /// Includes those from the extra transactions.
    size_t m_num_from_mempool{0};
    size_t m_num_from_extra{0};
    const CTxMemPool* m_pool;
    bool m_initialized{false};
    CBlockHeader m_header;
};
