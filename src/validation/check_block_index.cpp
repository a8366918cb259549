// Every invariant of the block index that validation relies on, as assertions.

#include "util/check.h"
#include "util/random.h"
#include "validation/chainstate_manager.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

// A randomly sampled call walks the whole block tree from genesis towards the tips under cs_main
// and aborts on the first broken rule. Each step carries a summary of the ancestors, so a rule
// about a whole branch costs one test per entry instead of a walk back to genesis. The entry is
// added to the summary first, then tested against it together with each chainstate's candidates
// and the list of unlinked blocks, and only then do its children inherit the summary.
constexpr node::CBlockIndexWorkComparator IS_WORSE;

uint32_t ValidityLevel(const CBlockIndex& entry)
{
    return entry.nStatus & BLOCK_VALID_MASK;
}

/// What is amiss with some block on the way from genesis to an entry, that entry included.
struct Path {
    // Starts one below genesis, so that the first Extend gives 0.
    int height{-1};
    bool invalid{false};
    bool below_tree{false};
    bool missing_data{false};
    bool never_processed{false};
    bool below_transactions{false};
    bool below_chain{false};
    bool below_scripts{false};

    void Extend(const CBlockIndex& entry)
    {
        // The flags below are only ever set, never cleared, so one bad block marks all its
        // descendants until PastSnapshot drops some of the flags.
        ++height;
        invalid |= (entry.nStatus & BLOCK_FAILED_VALID) != 0;
        missing_data |= !(entry.nStatus & BLOCK_HAVE_DATA);
        never_processed |= entry.nTx == 0;
        // The genesis block is never validated.
        if (!entry.pprev) return;
        below_tree |= ValidityLevel(entry) < BLOCK_VALID_TREE;
        below_transactions |= ValidityLevel(entry) < BLOCK_VALID_TRANSACTIONS;
        below_chain |= ValidityLevel(entry) < BLOCK_VALID_CHAIN;
        below_scripts |= ValidityLevel(entry) < BLOCK_VALID_SCRIPTS;
    }

    /// A snapshot stands in for the contents of all blocks up to its base, though not for their headers.
    Path PastSnapshot() const { return {.height = height, .invalid = invalid, .below_tree = below_tree}; }
};

// Reads the index without changing it. The references and the snapshot base are taken once, so
// cs_main has to stay held from construction to the end of CheckAll.
class BlockIndexChecker
{
public:
    explicit BlockIndexChecker(const ChainstateManager& chainman) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
        : m_chainman{chainman},
          m_blockman{chainman.m_blockman},
          m_snap_base{chainman.CurrentChainstate().SnapshotBase()}
    {}

    void CheckAll() const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        // Nearly all entries lie on this chain, which spares them a place in the map.
        CChain best_headers;
        best_headers.SetTip(*Assert(m_chainman.m_best_header));
        Assert(!(best_headers.Tip()->nStatus & BLOCK_FAILED_VALID));
        std::multimap<const CBlockIndex*, const CBlockIndex*> forks;
        for (const auto& [hash, entry] : m_blockman.m_block_index) {
            // Forks are keyed by parent, so a parent can have several. The assertion also means
            // that no second entry without a parent can exist outside the chain.
            if (!best_headers.Contains(&entry)) forks.emplace(Assert(entry.pprev), &entry);
        }
        // Fails if the chain runs through a block that the index does not hold. With a best header
        // at height 10 and 3 forks, the index must have 3 + 10 + 1 = 14 entries.
        Assert(forks.size() + best_headers.Height() + 1 == m_blockman.m_block_index.size());

        size_t visited{0};
        // An explicit stack instead of recursion, since the depth equals the chain's height.
        std::vector<std::pair<const CBlockIndex*, Path>> pending{{Assert(best_headers.Genesis()), Path{}}};
        for (; !pending.empty(); ++visited) {
            // Copied rather than referenced, because pop_back destroys the element. Each child
            // likewise gets its own copy of the path, so siblings do not affect each other.
            auto [entry, path]{pending.back()};
            pending.pop_back();
            path.Extend(*entry);
            Check(*entry, path);

            // Comes after Check, so the base itself is still judged by its real ancestry and needs
            // exceptions there, while its children start with the cleared flags.
            if (entry == m_snap_base) path = path.PastSnapshot();
            if (const CBlockIndex* next = best_headers.Next(entry)) pending.emplace_back(next, path);
            for (auto [child, end]{forks.equal_range(entry)}; child != end; ++child)
                pending.emplace_back(child->second, path);
        }
        // An entry whose ancestry does not lead back to genesis is never pushed and leaves this
        // count short.
        Assert(visited == m_blockman.m_block_index.size());
    }

private:
    void Check(const CBlockIndex& entry, const Path& path) const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        if (!entry.pprev) CheckGenesis(entry);
        CheckStoredData(entry, path);
        CheckLinks(entry, path);
        CheckValidity(entry, path);
        CheckTransactionCount(entry, path);
        for (const auto& chainstate : m_chainman.m_chainstates)
            CheckCandidacy(*chainstate, entry, path);
        CheckUnlinked(entry, path);
    }

    void CheckGenesis(const CBlockIndex& entry) const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        Assert(entry.GetBlockHash() == m_chainman.GetConsensus().hashGenesisBlock);
        for (const auto& chainstate : m_chainman.m_chainstates)
            Assert(!chainstate->m_chain.Genesis() || chainstate->m_chain.Genesis() == &entry);
    }

    void CheckStoredData(const CBlockIndex& entry, const Path& path) const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const bool has_data{(entry.nStatus & BLOCK_HAVE_DATA) != 0};
        if (!entry.HaveNumChainTxs()) Assert(entry.nSequenceId <= SEQ_ID_INIT_FROM_DISK);
        if (has_data) Assert(entry.nTx > 0);
        // Pruning removes a block's data but leaves nTx, so the two agree only while nothing has
        // been pruned.
        if (!m_blockman.m_have_pruned) {
            Assert(has_data == (entry.nTx > 0));
            Assert(path.missing_data == path.never_processed);
        }
        if (entry.nStatus & BLOCK_HAVE_UNDO) Assert(has_data);
    }

    static void CheckLinks(const CBlockIndex& entry, const Path& path)
    {
        Assert(entry.nHeight == path.height);
        Assert(!entry.pprev || entry.nChainWork >= entry.pprev->nChainWork);
        // Heights 0 and 1 may lack a skip pointer.
        Assert(entry.nHeight < 2 || (entry.pskip && entry.pskip->nHeight < entry.nHeight));
    }

    void CheckValidity(const CBlockIndex& entry, const Path& path) const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const uint32_t level{ValidityLevel(entry)};
        if (m_snap_base && m_snap_base->GetAncestor(entry.nHeight) == &entry) Assert(level >= BLOCK_VALID_TREE);
        Assert((level >= BLOCK_VALID_TRANSACTIONS) == (entry.nTx > 0));
        Assert(!path.below_tree);
        // The path includes this entry, which passes by itself, so this tests the ancestors. A
        // block at BLOCK_VALID_SCRIPTS whose parent is only at BLOCK_VALID_CHAIN passes here and
        // fails on the next line.
        if (level >= BLOCK_VALID_CHAIN) Assert(!path.below_chain);
        if (level >= BLOCK_VALID_SCRIPTS) Assert(!path.below_scripts);

        const bool failed{(entry.nStatus & BLOCK_FAILED_VALID) != 0};
        // Failure is inherited: every descendant of a failed block must carry the flag itself.
        Assert(failed == path.invalid);
        Assert(failed || entry.nChainWork <= m_chainman.m_best_header->nChainWork);
    }

    void CheckTransactionCount(const CBlockIndex& entry, const Path& path) const
    {
        const bool is_snap_base{&entry == m_snap_base};
        // The count is known only if every block on the path has been processed, or if this is the
        // snapshot base. With a base at height 100 and nothing processed below it, block 99 has no
        // count, block 100 has one, and block 101 gets one as soon as its own nTx is set.
        Assert((!path.never_processed || is_snap_base) == entry.HaveNumChainTxs());
        Assert((!path.below_transactions || is_snap_base) == entry.HaveNumChainTxs());
        if (!entry.pprev) {
            Assert(entry.m_chain_tx_count == entry.nTx);
        } else if (entry.pprev->HaveNumChainTxs() && entry.nTx > 0) {
            // A parent count of 500 and 20 transactions here must give 520.
            Assert(entry.m_chain_tx_count == entry.nTx + entry.pprev->m_chain_tx_count);
        } else {
            // Without a parent count or transactions of its own, an entry has nothing to sum, so
            // only the base may have a count.
            Assert(entry.HaveNumChainTxs() == is_snap_base);
        }
    }

    void CheckCandidacy(const Chainstate& chainstate, const CBlockIndex& entry, const Path& path) const
        EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const CBlockIndex* tip{chainstate.m_chain.Tip()};
        if (!tip) return;
        // The comparator is true when its first argument ranks below its second. The tip does not
        // rank below itself, so it goes on to the test further down.
        if (IS_WORSE(&entry, tip) || (path.never_processed && &entry != m_snap_base)) {
            Assert(!IsCandidate(chainstate, entry));
            return;
        }
        // A gap in the data rules out a demand for candidacy, except for the tip and this
        // chainstate's own snapshot base.
        const bool reachable{!path.missing_data || &entry == tip || &entry == chainstate.SnapshotBase()};
        // Works in one direction only. When a condition fails, the entry may or may not be a
        // candidate, as with a block above a pruned ancestor.
        if (!path.invalid && reachable && chainstate.LeadsToTarget(entry) && chainstate.CanSwitchTo(entry)) {
            Assert(IsCandidate(chainstate, entry));
        }
    }

    void CheckUnlinked(const CBlockIndex& entry, const Path& path) const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        // The list is keyed by parent, so the range also holds siblings, and only pairs naming
        // this entry count.
        const auto [begin, end]{m_blockman.m_blocks_unlinked.equal_range(entry.pprev)};
        const auto listings{std::count_if(begin, end, [&](const auto& item) { return item.second == &entry; })};
        Assert(listings <= 1);
        const bool unlinked{listings == 1};

        // Only a block that has its own data but lacks an ancestor's may be listed.
        if (!(entry.nStatus & BLOCK_HAVE_DATA) || !path.missing_data) {
            Assert(!unlinked);
        } else if (path.never_processed) {
            // Some ancestor has never arrived, so the block must wait in the list, unless the
            // branch is invalid.
            Assert(unlinked || path.invalid);
        } else {
            // An ancestor was pruned. If that cost the block its candidacy, it must be waiting for the ancestor.
            Assert(m_blockman.m_have_pruned);
            for (const auto& chainstate : m_chainman.m_chainstates) {
                const CBlockIndex* tip{chainstate->m_chain.Tip()};
                // The conditions of CheckCandidacy without the one on data, which is already known
                // to fail here.
                const bool wanted{tip && !IS_WORSE(&entry, tip) && !path.invalid && chainstate->LeadsToTarget(entry) &&
                                  chainstate->CanSwitchTo(entry)};
                if (wanted && !IsCandidate(*chainstate, entry)) Assert(unlinked);
            }
        }
    }

    static bool IsCandidate(const Chainstate& chainstate, const CBlockIndex& entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        // The cast only matches the set's key type; the entry is not modified.
        return chainstate.setBlockIndexCandidates.contains(const_cast<CBlockIndex*>(&entry));
    }

    const ChainstateManager& m_chainman;
    const node::BlockManager& m_blockman;
    // Null without a snapshot, and then no entry compares equal to it.
    const CBlockIndex* const m_snap_base;
};

} // namespace

bool ChainstateManager::ShouldCheckBlockIndex() const
{
    const int32_t ratio{*Assert(m_options.check_block_index)};
    // Zero turns the check off and must be tested first, as there is no number below zero to draw.
    // A ratio of 1 checks on every call, and 1000 on about one call in 1000.
    return ratio != 0 && FastRandomContext{}.UniformBelow(static_cast<uint32_t>(ratio)) == 0;
}

void ChainstateManager::CheckBlockIndex() const
{
    // Decided before locking, so a skipped call does not wait for cs_main.
    if (!ShouldCheckBlockIndex()) return;
    LOCK(cs_main);

    // A reindex accepts the genesis block before it activates it.
    if (!ActiveChain().Tip()) {
        // Without an active tip, the index may hold at most that one block. This return also keeps
        // CheckAll from asserting on a best header that may not be set yet.
        Assert(m_blockman.m_block_index.size() <= 1);
        return;
    }
    // After a snapshot has proved wrong the node stops, without bringing the candidates up to date.
    for (const auto& chainstate : m_chainstates) {
        if (chainstate->m_assumeutxo == Assumeutxo::FAILED) return;
    }
    BlockIndexChecker{*this}.CheckAll();
}
