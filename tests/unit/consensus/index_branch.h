#pragma once

#include "consensus/block_index.h"

#include <deque>

/// A run of linked index entries, each with its height as its hash.
class IndexBranch
{
public:
    explicit IndexBranch(CBlockIndex* parent = nullptr) : m_tip{parent} {}

    /// Appends `count` entries, each `spacing` seconds after the one before; a genesis entry has the time 0.
    CBlockIndex& Extend(int count, uint32_t spacing = 1, uint32_t bits = 0)
    {
        for (; count > 0; --count) {
            CBlockIndex& entry{m_entries.emplace_back()};
            entry.pprev = m_tip;
            entry.nHeight = m_tip ? m_tip->nHeight + 1 : 0;
            entry.nTime = entry.nChainTimeMax = m_tip ? m_tip->nTime + spacing : 0;
            entry.nBits = bits;
            entry.phashBlock = &m_hashes.emplace_back(ArithToUint256(entry.nHeight));
            entry.BuildSkip();
            m_tip = &entry;
        }
        return *m_tip;
    }

private:
    std::deque<CBlockIndex> m_entries;
    std::deque<uint256> m_hashes;
    CBlockIndex* m_tip;
};
