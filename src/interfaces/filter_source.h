#pragma once

#include "primitives/block_filter_type.h"
#include "util/uint256.h"

#include <functional>
#include <vector>

class BlockFilter;
class CBlockIndex;

namespace interfaces {

/// The block filters of one type, as the peer manager serves them. It calls from its own thread, without `cs_main`.
/// A lookup fails if any block that it covers has not been indexed.
class FilterSource
{
public:
    /// These two cover the chain of `stop` from `start_height` up to and including `stop`, in that order.
    [[nodiscard]] virtual bool LookupFilterRange(int start_height, const CBlockIndex& stop,
                                                 std::vector<BlockFilter>& filters) const = 0;
    [[nodiscard]] virtual bool LookupFilterHashRange(int start_height, const CBlockIndex& stop,
                                                     std::vector<uint256>& hashes) const = 0;
    [[nodiscard]] virtual bool LookupFilterHeader(const CBlockIndex& block, uint256& header) const = 0;

protected:
    ~FilterSource() = default;
};

/// Gives the source for a type, or null if there is none. A source must stay until the network has stopped.
using FilterSourceFinder = std::function<const FilterSource*(BlockFilterType)>;

} // namespace interfaces
