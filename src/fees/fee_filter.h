#pragma once

#include "policy/fee_rate.h"
#include "util/amount.h"
#include "util/sync.h"

#include <set>

class FastRandomContext;

/// Blurs the fee filter that we tell our peers, since the exact floor of the mempool would identify this node.
class FeeFilterQuantizer
{
public:
    /// The grid starts at half of `min_incremental_fee`. `random` must outlive the quantizer.
    FeeFilterQuantizer(const CFeeRate& min_incremental_fee, FastRandomContext& random);

    /// The grid value at or above `fee_per_kvb` or, two times in three, the one below that. A rate above the whole grid
    /// always gives the highest value.
    CAmount Quantize(CAmount fee_per_kvb) LOCKS_EXCLUDED(m_random_mutex);

private:
    const std::set<double> m_fee_set;
    Mutex m_random_mutex;
    FastRandomContext& m_random GUARDED_BY(m_random_mutex);
};
