/*
 * Builds a grid of fee rates once, each a tenth above the one before, and then rounds every rate
 * to a grid value picked partly at random.
 */
#include "fees/fee_filter.h"

#include "util/random.h"

#include <algorithm>

namespace {

constexpr double GRID_SPACING{1.1};
constexpr double GRID_LIMIT{10'000'000};

std::set<double> MakeGrid(const CFeeRate& min_incremental_fee)
{
    std::set<double> grid{0};
    // At least 1, because from 0 the loop would multiply forever. An incremental fee of 1000 gives
    // the grid 0, 500, 550, 605 and so on.
    const CAmount lowest{std::max<CAmount>(1, min_incremental_fee.GetFeePerK() / 2)};
    for (auto value{static_cast<double>(lowest)}; value <= GRID_LIMIT; value *= GRID_SPACING)
        grid.insert(value);
    return grid;
}

} // namespace

FeeFilterQuantizer::FeeFilterQuantizer(const CFeeRate& min_incremental_fee, FastRandomContext& random)
    : m_fee_set{MakeGrid(min_incremental_fee)}, m_random{random}
{}

CAmount FeeFilterQuantizer::Quantize(CAmount fee_per_kvb)
{
    auto value{m_fee_set.lower_bound(static_cast<double>(fee_per_kvb))};
    // The end must step back and the first value cannot. In that grid 520 becomes 550, or 500 two
    // times in three; an exact 550 can drop to 500 as well.
    if (value == m_fee_set.end() ||
        (value != m_fee_set.begin() && WITH_LOCK(m_random_mutex, return m_random.NextUInt32()) % 3 != 0)) {
        --value;
    }
    return static_cast<CAmount>(*value);
}
