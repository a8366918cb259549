#pragma once

// Reading a block, or a part of one, that a stranger sent, whose payload may be far larger than any block that the
// rules allow.

#include "consensus/validation_state.h"
#include "primitives/block.h"
#include "primitives/transaction.h"
#include "serialize/streams.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

/// A block as far as it is known, counted as its size and weight limits count it.
class BlockExtent
{
public:
    /// Of `header`, with its merged-mining proof, and of the count of `transactions`, before any transaction.
    BlockExtent(const CBlockHeader& header, uint64_t transactions);

    /// `size` is that of `tx` with its witnesses.
    void Add(const CTransaction& tx, uint64_t size);
    void Add(const CTransaction& tx) { Add(tx, tx.ComputeTotalSize()); }
    /// The most bytes that the rest of the block's transactions may take: a block of more bytes than the limit of its
    /// weight cannot be light enough.
    uint64_t Room() const;
    /// Whether the block counted so far is within the limits; if not, `state` is invalid for the limit that it breaks,
    /// as `CheckBlock` or `ContextualCheckBlock` would find it.
    [[nodiscard]] bool Check(BlockValidationState& state) const;
    /// Makes `state` invalid for a block to which a transaction not read whole would have added more than `Room`.
    bool RefuseBeyondRoom(BlockValidationState& state) const;

private:
    /// Of the bytes, those outside the witnesses, and of them those of the merged-mining proof.
    uint64_t m_stripped;
    uint64_t m_proof;
    uint64_t m_total;
};

/// The front of a payload that a stranger sent, as a stream that reads no further than `limit` bytes into it, nor
/// further into a header or a transaction than a block within the limits reaches. It notes a read that failed only
/// because it would have gone past that point.
class LimitedReader
{
public:
    explicit LimitedReader(std::span<const std::byte> bytes, size_t limit = std::numeric_limits<size_t>::max());

    void read(std::span<std::byte> bytes)
    {
        Note(bytes.size());
        m_reader.read(bytes);
    }

    void ignore(size_t count)
    {
        Note(count);
        m_reader.ignore(count);
    }

    size_t size() const { return m_reader.size(); }
    bool empty() const { return m_reader.empty(); }

    LimitedReader& operator>>(auto&& value)
    {
        ::Unserialize(*this, value);
        return *this;
    }

    uint64_t Consumed() const { return m_end - m_reader.size(); }
    /// Whether a read failed only because the block reaches past the limit.
    bool PassedLimit() const { return m_passed; }

    /// Reads a header with its merged-mining proof. False, with `state` invalid, when the proof reaches past the most
    /// bytes that a block may take; of the header only the hashed fields are then sure to be whole.
    [[nodiscard]] bool ReadHeader(CBlockHeader& header, BlockValidationState& state);
    /// Reads a transaction, with its witnesses, of the block that `extent` counts, and counts it. False, with `state`
    /// invalid, when the block breaks the limits with it, or would have had the rest of it been read.
    [[nodiscard]] bool ReadTransaction(CTransactionRef& tx, BlockExtent& extent, BlockValidationState& state);

private:
    void Note(size_t count) { m_passed = m_passed || (count > m_reader.size() && m_end < m_bytes.size()); }
    /// Moves the point where reading stops.
    void EndAt(size_t end);

    const std::span<const std::byte> m_bytes;
    size_t m_end;
    /// Of the bytes before `m_end`, those not yet read.
    SpanReader m_reader;
    bool m_passed{false};
};

/// Reads a block with its witnesses from the front of `bytes` into `block`, as `SpanReader{bytes} >>
/// WITH_WITNESS(block)` would, but stops as soon as what it has read shows that the block breaks the size or weight
/// limits: it then returns false with `state` invalid for that limit, as `CheckBlock` or `ContextualCheckBlock` would
/// find it, and `block` holds no transactions, and of its header only the hashed fields are sure to be whole. So it
/// never reads more than `MAX_BLOCK_SERIALIZED_SIZE` bytes, nor holds more than the transactions of a block within the
/// limits. Throws `std::ios_base::failure` where the whole read would, when the bytes are malformed or end first.
[[nodiscard]] bool ReadBlockWithinLimits(std::span<const std::byte> bytes, CBlock& block, BlockValidationState& state);
