// Moving the tip by one block, in either direction.

#include "kernel/fatal_error.h"
#include "logging/log.h"
#include "mempool/disconnected_transactions.h"
#include "mempool/mempool.h"
#include "util/check.h"
#include "util/text.h"
#include "validation/chainstate.h"
#include "validation/chainstate_manager.h"
#include "validation/coins_views.h"
#include "validation/signals.h"
#include "validation/version_bits.h"

#include <cmath>

using Stage = ConnectTimings::Stage;

namespace {

constexpr int BACKGROUND_BLOCKS_PER_LOG_LINE{2000};

double MillisecondsSince(SteadyClock::time_point start)
{
    return Ticks<MillisecondsDouble>(SteadyClock::now() - start);
}

void UpdateTipLog(const CCoinsViewCache& coins, const CBlockIndex& tip, double progress, const char* prefix,
                  const std::string& warning) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    // Exempt from the rate limit, which initial download would exhaust in minutes; each line costs a proof of work.
    FormatAndLog(LOG_ORIGIN, QZLog::ALL, QZLog::Level::Info, /*rate_limit=*/false,
                 "%s%s: new best=%s height=%d version=0x%08x log2_work=%f tx=%lu date='%s' progress=%f "
                 "cache=%.1fMiB(%utxo)%s\n",
                 prefix, "UpdateTip", tip.GetBlockHash().GetHex(), tip.nHeight, static_cast<uint32_t>(tip.nVersion),
                 std::log2(tip.nChainWork.getdouble()), tip.m_chain_tx_count, FormatIsoDateTime(tip.GetBlockTime()),
                 progress, static_cast<double>(coins.DynamicMemoryUsage()) / (1 << 20), coins.GetCacheSize(),
                 warning.empty() ? "" : strprintf(" warning='%s'", warning));
}

/// Warns of unknown rules that are active, and returns the text for those that are only locked in.
std::string WarnOfUnknownRules(const ChainstateManager& chainman, const CBlockIndex& tip)
{
    std::string locked_in;
    for (const auto& [bit, active] : chainman.GetVersionBitsCache().UnknownBitActivations(&tip, chainman.GetParams())) {
        const bilingual_str warning{strprintf(Translate("Unknown new rules activated (versionbit %i)"), bit)};
        if (active) {
            chainman.GetNotifications().warningSet(kernel::Warning::UnknownRulesActivated, warning);
        } else {
            locked_in += (locked_in.empty() ? "" : ", ") + warning.untranslated;
        }
    }
    return locked_in;
}

/// Merges the coins of a block that is being connected into the coins cache, in memory, before the verdict on the
/// block, and takes them out again unless told that the block is connected. It must end one way or the other while the
/// caller still holds `cs_main`, as nobody else may see the cache meanwhile.
class RevertibleCoinsMerge
{
public:
    RevertibleCoinsMerge(CCoinsViewCache& tip, CCoinsViewCache& view) : m_tip{tip}, m_view{view} {}
    RevertibleCoinsMerge(const RevertibleCoinsMerge&) = delete;
    RevertibleCoinsMerge& operator=(const RevertibleCoinsMerge&) = delete;
    ~RevertibleCoinsMerge() { Revert(); }

    /// Empties the view into the cache, which then stands at `block_hash`.
    void Merge(const uint256& block_hash)
    {
        m_start = SteadyClock::now();
        m_tip.StartJournal();
        m_view.SetBestBlock(block_hash);
        m_view.Flush(/*rebuild=*/false);
        m_end = SteadyClock::now();
    }
    bool Merged() const { return m_tip.HasJournal(); }

    void Commit() { m_tip.Commit(); }
    void Revert()
    {
        if (m_tip.HasJournal()) m_tip.Revert();
    }

    SteadyClock::time_point Start() const { return m_start; }
    SteadyClock::time_point End() const { return m_end; }

private:
    CCoinsViewCache& m_tip;
    CCoinsViewCache& m_view;
    SteadyClock::time_point m_start;
    SteadyClock::time_point m_end;
};

} // namespace

void Chainstate::UpdateTip(const CBlockIndex& tip)
{
    if (this != &m_chainman.CurrentChainstate()) {
        if (tip.nHeight % BACKGROUND_BLOCKS_PER_LOG_LINE == 0) {
            UpdateTipLog(CoinsTip(), tip, m_chainman.GetBackgroundVerificationProgress(tip), "[background validation] ",
                         "");
        }
        return;
    }
    if (m_mempool) m_mempool->AddTransactionsUpdated(1);
    const std::string warning{m_chainman.IsInitialBlockDownload() ? "" : WarnOfUnknownRules(m_chainman, tip)};
    UpdateTipLog(CoinsTip(), tip, m_chainman.GuessVerificationProgress(&tip), "", warning);
}

bool Chainstate::ConnectToCoinsTip(BlockValidationState& state, CBlockIndex& entry,
                                   const std::shared_ptr<const CBlock>& block)
{
    auto stage_start{SteadyClock::now()};
    CoinsViewOverlay& view{*m_coins_views->m_overlayview};
    const auto reset_guard{view.StartFetching(*block)};

    // The block's coins go down into the coins cache while the workers verify its last scripts. Should the block be
    // refused after all, the cache takes them back before anyone else can see them.
    RevertibleCoinsMerge merge{CoinsTip(), view};
    const bool connected{
        ConnectBlock(*block, state, &entry, view, /*just_check=*/false, [&] { merge.Merge(entry.GetBlockHash()); })};
    if (!connected) merge.Revert();
    if (ValidationSignals* signals = m_chainman.m_options.signals) signals->BlockChecked(block, state);
    if (!connected) {
        if (state.IsInvalid()) RecordInvalidBlock(&entry, state);
        LogError("%s: ConnectBlock %s failed, %s\n", "ConnectTip", entry.GetBlockHash().GetHex(), state.ToString());
        return false;
    }
    ConnectTimings& timings{m_chainman.m_timings};
    stage_start = timings.Log(Stage::ConnectTotal, stage_start, "  - Connect total: %.2fms [%.2fs (%.2fms/blk)]\n");

    // Only the genesis block is connected without the scripts' wait.
    if (!merge.Merged()) merge.Merge(entry.GetBlockHash());
    merge.Commit();
    timings.Log(Stage::FlushView, merge.Start(), merge.End(), "  - Flush: %.2fms [%.2fs (%.2fms/blk)]\n");
    return true;
}

void Chainstate::AdvanceTip(CBlockIndex& entry, const std::shared_ptr<const CBlock>& block,
                            DisconnectedBlockTransactions& disconnected)
{
    std::vector<RemovedMempoolTransactionInfo> confirmed;
    if (m_mempool) {
        AssertLockHeld(m_mempool->cs);
        confirmed = m_mempool->removeForBlock(block->vtx);
        disconnected.removeForBlock(block->vtx);
    }

    m_chain.SetTip(entry);
    m_chainman.UpdateIBDStatus();
    ValidationSignals* signals{m_chainman.m_options.signals};
    if (m_mempool && signals && !m_chainman.IsInitialBlockDownload()) {
        signals->MempoolTransactionsRemovedForBlock(block, std::move(confirmed), entry.nHeight);
    }
    UpdateTip(entry);
}

bool Chainstate::ConnectTip(BlockValidationState& state, CBlockIndex* entry, std::shared_ptr<const CBlock> block,
                            std::vector<ConnectedBlock>& connected, DisconnectedBlockTransactions& disconnected)
{
    Assert(entry->pprev == m_chain.Tip());
    const auto start{SteadyClock::now()};

    if (block) {
        LogDebug(QZLog::BENCH, "  - Using cached block\n");
    } else {
        auto stored{std::make_shared<CBlock>()};
        if (!m_blockman.ReadBlock(*stored, *entry)) {
            return ReportFatalError(m_chainman.GetNotifications(), state,
                                    strprintf(Translate("Failed to read block %s at height %d from %s. The file is "
                                                        "damaged or cannot be read: restart with -reindex, which "
                                                        "rebuilds the block index from the block files and downloads "
                                                        "again what they no longer hold."),
                                              entry->GetBlockHash().ToString(), entry->nHeight,
                                              PathToUtf8String(m_blockman.BlockFilePath(node::BlockPosition(*entry)))));
        }
        block = std::move(stored);
    }
    LogDebug(QZLog::BENCH, "  - Load block from disk: %.2fms\n", MillisecondsSince(start));
    if (!ConnectToCoinsTip(state, *entry, block)) return false;

    ConnectTimings& timings{m_chainman.m_timings};
    auto stage_start{SteadyClock::now()};
    if (!FlushStateToDisk(state, FlushStateMode::IF_NEEDED)) return false;
    stage_start =
        timings.Log(Stage::WriteChainstate, stage_start, "  - Writing chainstate: %.2fms [%.2fs (%.2fms/blk)]\n");

    AdvanceTip(*entry, block, disconnected);
    timings.Log(Stage::PostProcess, stage_start, "  - Connect postprocess: %.2fms [%.2fs (%.2fms/blk)]\n");
    timings.Log(Stage::WholeBlock, start, "- Connect block: %.2fms [%.2fs (%.2fms/blk)]\n");

    // Only now does the base of the snapshot have undo data, so the current chain state may follow the forks below it
    // that it had to pass over.
    if (ReachedTarget()) m_chainman.CurrentChainstate().FillCandidatesFromIndex();
    m_chainman.MaybeValidateSnapshot(*this, m_chainman.CurrentChainstate());
    connected.push_back({entry, std::move(block)});
    return true;
}

bool Chainstate::DisconnectTip(BlockValidationState& state, DisconnectedBlockTransactions* disconnected)
{
    const CBlockIndex* old_tip{Assert(m_chain.Tip())};
    CBlockIndex& new_tip{*Assert(old_tip->pprev)};
    auto block{std::make_shared<CBlock>()};
    if (!m_blockman.ReadBlock(*block, *old_tip)) {
        LogError("DisconnectTip(): Failed to read block\n");
        return false;
    }

    const auto start{SteadyClock::now()};
    CCoinsViewCache view{&CoinsTip()};
    Assert(view.GetBestBlock() == old_tip->GetBlockHash());
    if (DisconnectBlock(*block, old_tip, view) != DISCONNECT_OK) {
        LogError("DisconnectTip(): DisconnectBlock %s failed\n", old_tip->GetBlockHash().GetHex());
        return false;
    }
    view.Flush(/*rebuild=*/false);
    LogDebug(QZLog::BENCH, "- Disconnect block: %.2fms\n", MillisecondsSince(start));

    m_blockman.RewindPruneLocks(new_tip.nHeight);
    if (!FlushStateToDisk(state, FlushStateMode::IF_NEEDED)) return false;

    if (disconnected && m_mempool) {
        AssertLockHeld(m_mempool->cs);
        for (const CTransactionRef& evicted : disconnected->AddTransactionsFromBlock(block->vtx))
            m_mempool->RemoveTransactionAndDescendants(*evicted, MemPoolRemovalReason::REORG);
    }

    m_chain.SetTip(new_tip);
    m_chainman.UpdateIBDStatus();
    UpdateTip(new_tip);
    if (ValidationSignals* signals = m_chainman.m_options.signals)
        signals->BlockDisconnected(std::move(block), old_tip);
    return true;
}
