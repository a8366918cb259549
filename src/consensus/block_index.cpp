#include "consensus/block_index.h"

#include "consensus/params.h"
#include "util/format.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {
/// A locator's steps start to double once it has more hashes than this.
constexpr size_t LOCATOR_DENSE_COUNT{10};
constexpr size_t TYPICAL_LOCATOR_SIZE{32};

int InvertLowestOne(int n)
{
    return n & (n - 1);
}

/// The height that the skip pointer of a block at `height` leads to.
int GetSkipHeight(int height)
{
    if (height < 2) return 0;
    return (height & 1) ? InvertLowestOne(InvertLowestOne(height - 1)) + 1 : InvertLowestOne(height);
}

/// A skip is taken unless it overshoots, or the predecessor's own skip gets clearly further without doing so.
bool SkipHelps(int height, int wanted_height)
{
    const int skip_height{GetSkipHeight(height)};
    if (skip_height <= wanted_height) return skip_height == wanted_height;
    const int previous_skip_height{GetSkipHeight(height - 1)};
    return previous_skip_height >= skip_height - 2 || previous_skip_height < wanted_height;
}
} // namespace

CBlockIndex::CBlockIndex(const CPureBlockHeader& header)
    : nVersion{header.nVersion},
      hashMerkleRoot{header.hashMerkleRoot},
      nTime{header.nTime},
      nBits{header.nBits},
      nNonce{header.nNonce}
{}

int64_t CBlockIndex::GetMedianTimePast() const
{
    std::array<uint32_t, MEDIAN_TIME_SPAN> times;
    size_t count{0};
    for (const CBlockIndex* entry{this}; entry && count < times.size(); entry = entry->pprev) {
        times[count++] = entry->nTime;
    }
    std::nth_element(times.begin(), times.begin() + count / 2, times.begin() + count);
    return times[count / 2];
}

bool CBlockIndex::RaiseValidity(BlockStatus level)
{
    assert(level <= BLOCK_VALID_MASK);
    if ((nStatus & BLOCK_FAILED_VALID) || (nStatus & BLOCK_VALID_MASK) >= level) return false;
    nStatus = (nStatus & ~BLOCK_VALID_MASK) | level;
    return true;
}

CPureBlockHeader CBlockIndex::GetPureHeader() const
{
    return {
        .nVersion = nVersion,
        .hashPrevBlock = pprev ? pprev->GetBlockHash() : uint256{},
        .hashMerkleRoot = hashMerkleRoot,
        .nTime = nTime,
        .nBits = nBits,
        .nNonce = nNonce,
    };
}

void CBlockIndex::BuildSkip()
{
    if (pprev) pskip = pprev->GetAncestor(GetSkipHeight(nHeight));
}

const CBlockIndex* CBlockIndex::GetAncestor(int height) const
{
    if (height > nHeight || height < 0) return nullptr;

    const CBlockIndex* pindexWalk{this};
    for (int walk_height{nHeight}; walk_height > height;) {
        if (pindexWalk->pskip && SkipHelps(walk_height, height)) {
            pindexWalk = pindexWalk->pskip;
            walk_height = GetSkipHeight(walk_height);
        } else {
            assert(pindexWalk->pprev);
            pindexWalk = pindexWalk->pprev;
            --walk_height;
        }
    }
    return pindexWalk;
}

CBlockIndex* CBlockIndex::GetAncestor(int height)
{
    return const_cast<CBlockIndex*>(std::as_const(*this).GetAncestor(height));
}

std::string CBlockIndex::ToString() const
{
    return strprintf("CBlockIndex(pprev=%p, nHeight=%d, merkle=%s, hashBlock=%s)", static_cast<const void*>(pprev),
                     nHeight, hashMerkleRoot.ToString(), GetBlockHash().ToString());
}

const CBlockIndex* LastCommonAncestor(const CBlockIndex* a, const CBlockIndex* b)
{
    const int height{std::min(a->nHeight, b->nHeight)};
    a = a->GetAncestor(height);
    b = b->GetAncestor(height);
    while (a != b) {
        // Equal heights skip to equal heights, and while the targets differ the fork lies below them.
        while (a->pskip != b->pskip) {
            a = a->pskip;
            b = b->pskip;
        }
        a = a->pprev;
        b = b->pprev;
    }
    return a;
}

arith_uint256 GetBitsProof(uint32_t bits)
{
    bool negative;
    bool overflow;
    arith_uint256 target;
    target.SetCompact(bits, &negative, &overflow);
    if (negative || overflow || target == 0) return 0;
    // 2^256 / (target + 1), rearranged because 2^256 does not fit.
    return ~target / (target + 1) + 1;
}

int64_t GetBlockProofEquivalentTime(const CBlockIndex& to, const CBlockIndex& from, const CBlockIndex& tip,
                                    const Consensus::Params& params)
{
    const bool forward{to.nChainWork > from.nChainWork};
    const arith_uint256 work{forward ? to.nChainWork - from.nChainWork : from.nChainWork - to.nChainWork};
    const arith_uint256 seconds{work * static_cast<uint64_t>(params.nPowTargetSpacing) / GetBlockProof(tip)};
    const int64_t magnitude{seconds.bits() > 63 ? std::numeric_limits<int64_t>::max()
                                                : static_cast<int64_t>(seconds.GetLow64())};
    return forward ? magnitude : -magnitude;
}

std::vector<uint256> LocatorEntries(const CBlockIndex* entry)
{
    std::vector<uint256> hashes;
    if (!entry) return hashes;

    hashes.reserve(TYPICAL_LOCATOR_SIZE);
    for (int step{1};;) {
        hashes.push_back(entry->GetBlockHash());
        if (entry->nHeight == 0) return hashes;
        entry = entry->GetAncestor(std::max(entry->nHeight - step, 0));
        if (hashes.size() > LOCATOR_DENSE_COUNT) step *= 2;
    }
}

CBlockLocator GetLocator(const CBlockIndex* entry)
{
    return CBlockLocator{LocatorEntries(entry)};
}
