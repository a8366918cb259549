/*
 * Tests the newest blocks by reading, checking and undoing them from the tip downwards, and at the
 * highest level by connecting them again. Both walks share one position and one private coins
 * cache: the walk up starts where the walk down stopped, and is sound only if every block passed
 * on the way was also disconnected. Failures end the run at once, except for unclean
 * disconnections, which are gathered and reported after the descent. The CVerifyDB object frames
 * the run by sending the first and the last progress value.
 */
#include "validation/verify_db.h"

#include "coins/undo.h"
#include "logging/log.h"
#include "util/check.h"
#include "validation/block_checks.h"
#include "validation/chainstate_manager.h"

#include <algorithm>

namespace {

// The values are the numeric check levels, and the code compares them by order, so an enumerator
// cannot be moved or inserted without changing what a level does.
enum CheckLevel : int { READ_BLOCKS, CHECK_BLOCKS, READ_UNDO, DISCONNECT, RECONNECT };

void ShowProgress(kernel::Notifications& notifications, int percent)
{
    notifications.progress(Translate("Verifying blocks…"), percent, /*resume_possible=*/false);
}

/// One run: down from the tip and, at the highest level, up again, all in a cache of its own.
class Verification
{
public:
    using enum VerifyDBResult;

    Verification(kernel::Notifications& notifications, Chainstate& chainstate, const Consensus::Params& params,
                 CCoinsView& coins_view, int level, int depth)
        : m_notifications{notifications},
          m_chainstate{chainstate},
          m_blockman{chainstate.m_blockman},
          m_params{params},
          m_level{level},
          m_depth{depth},
          m_coins{&coins_view},
          m_position{chainstate.m_chain.Tip()}
    {}

    VerifyDBResult Run() EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        LogInfo("Verifying last %i blocks at level %i", m_depth, m_level);
        LogInfo("Verification progress: 0%%");
        if (const VerifyDBResult result{WalkDown()}; result != SUCCESS) return result;
        // Judged only after the whole descent, so that the message can tell how deep the damage
        // goes. The tip has depth 0, hence the added one: a lowest unclean block at depth 2 means
        // the last 3 blocks.
        if (m_lowest_unclean) {
            LogError("Verification error: coin database inconsistencies found (last %i blocks, %i good transactions "
                     "before that)",
                     DepthOf(*m_lowest_unclean) + 1, m_good_transactions);
            return CORRUPTED;
        }
        if (m_out_of_cache) {
            LogWarning("Skipped verification of level >=3 (insufficient database cache size). Consider increasing "
                       "-dbcache.");
        }

        // The position now rests on the first block that was not checked, so its depth is the
        // number of checked ones. This must be read before WalkUp, which brings the position back
        // to the tip and the depth to 0.
        const int block_count{DepthOf(*m_position)};
        // Once the cache ran out, the coins stayed at a higher block than the position, and the
        // next block would not fit on them.
        if (m_level >= RECONNECT && !m_out_of_cache) {
            if (const VerifyDBResult result{WalkUp()}; result != SUCCESS) return result;
        }
        LogInfo("Verification: checked last %i blocks at level %i", block_count, m_level);
        if (m_out_of_cache) return SKIPPED_LEVEL3;
        if (m_level >= DISCONNECT) {
            LogInfo("Verification: no coin database inconsistencies (%i transactions)", m_good_transactions);
        }
        return m_out_of_data ? SKIPPED_NO_DATA : SUCCESS;
    }

private:
    VerifyDBResult WalkDown() EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const bool may_lack_data{m_blockman.IsPruneMode() || m_chainstate.m_from_snapshot_blockhash};
        // Stops at the genesis block without checking it, as it has no parent.
        for (; m_position->pprev; m_position = m_position->pprev) {
            // At the reconnect level the descent fills only the first half of the scale, and
            // WalkUp the second.
            ReportProgress(ScaledDepth(m_level >= RECONNECT ? 50 : 100));
            // With the tip at 100 and a depth of 6, blocks 100 to 95 are checked and the walk
            // stops at 94. Testing this before the data keeps a run that is complete from being
            // reported as short of data.
            if (DepthOf(*m_position) >= m_depth) break;
            // On a node that neither prunes nor started from a snapshot, a missing block is not
            // excused here and fails in Read as corruption.
            if (may_lack_data && !HasData()) {
                LogInfo("Block verification stopping at height %d (no data). This could be due to pruning or use of an "
                        "assumeutxo snapshot.",
                        m_position->nHeight);
                m_out_of_data = true;
                break;
            }

            CBlock block;
            // The order matters: Read fills the block that the later steps use, and the undo data
            // is checked before Disconnect relies on it. Each step returns true when the level
            // does not ask for it.
            if (!Read(block) || !Check(block) || !CheckUndo() || !Disconnect(block)) return CORRUPTED;
            if (Interrupted()) return INTERRUPTED;
        }
        return SUCCESS;
    }

    VerifyDBResult WalkUp() EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        while (m_position != m_chainstate.m_chain.Tip()) {
            ReportProgress(100 - ScaledDepth(50));
            // The coins already include the block at the position, so the step to its successor
            // comes first. After a stop at 94, the first block connected is 95.
            m_position = m_chainstate.m_chain.Next(m_position);
            CBlock block;
            if (!Read(block)) return CORRUPTED;
            if (BlockValidationState state; !m_chainstate.ConnectBlock(block, state, m_position, m_coins)) {
                LogError("Verification error: found unconnectable block at %d, hash=%s (%s)", m_position->nHeight,
                         Hash(), state.ToString());
                return CORRUPTED;
            }
            if (Interrupted()) return INTERRUPTED;
        }
        return SUCCESS;
    }

    /// A block under a snapshot may have been downloaded and not yet connected; it then cannot be disconnected.
    bool HasData() const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        const uint32_t needed{m_level >= DISCONNECT ? BLOCK_HAVE_MASK : BLOCK_HAVE_DATA};
        // Every needed bit must be set; a test for nonzero would accept a block that has its data
        // but lacks its undo data.
        return (m_position->nStatus & needed) == needed;
    }

    bool Read(CBlock& block) const
    {
        if (m_blockman.ReadBlock(block, *m_position)) return true;
        LogError("Verification error: ReadBlock failed at %d, hash=%s", m_position->nHeight, Hash());
        return false;
    }

    bool Check(const CBlock& block) const
    {
        BlockValidationState state;
        if (m_level < CHECK_BLOCKS || CheckBlock(block, state, m_params)) return true;
        LogError("Verification error: found bad block at %d, hash=%s (%s)", m_position->nHeight, Hash(),
                 state.ToString());
        return false;
    }

    bool CheckUndo() const EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        // Without a recorded undo position there is nothing to read, and the block passes.
        if (m_level < READ_UNDO || node::UndoPosition(*m_position).IsNull()) return true;
        if (CBlockUndo undo; m_blockman.ReadBlockUndo(undo, *m_position)) return true;
        LogError("Verification error: found bad undo data at %d, hash=%s", m_position->nHeight, Hash());
        return false;
    }

    bool Disconnect(const CBlock& block) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
    {
        if (m_level < DISCONNECT) return true;
        const size_t usage{m_coins.DynamicMemoryUsage() + m_chainstate.CoinsTip().DynamicMemoryUsage()};
        // This stays set for the rest of the run. If a later block were disconnected after one had
        // been skipped, the coins would not be at that block and the assertion below would fail.
        // The lower levels go on for the remaining blocks.
        m_out_of_cache |= usage > m_chainstate.m_coinstip_cache_size_bytes;
        if (m_out_of_cache) return true;

        Assert(m_coins.GetBestBlock() == m_position->GetBlockHash());
        switch (m_chainstate.DisconnectBlock(block, m_position, m_coins)) {
        case DISCONNECT_OK: m_good_transactions += block.vtx.size(); return true;
        case DISCONNECT_UNCLEAN:
            // The count restarts, so that in the end it covers only the blocks below the lowest
            // unclean one. The walk descends, so the last assignment is the lowest.
            m_good_transactions = 0;
            m_lowest_unclean = m_position;
            return true;
        case DISCONNECT_FAILED: break;
        }
        LogError("Verification error: irrecoverable inconsistency in block data at %d, hash=%s", m_position->nHeight,
                 Hash());
        return false;
    }

    void ReportProgress(int percent)
    {
        // 0 and 100 are left to the constructor and destructor of CVerifyDB.
        percent = std::clamp(percent, 1, 99);
        // Logs once per ten percent at most: 9 is silent, 10 is logged, 12 is silent, and a jump
        // from 12 to 35 gives one line.
        if (percent / 10 > m_logged_tenths) {
            LogInfo("Verification progress: %d%%", percent);
            m_logged_tenths = percent / 10;
        }
        ShowProgress(m_notifications, percent);
    }

    int DepthOf(const CBlockIndex& entry) const { return m_chainstate.m_chain.Height() - entry.nHeight; }
    int ScaledDepth(int full) const
    {
        // Depth 3 of 6 on a scale of 50 gives 25; integer division would give 0 until the end.
        // VerifyDB ensures that the divisor is at least 1.
        return static_cast<int>(static_cast<double>(DepthOf(*m_position)) / m_depth * full);
    }
    std::string Hash() const { return m_position->GetBlockHash().GetHex(); }
    bool Interrupted() const { return m_chainstate.m_chainman.m_interrupt.IsSet(); }

    kernel::Notifications& m_notifications;
    Chainstate& m_chainstate;
    const node::BlockManager& m_blockman;
    const Consensus::Params& m_params;
    const int m_level;
    const int m_depth;

    // Takes up all disconnected and reconnected coins. Nothing here flushes it, which is what
    // leaves the caller's view unchanged.
    CCoinsViewCache m_coins;
    CBlockIndex* m_position;
    const CBlockIndex* m_lowest_unclean{nullptr};
    size_t m_good_transactions{0};
    int m_logged_tenths{0};
    bool m_out_of_cache{false};
    bool m_out_of_data{false};
};

} // namespace

CVerifyDB::CVerifyDB(kernel::Notifications& notifications) : m_notifications{notifications}
{
    ShowProgress(m_notifications, 0);
}

CVerifyDB::~CVerifyDB()
{
    // Runs on every way out, so the display is also closed after an error or an interruption.
    m_notifications.progress({}, 100, /*resume_possible=*/false);
}

VerifyDBResult CVerifyDB::VerifyDB(Chainstate& chainstate, const Consensus::Params& params, CCoinsView& coins_view,
                                   int check_level, int check_depth)
{
    const int height{chainstate.m_chain.Height()};
    // An empty chain or one with only the genesis block has nothing that the walk would check.
    if (height <= 0) return VerifyDBResult::SUCCESS;

    const int level{std::clamp<int>(check_level, READ_BLOCKS, RECONNECT)};
    // For a height of 100, a depth of 500 becomes 100, and so does 0 or a negative one.
    const int depth{check_depth > 0 ? std::min(check_depth, height) : height};
    return Verification{m_notifications, chainstate, params, coins_view, level, depth}.Run();
}
