#pragma once

#include "common/args.h"
#include "common/chain_selection.h"
#include "interfaces/chain.h"
#include "interfaces/warnings.h"
#include "mempool/mempool.h"
#include "node/context.h"
#include "unit/support/chain_fixture.h"
#include "validation/signals.h"

#include <memory>
#include <tuple>
#include <utility>

/// A chain fixture with a node context around it, and no network. While it lives, the process's options name its data
/// directory. It must not be restarted.
class NodeFixture : public ChainFixture
{
public:
    explicit NodeFixture(ChainOptions options = {}) : ChainFixture{std::move(options)}
    {
        SelectBaseParams(ChainType::REGTEST);
        gArgs.ForceSetArg("-datadir", DataDir().string());
        gArgs.ClearPathCache();
        fs::create_directories(gArgs.GetDataDirNet());

        context.args = &gArgs;
        context.shutdown_signal = &m_shutdown;
        context.shutdown_request = [this] { return m_shutdown.Trigger(); };
        context.warnings = std::make_unique<node::Warnings>();
        // The context only borrows these three.
        context.chainman = std::unique_ptr<ChainstateManager>{&Chainman()};
        context.mempool = std::unique_ptr<CTxMemPool>{&Mempool()};
        context.validation_signals = std::unique_ptr<ValidationSignals>{&Signals()};
    }

    ~NodeFixture()
    {
        std::ignore = context.chainman.release();
        std::ignore = context.mempool.release();
        std::ignore = context.validation_signals.release();
        gArgs.LockSettings([](common::Settings& settings) { settings = {}; });
        gArgs.ClearPathCache();
    }

    std::unique_ptr<interfaces::Chain> MakeChain() { return interfaces::MakeChain(context); }

    /// Takes a block off the chain for good, with all that follow it.
    void Invalidate(const BlockRef& block) const
    {
        BlockValidationState state;
        Assert(Chainman().ActiveChainstate().InvalidateBlock(state, &Entry(block)));
    }

    node::NodeContext context;

private:
    util::SignalInterrupt m_shutdown;
};
