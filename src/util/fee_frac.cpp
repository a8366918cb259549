/*
 * Compares two fee diagrams, given as chunks whose running sums of size and fee are the corners.
 * Two walks advance together by size, and each corner is tested against the other diagram's
 * current segment. Corners suffice because both diagrams are straight in between.
 */
#include "util/fee_frac.h"

namespace {

/// A sum of chunks, which may not fit the fields of one.
struct Corner {
    __int128 fee{0};
    int64_t size{0};
};

/// A walk along the corners of one diagram.
struct DiagramWalk {
    std::span<const FeeFrac> remaining;
    Corner reached{};
    bool better_somewhere{false};

    bool Done() const { return remaining.empty(); }
    Corner NextCorner() const { return {reached.fee + remaining.front().fee, reached.size + remaining.front().size}; }

    void Advance()
    {
        reached = NextCorner();
        remaining = remaining.subspan(1);
    }
};

/// Whether `corner` lies above, on or below the segment that `walk` is on.
std::weak_ordering CompareWithSegment(const Corner& corner, const DiagramWalk& walk)
{
    const Corner offset{corner.fee - walk.reached.fee, corner.size - walk.reached.size};
    // Past its last chunk a diagram continues flat at its final fee.
    if (walk.Done()) return offset.fee <=> 0;
    const FeeFrac& segment{walk.remaining.front()};
    // Compares slopes without division, for positive sizes. An offset of fee 3 and size 2 against
    // a segment of fee 5 and size 4 gives 12 > 10, so above.
    return offset.fee * segment.size <=> __int128{segment.fee} * offset.size;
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

        const Corner corner{nearer.NextCorner()};
        const std::weak_ordering position{CompareWithSegment(corner, other)};
        if (position > 0) nearer.better_somewhere = true;
        if (position < 0) other.better_somewhere = true;
        if (first.better_somewhere && second.better_somewhere) return std::partial_ordering::unordered;

        // A corner at the same size is settled by this comparison too, so both walks pass it.
        if (!other.Done() && other.NextCorner().size == corner.size) other.Advance();
        nearer.Advance();
    }
    // At most one flag is set here; neither means the diagrams coincide.
    return first.better_somewhere <=> second.better_somewhere;
}
