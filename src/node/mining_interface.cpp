/*
 * Gives miners block templates, tip waits, block checks and submission on top of a NodeContext.
 * MinerImpl builds a template with createNewBlock and wraps it in a BlockTemplateImpl, whose
 * waitNext yields the following one. Waits sleep on the tip condition of KernelNotifications and
 * end early through a flag that the interrupt methods pass to InterruptWait. Both classes keep
 * only a reference to the context, which must outlive them.
 */
#include "interfaces/mining.h"
#include "mempool/mempool.h"
#include "mining/block_assembler.h"
#include "mining/block_submission.h"
#include "node/context.h"
#include "node/kernel_notifications.h"
#include "node/template_waiting.h"
#include "primitives/merkle.h"
#include "util/check.h"
#include "util/signal_interrupt.h"
#include "validation/chainstate_manager.h"

#include <utility>

namespace node {
namespace {

using interfaces::BlockRef;
using interfaces::BlockTemplate;

class BlockTemplateImpl final : public BlockTemplate
{
public:
    BlockTemplateImpl(MiningOptions assemble_options, std::unique_ptr<CBlockTemplate> block_template, NodeContext& node)
        : m_assemble_options{std::move(assemble_options)}, m_block_template{std::move(block_template)}, m_node{node}
    {
        // Refusing null here lets the other methods dereference the template unchecked.
        Assert(m_block_template);
    }

    CBlockHeader getBlockHeader() override { return m_block_template->block; }
    CBlock getBlock() override { return m_block_template->block; }
    std::vector<CAmount> getTxFees() override { return m_block_template->tx_fees; }
    std::vector<int64_t> getTxSigops() override { return m_block_template->tx_sigop_costs; }
    CoinbaseTemplate getCoinbaseTx() override { return m_block_template->coinbase; }
    // Position 0 is the coinbase. For a block of four transactions the path holds two hashes, that
    // of transaction 1 and that of the pair 2 and 3, from which a miner recomputes the root after
    // changing the coinbase.
    std::vector<uint256> getCoinbaseMerklePath() override { return TransactionMerklePath(m_block_template->block, 0); }

    bool submitSolution(uint32_t version, uint32_t time, uint32_t nonce, CTransactionRef coinbase, std::string& reason,
                        std::string& debug) override
    {
        // This early return leaves reason and debug as the caller passed them.
        if (!coinbase) return false;
        // The stored block itself is completed, so getBlock and getBlockHeader show the solution
        // afterwards, and a second call overwrites the first. SubmitBlock gets a copy of its own.
        CompleteBlockWithCoinbase(m_block_template->block, std::move(coinbase), version, time, nonce);
        return SubmitBlock(chainman(), std::make_shared<const CBlock>(m_block_template->block), reason, debug);
    }

    std::unique_ptr<BlockTemplate> waitNext(TemplateWaitOptions options) override
    {
        // The flag belongs to this template alone: interrupting it leaves waits on other templates
        // and on the MinerImpl running. The mempool pointer may be null.
        auto next{WaitAndCreateNewBlock(chainman(), notifications(), m_node.mempool.get(), *m_block_template, options,
                                        m_assemble_options, m_interrupt_wait)};
        if (!next) return nullptr;
        // The successor takes over the same options, so a chain of waitNext calls keeps building
        // under the terms of the first request.
        return std::make_unique<BlockTemplateImpl>(m_assemble_options, std::move(next), m_node);
    }

    void interruptWait() override { InterruptWait(notifications(), m_interrupt_wait); }

private:
    ChainstateManager& chainman() const { return *Assert(m_node.chainman); }
    KernelNotifications& notifications() const { return *Assert(m_node.notifications); }

    const MiningOptions m_assemble_options;
    // Only the pointer is const; submitSolution changes the block behind it.
    const std::unique_ptr<CBlockTemplate> m_block_template;
    /// Guarded by the tip mutex.
    bool m_interrupt_wait{false};
    NodeContext& m_node;
};

class MinerImpl final : public interfaces::Mining
{
public:
    explicit MinerImpl(NodeContext& node) : m_node{node} {}

    bool isTestChain() override { return chainman().GetParams().IsTestChain(); }
    bool isInitialBlockDownload() override { return chainman().IsInitialBlockDownload(); }
    std::optional<BlockRef> getTip() override { return GetTip(chainman()); }

    std::optional<BlockRef> waitTipChanged(const uint256& current_tip, MillisecondsDouble timeout) override
    {
        return WaitTipChanged(chainman(), notifications(), current_tip, timeout, m_interrupt_mining);
    }

    std::unique_ptr<BlockTemplate> createNewBlock(const MiningOptions& options, bool cooldown) override
    {
        // No block has the null hash, so this waits for a tip to exist, not for a new one. There
        // is no time limit, and an empty result means that the wait was cut short.
        const std::optional<BlockRef> tip{waitTipChanged(uint256{}, MillisecondsDouble::max())};
        if (!tip) return nullptr;
        if (cooldown && !WaitUntilCaughtUp(chainman(), notifications(), *tip, m_interrupt_mining)) return nullptr;

        // The merged options are used for this block and then stored in the template, so waitNext
        // need not consult mining_args again. They are moved only after the assembler has used
        // them.
        MiningOptions merged{MergeBlockCreateOptions(options, m_node.mining_args)};
        auto block_template{
            BlockAssembler{chainman().ActiveChainstate(), m_node.mempool.get(), merged}.CreateNewBlock()};
        return std::make_unique<BlockTemplateImpl>(std::move(merged), std::move(block_template), m_node);
    }

    // One flag serves both waitTipChanged and the waits inside createNewBlock.
    void interrupt() override { InterruptWait(notifications(), m_interrupt_mining); }

    bool checkBlock(const CBlock& block, const BlockCheckOptions& options, std::string& reason,
                    std::string& debug) override
    {
        // Held throughout the check, so the chainstate does not change under it.
        LOCK(cs_main);
        const BlockValidationState state{
            TestBlockValidity(chainman().CurrentChainstate(), block, options.check_pow, options.check_merkle_root)};
        // Both strings are overwritten for a valid block too; the return value is what decides.
        reason = state.GetRejectReason();
        debug = state.GetDebugMessage();
        return state.IsValid();
    }

    bool submitBlock(const CBlock& block, std::string& reason, std::string& debug) override
    {
        return SubmitBlock(chainman(), std::make_shared<const CBlock>(block), reason, debug);
    }

    std::vector<CTransactionRef> getTransactionsByTxid(const std::vector<Txid>& txids) override
    {
        return FindInMempool(txids);
    }

    std::vector<CTransactionRef> getTransactionsByWtxid(const std::vector<Wtxid>& wtxids) override
    {
        return FindInMempool(wtxids);
    }

    NodeContext* context() override { return &m_node; }

private:
    ChainstateManager& chainman() const { return *Assert(m_node.chainman); }
    KernelNotifications& notifications() const { return *Assert(m_node.notifications); }

    template <typename Id>
    std::vector<CTransactionRef> FindInMempool(const std::vector<Id>& ids) const
    {
        // Without a mempool the result is empty and does not line up with ids, so a caller must
        // check its size before indexing.
        if (!m_node.mempool) return {};
        const CTxMemPool& pool{*m_node.mempool};
        std::vector<CTransactionRef> found;
        found.reserve(ids.size());
        // One lock spans all lookups, so the answers describe a single state of the pool and no
        // entry is removed while it is read.
        LOCK(pool.cs);
        for (const Id& id : ids) {
            const CTxMemPool::txiter entry{pool.GetEntry(id)};
            // A missing transaction gets a null to keep positions aligned: for ids A, B, A with B
            // absent the result is A, null, A.
            found.push_back(entry ? entry->GetSharedTx() : nullptr);
        }
        return found;
    }

    /// Guarded by the tip mutex.
    bool m_interrupt_mining{false};
    NodeContext& m_node;
};

/// False if a shutdown is requested.
bool WaitForChainLoaded(const NodeContext& context)
{
    KernelNotifications& notifications{*Assert(context.notifications)};
    const util::SignalInterrupt& shutdown{*Assert(context.shutdown_signal)};
    WAIT_LOCK(notifications.m_tip_mutex, lock);
    // A shutdown request is noticed only when m_tip_cv is notified, which is what WakeTipWaiters
    // is for.
    notifications.m_tip_cv.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(notifications.m_tip_mutex) {
        return notifications.IsChainLoaded() || shutdown.IsSet();
    });
    // Shutdown wins if the chain finished loading as well.
    return !shutdown.IsSet();
}

} // namespace
} // namespace node

std::unique_ptr<interfaces::Mining> interfaces::MakeMining(node::NodeContext& node, bool wait_loaded)
{
    // Without wait_loaded the object may exist before the chainstate manager does; methods that
    // reach for the manager assert that it is there.
    if (wait_loaded && !node::WaitForChainLoaded(node)) return nullptr;
    return std::make_unique<node::MinerImpl>(node);
}
