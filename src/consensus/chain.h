#pragma once

#include "consensus/block_index.h"

#include <cstdint>
#include <vector>

/// One path through the block tree from genesis to a tip, indexed by height. It owns no entry, and `cs_main` guards it.
class CChain
{
public:
    CChain() = default;
    CChain(const CChain&) = delete;
    CChain& operator=(const CChain&) = delete;

    /// Null for a height that the chain does not have.
    CBlockIndex* operator[](int height) const { return height >= 0 && height <= Height() ? vChain[height] : nullptr; }
    CBlockIndex* Genesis() const { return (*this)[0]; }
    CBlockIndex* Tip() const { return (*this)[Height()]; }
    /// -1 while the chain is empty.
    int Height() const { return static_cast<int>(vChain.size()) - 1; }

    bool Contains(const CBlockIndex* entry) const { return (*this)[entry->nHeight] == entry; }
    /// The successor of `entry`; null for the tip and for a block off the chain.
    CBlockIndex* Next(const CBlockIndex* entry) const
    {
        return Contains(entry) ? (*this)[entry->nHeight + 1] : nullptr;
    }

    void SetTip(CBlockIndex& tip);

    /// The highest block of this chain that is `entry` or an ancestor of it; null if there is none.
    const CBlockIndex* FindFork(const CBlockIndex* entry) const;

    /// The first block from `height` on by which the chain has seen a time of at least `time`; null if there is none.
    CBlockIndex* FindEarliestAtLeast(int64_t time, int height) const;

private:
    std::vector<CBlockIndex*> vChain;
};
