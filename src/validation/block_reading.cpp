#include "validation/block_reading.h"

#include "consensus/limits.h"
#include "serialize/integers.h"
#include "serialize/params.h"
#include "serialize/streams.h"
#include "validation/block_checks.h"

#include <algorithm>
#include <cstdint>
#include <ios>

using enum BlockValidationResult;

namespace {

/// A lower bound for a block that reaches past the most bytes that any block may take.
constexpr uint64_t BEYOND{uint64_t{MAX_BLOCK_SERIALIZED_SIZE} + 1};

/// What the limits say of a block of whose bytes `stripped` lie outside the witnesses, of them `proof` in the
/// merged-mining proof, and `total` in all.
bool CheckLimits(uint64_t stripped, uint64_t total, uint64_t proof, BlockValidationState& state)
{
    const uint64_t proof_weight{proof * WITNESS_SCALE_FACTOR};
    if (const uint64_t weight{stripped * WITNESS_SCALE_FACTOR}; weight > MAX_BLOCK_WEIGHT) {
        return state.Invalid(BlameForExcess(weight, proof_weight), "bad-blk-length", "size limits failed");
    }
    if (const uint64_t weight{stripped * (WITNESS_SCALE_FACTOR - 1) + total}; weight > MAX_BLOCK_WEIGHT) {
        return state.Invalid(BlameForExcess(weight, proof_weight), "bad-blk-weight",
                             "ContextualCheckBlock : weight limit failed");
    }
    return true;
}

uint64_t ProofSize(const CBlockHeader& header)
{
    return header.auxpow ? GetSerializeSize(*header.auxpow) : 0;
}

bool ReadWithinLimits(std::span<const std::byte> bytes, CBlock& block, BlockValidationState& state)
{
    LimitedReader reader{bytes, MAX_BLOCK_SERIALIZED_SIZE};
    if (!reader.ReadHeader(block, state)) return false;
    uint64_t count;
    try {
        count = ReadCompactSize(reader);
    } catch (const std::ios_base::failure&) {
        if (!reader.PassedLimit()) throw;
        // Cut off before the transactions, the block lies outside the witnesses up to the limit.
        return CheckLimits(BEYOND, BEYOND, ProofSize(block), state);
    }
    if (count * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT) {
        return state.Invalid(BLOCK_CONSENSUS, "bad-blk-length", "size limits failed");
    }
    BlockExtent extent{block, count};
    for (uint64_t i{0}; i < count; ++i) {
        if (!reader.ReadTransaction(block.vtx.emplace_back(), extent, state)) return false;
    }
    return true;
}

} // namespace

BlockExtent::BlockExtent(const CBlockHeader& header, uint64_t transactions)
    : m_stripped{GetSerializeSize(header) + CompactSizeLength(transactions)},
      m_proof{ProofSize(header)},
      m_total{m_stripped}
{}

void BlockExtent::Add(const CTransaction& tx, uint64_t size)
{
    m_stripped += tx.ComputeStrippedSize();
    m_total += size;
}

uint64_t BlockExtent::Room() const
{
    return MAX_BLOCK_SERIALIZED_SIZE - std::min<uint64_t>(m_total, MAX_BLOCK_SERIALIZED_SIZE);
}

bool BlockExtent::Check(BlockValidationState& state) const
{
    return CheckLimits(m_stripped, m_total, m_proof, state);
}

bool BlockExtent::RefuseBeyondRoom(BlockValidationState& state) const
{
    // No block that reaches past the most bytes that a block may take is light enough.
    return CheckLimits(m_stripped, BEYOND, m_proof, state);
}

LimitedReader::LimitedReader(std::span<const std::byte> bytes, size_t limit)
    : m_bytes{bytes}, m_end{std::min(bytes.size(), limit)}, m_reader{bytes.first(m_end)}
{}

void LimitedReader::EndAt(size_t end)
{
    const size_t position{Consumed()};
    m_end = end;
    m_reader = SpanReader{m_bytes.subspan(position, end - position)};
}

bool LimitedReader::ReadHeader(CBlockHeader& header, BlockValidationState& state)
{
    const size_t start{Consumed()};
    const size_t end{m_end};
    EndAt(std::min<uint64_t>(end, start + MAX_BLOCK_SERIALIZED_SIZE));
    *this >> AsBase<CPureBlockHeader>(header);
    const uint64_t hashed{Consumed() - start};
    header.auxpow.reset();
    if (header.IsAuxpow()) {
        header.auxpow = std::make_shared<CAuxPow>();
        try {
            *this >> *header.auxpow;
        } catch (const std::ios_base::failure&) {
            if (!PassedLimit()) throw;
            // A proof begun and not ended takes all of the most that a block may take but the hashed fields.
            return CheckLimits(BEYOND, BEYOND, BEYOND - hashed, state);
        }
    }
    EndAt(end);
    return true;
}

bool LimitedReader::ReadTransaction(CTransactionRef& tx, BlockExtent& extent, BlockValidationState& state)
{
    const size_t start{Consumed()};
    const size_t end{m_end};
    EndAt(std::min<uint64_t>(end, start + extent.Room()));
    try {
        ParamsStream{WITH_WITNESS, *this} >> tx;
    } catch (const std::ios_base::failure&) {
        if (!PassedLimit()) throw;
        return extent.RefuseBeyondRoom(state);
    }
    EndAt(end);
    extent.Add(*tx, Consumed() - start);
    return extent.Check(state);
}

bool ReadBlockWithinLimits(std::span<const std::byte> bytes, CBlock& block, BlockValidationState& state)
{
    block.SetNull();
    if (ReadWithinLimits(bytes, block, state)) return true;
    // They say no more than that the block is too large.
    block.vtx = {};
    return false;
}
