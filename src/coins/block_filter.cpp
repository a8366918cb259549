/*
 * Builds a filter over a block's scripts and hashes it into a chain of headers. One constructor
 * gathers the scripts from the block and its undo data, the other takes an encoded filter. Both
 * get their parameters from `BuildParams`, so what one encodes the other can decode, given the
 * same type and block hash.
 */
#include "coins/block_filter.h"

#include "coins/undo.h"
#include "crypto/hash.h"
#include "primitives/block.h"
#include "script/script.h"

#include <stdexcept>
#include <utility>

namespace {

constexpr uint8_t BASIC_FILTER_P{19};
constexpr uint32_t BASIC_FILTER_M{784'931};

/// The key comes from the block's hash, so that a false match in one block says nothing about the next.
GCSFilter::Params BuildParams(BlockFilterType type, const uint256& block_hash)
{
    if (type != BlockFilterType::BASIC) throw std::invalid_argument{"unknown filter_type"};
    return {block_hash.GetUint64(0), block_hash.GetUint64(1), BASIC_FILTER_P, BASIC_FILTER_M};
}

GCSFilter::ElementSet BasicFilterElements(const CBlock& block, const CBlockUndo& undo)
{
    GCSFilter::ElementSet elements;
    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxOut& output : tx->vout) {
            const CScript& script{output.scriptPubKey};
            // The test for an empty script comes first because `front` needs a byte. OP_RETURN
            // outputs can never be spent, so the spent scripts below need no such test.
            if (!script.empty() && script.front() != OP_RETURN) elements.emplace(script.begin(), script.end());
        }
    }
    for (const CTxUndo& tx_undo : undo.tx_undos) {
        for (const Coin& coin : tx_undo.spent_coins) {
            const CScript& script{coin.out.scriptPubKey};
            if (!script.empty()) elements.emplace(script.begin(), script.end());
        }
    }
    return elements;
}

} // namespace

// `m_block_hash` is declared before `m_filter`, so it is set by the time `BuildParams` reads it.
BlockFilter::BlockFilter(BlockFilterType type, const CBlock& block, const CBlockUndo& undo)
    : m_filter_type{type},
      m_block_hash{block.GetHash()},
      m_filter{BuildParams(type, m_block_hash), BasicFilterElements(block, undo)}
{}

BlockFilter::BlockFilter(BlockFilterType type, const uint256& block_hash, std::vector<unsigned char> encoded,
                         bool skip_decode_check)
    : m_filter_type{type},
      m_block_hash{block_hash},
      m_filter{BuildParams(type, block_hash), std::move(encoded), skip_decode_check}
{}

uint256 BlockFilter::GetHash() const
{
    return Hash(GetEncodedFilter());
}

uint256 BlockFilter::ComputeHeader(const uint256& previous_header) const
{
    return Hash(GetHash(), previous_header);
}
