// Recovery from a flush that was cut short. The database then holds each coin as it was either at the old tip or at
// the new one. Writing or erasing a coin twice does no harm, so going over the whole way again mends it.

#include "logging/log.h"
#include "storage/coins_db.h"
#include "util/check.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"

namespace {

// The remainder is taken of the height itself, not of the number of blocks done: a way back from
// 25500 to 9000 logs at 20000 and at 10000.
constexpr int BLOCKS_PER_LOG_LINE{10'000};

void ShowProgress(kernel::Notifications& notifications, int percent)
{
    notifications.progress(Translate("Replaying blocks…"), percent, /*resume_possible=*/false);
}

} // namespace

// Applies one block's spends and new coins to the view without validating them. The result of a
// spend is ignored, because a coin that the database already holds as at the new tip may be gone
// before this pass gets to it.
bool Chainstate::RollforwardBlock(const CBlockIndex* entry, CCoinsViewCache& view)
{
    CBlock block;
    if (!m_blockman.ReadBlock(block, *entry)) {
        LogError("ReplayBlock(): ReadBlock failed at %d, hash=%s\n", entry->nHeight, entry->GetBlockHash().GetHex());
        return false;
    }
    // The order within the block matters: an output that a later transaction of the same block
    // spends must be added before that spend, or it would be left behind as unspent.
    for (const CTransactionRef& tx : block.vtx) {
        if (!tx->IsCoinBase()) {
            for (const CTxIn& input : tx->vin)
                view.SpendCoin(input.prevout);
        }
        AddCoins(view, *tx, entry->nHeight, /*check_overwrite=*/true);
    }
    return true;
}

// Undoes the blocks from the old tip down to the fork, which itself stays applied: from 105 to a
// fork at 100 it undoes 105, 104, 103, 102 and 101. The fork must be an ancestor of the old tip,
// or the walk would run past the first block.
bool Chainstate::RollBack(const CBlockIndex& old_tip, const CBlockIndex& fork, CCoinsViewCache& view)
{
    if (&old_tip == &fork) return true;

    LogInfo("Rolling back from %s (%i to %i)", old_tip.GetBlockHash().GetHex(), old_tip.nHeight, fork.nHeight);
    for (const CBlockIndex* entry{&old_tip}; entry != &fork; entry = entry->pprev) {
        const std::string hash{entry->GetBlockHash().GetHex()};
        CBlock block;
        if (!m_blockman.ReadBlock(block, *entry)) {
            LogError("RollbackBlock(): ReadBlock() failed at %d, hash=%s\n", entry->nHeight, hash);
            return false;
        }
        if (entry->nHeight % BLOCKS_PER_LOG_LINE == 0) LogInfo("Rolling back %s (%i)", hash, entry->nHeight);
        // Only an outright failure stops the replay. A lesser mismatch is to be expected where the
        // interrupted flush had already written a coin as it is at the new tip.
        if (DisconnectBlock(block, entry, view) == DISCONNECT_FAILED) {
            LogError("RollbackBlock(): DisconnectBlock failed at %d, hash=%s\n", entry->nHeight, hash);
            return false;
        }
    }
    LogInfo("Rolled back to %s", fork.GetBlockHash().GetHex());
    return true;
}

bool Chainstate::RollForward(int fork_height, const CBlockIndex& new_tip, CCoinsViewCache& view)
{
    // The new tip can be the fork itself, when the flush only moved back. Returning here also
    // keeps the divisor of the percentage above zero.
    if (fork_height >= new_tip.nHeight) return true;

    LogInfo("Rolling forward to %s (%i to %i)", new_tip.GetBlockHash().GetHex(), fork_height, new_tip.nHeight);
    for (int height{fork_height + 1}; height <= new_tip.nHeight; ++height) {
        const CBlockIndex* entry{Assert(new_tip.GetAncestor(height))};
        if (height % BLOCKS_PER_LOG_LINE == 0) {
            LogInfo("Rolling forward %s (%i)", entry->GetBlockHash().GetHex(), height);
        }
        // With the fork at 100 and the new tip at 104, block 102 gives 2 * 100.0 / 4 = 50, and the
        // last block gives 100.
        ShowProgress(m_chainman.GetNotifications(),
                     static_cast<int>((height - fork_height) * 100.0 / (new_tip.nHeight - fork_height)));
        if (!RollforwardBlock(entry, view)) return false;
    }
    LogInfo("Rolled forward to %s", new_tip.GetBlockHash().GetHex());
    return true;
}

bool Chainstate::ReplayBlocks()
{
    LOCK(cs_main);
    // The list is empty unless a flush was cut short; otherwise it must hold the new tip first and
    // the old one second.
    const std::vector<uint256> heads{CoinsDB().GetHeadBlocks()};
    if (heads.empty()) return true;
    if (heads.size() != 2) {
        LogError("ReplayBlocks(): unknown inconsistent state\n");
        return false;
    }
    const uint256& new_hash{heads[0]};
    const uint256& old_hash{heads[1]};

    ShowProgress(m_chainman.GetNotifications(), 0);
    LogInfo("Replaying blocks");
    const CBlockIndex* new_tip{m_blockman.LookupBlockIndex(new_hash)};
    if (!new_tip) {
        LogError("ReplayBlocks(): reorganization to unknown block requested\n");
        return false;
    }

    // The changes gather in this view and reach the database only with the flush at the end, so a
    // failure on the way writes none of them.
    CCoinsViewCache view{&CoinsDB()};
    // Without an old tip this stays 0, so rolling forward starts at height 1 and does not apply
    // the genesis block.
    int fork_height{0};
    // The very first flush has no old tip.
    if (!old_hash.IsNull()) {
        const CBlockIndex* old_tip{m_blockman.LookupBlockIndex(old_hash)};
        if (!old_tip) {
            LogError("ReplayBlocks(): reorganization from unknown block requested\n");
            return false;
        }
        const CBlockIndex* fork{Assert(LastCommonAncestor(old_tip, new_tip))};
        if (!RollBack(*old_tip, *fork, view)) return false;
        fork_height = fork->nHeight;
    }
    if (!RollForward(fork_height, *new_tip, view)) return false;

    // Set before the flush, so that the coins are written along with the block they belong to.
    view.SetBestBlock(new_hash);
    view.Flush(/*rebuild=*/false);
    m_chainman.GetNotifications().progress({}, 100, /*resume_possible=*/false);
    return true;
}
