#include "validation/block_reading.h"

#include "consensus/limits.h"
#include "serialize/params.h"
#include "serialize/streams.h"
#include "validation/block_checks.h"

#include <algorithm>
#include <cstdint>
#include <ios>

using enum BlockValidationResult;

namespace {

/// The front of a payload, as far as a block within the weight limit can reach: its witness bytes weigh at least one
/// each and the rest four, so it is shorter than the limit. Notes a read that would have gone past that point.
class LimitedReader
{
public:
    explicit LimitedReader(std::span<const std::byte> bytes)
        : m_reader{bytes.first(std::min<size_t>(bytes.size(), MAX_BLOCK_SERIALIZED_SIZE))},
          m_limit{m_reader.size()},
          m_cut{bytes.size() > m_limit}
    {}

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

    uint64_t Consumed() const { return m_limit - m_reader.size(); }
    /// Whether a read failed only because the block reaches past the limit.
    bool PassedLimit() const { return m_passed; }

private:
    void Note(size_t count) { m_passed = m_passed || (m_cut && count > m_reader.size()); }

    SpanReader m_reader;
    const size_t m_limit;
    const bool m_cut;
    bool m_passed{false};
};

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

bool ReadWithinLimits(std::span<const std::byte> bytes, CBlock& block, BlockValidationState& state)
{
    LimitedReader reader{bytes};
    uint64_t hashed{0};
    // Of the bytes read, those outside the witnesses, and of them those of the merged-mining proof.
    uint64_t stripped{0};
    uint64_t proof{0};
    try {
        reader >> AsBase<CPureBlockHeader>(block);
        hashed = reader.Consumed();
        if (block.IsAuxpow()) {
            block.auxpow = std::make_shared<CAuxPow>();
            reader >> *block.auxpow;
            proof = reader.Consumed() - hashed;
        }
        const uint64_t count{ReadCompactSize(reader)};
        if (count * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT) {
            return state.Invalid(BLOCK_CONSENSUS, "bad-blk-length", "size limits failed");
        }
        stripped = reader.Consumed();
        ParamsStream transactions{WITH_WITNESS, reader};
        for (uint64_t i{0}; i < count; ++i) {
            transactions >> block.vtx.emplace_back();
            stripped += block.vtx.back()->ComputeStrippedSize();
            if (!CheckLimits(stripped, reader.Consumed(), proof, state)) return false;
        }
    } catch (const std::ios_base::failure&) {
        if (!reader.PassedLimit()) throw;
        const uint64_t beyond{uint64_t{MAX_BLOCK_SERIALIZED_SIZE} + 1};
        // Cut off before the transactions, the block lies outside the witnesses up to the limit, and a proof begun and
        // not ended takes all of that but the hashed fields.
        if (stripped == 0) {
            stripped = beyond;
            if (block.IsAuxpow() && proof == 0) proof = beyond - hashed;
        }
        // No block that reaches past the limit is light enough.
        return CheckLimits(stripped, beyond, proof, state);
    }
    return true;
}

} // namespace

bool ReadBlockWithinLimits(std::span<const std::byte> bytes, CBlock& block, BlockValidationState& state)
{
    block.SetNull();
    if (ReadWithinLimits(bytes, block, state)) return true;
    // They say no more than that the block is too large.
    block.vtx = {};
    return false;
}
