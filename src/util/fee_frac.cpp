#include "util/fee_frac.h"

namespace {

/// A walk along the corners of one diagram.
struct DiagramWalk {
    std::span<const FeeFrac> remaining;
    FeeFrac reached{};
    bool better_somewhere{false};

    bool Done() const { return remaining.empty(); }
    FeeFrac NextCorner() const { return reached + remaining.front(); }

    void Advance()
    {
        reached = NextCorner();
        remaining = remaining.subspan(1);
    }
};

/// Whether `corner` lies above, on or below the segment that `walk` is on.
std::weak_ordering CompareWithSegment(const FeeFrac& corner, const DiagramWalk& walk)
{
    const FeeFrac offset{corner - walk.reached};
    if (walk.Done()) return offset.fee <=> 0;
    return ByRatio{offset} <=> ByRatio{walk.remaining.front()};
}

} // namespace

std::partial_ordering CompareFeeDiagrams(std::span<const FeeFrac> chunks0, std::span<const FeeFrac> chunks1)
{
    DiagramWalk first{chunks0};
    DiagramWalk second{chunks1};
    while (!first.Done() || !second.Done()) {
        const bool first_leads{second.Done() || (!first.Done() && first.NextCorner().size <= second.NextCorner().size)};
        DiagramWalk& nearer{first_leads ? first : second};
        DiagramWalk& other{first_leads ? second : first};

        const FeeFrac corner{nearer.NextCorner()};
        const std::weak_ordering position{CompareWithSegment(corner, other)};
        if (position > 0) nearer.better_somewhere = true;
        if (position < 0) other.better_somewhere = true;
        if (first.better_somewhere && second.better_somewhere) return std::partial_ordering::unordered;

        if (!other.Done() && other.NextCorner().size == corner.size) other.Advance();
        nearer.Advance();
    }
    return first.better_somewhere <=> second.better_somewhere;
}
