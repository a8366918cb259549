/*
 * Keeps a height-indexed path in step with its tip by following `pprev` links until an entry is
 * already in place.
 */
#include "consensus/chain.h"

#include <algorithm>

void CChain::SetTip(CBlockIndex& tip)
{
    vChain.resize(tip.nHeight + 1);
    for (CBlockIndex* entry{&tip}; entry && !Contains(entry); entry = entry->pprev)
        vChain[entry->nHeight] = entry;
}

const CBlockIndex* CChain::FindFork(const CBlockIndex* entry) const
{
    if (entry->nHeight > Height()) entry = entry->GetAncestor(Height());
    while (entry && !Contains(entry))
        entry = entry->pprev;
    return entry;
}

CBlockIndex* CChain::FindEarliestAtLeast(int64_t time, int height) const
{
    // A binary search, so neither value may fall from one height to the next.
    const auto found{std::ranges::partition_point(
        vChain, [&](const CBlockIndex* entry) { return entry->GetBlockTimeMax() < time || entry->nHeight < height; })};
    return found == vChain.end() ? nullptr : *found;
}
