#pragma once

#include "primitives/block_filter_type.h"
#include "primitives/gcs_filter.h"
#include "serialize/serialize.h"
#include "util/uint256.h"

#include <cstdint>
#include <vector>

class CBlock;
struct CBlockUndo;

/// A summary of the scripts that a block pays to and spends from, by which a wallet can tell whether to fetch it.
/// The constructors throw `std::invalid_argument` for a type that is not known.
class BlockFilter
{
public:
    BlockFilter() = default;
    BlockFilter(BlockFilterType type, const CBlock& block, const CBlockUndo& undo);
    /// From stored or received bytes, which are checked as `GCSFilter` does.
    BlockFilter(BlockFilterType type, const uint256& block_hash, std::vector<unsigned char> encoded,
                bool skip_decode_check);

    BlockFilterType GetFilterType() const { return m_filter_type; }
    const uint256& GetBlockHash() const { return m_block_hash; }
    const GCSFilter& GetFilter() const { return m_filter; }
    const std::vector<unsigned char>& GetEncodedFilter() const { return m_filter.GetEncoded(); }

    uint256 GetHash() const;
    /// Commits to this filter and to all before it. The header before that of the genesis block is zero.
    uint256 ComputeHeader(const uint256& previous_header) const;

    /// The payload of a "cfilter" message.
    void Serialize(auto& stream) const
    {
        SerializeMany(stream, static_cast<uint8_t>(m_filter_type), m_block_hash, GetEncodedFilter());
    }

private:
    BlockFilterType m_filter_type{BlockFilterType::INVALID};
    uint256 m_block_hash;
    GCSFilter m_filter;
};
