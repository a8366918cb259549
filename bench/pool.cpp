#include "bench/funded_node.h"
#include "bench/ratio.h"
#include "bench/signatures.h"
#include "mining/block_assembler.h"
#include "util/check.h"

#include <span>

namespace {

constexpr size_t SMALL_POOL{1000};
constexpr size_t MEDIUM_POOL{20'000};
constexpr size_t LARGE_POOL{100'000};
constexpr int RUNS{31};
constexpr size_t ACCEPTANCES_PER_RUN{100};
constexpr size_t COINS_FOR_RUNS{2 * (RUNS + 1) * ACCEPTANCES_PER_RUN};

/// The time of one acceptance, on average. The pool is left as it was.
Elapsed TimeAcceptance(const FundedNode& node, const Payments& payments)
{
    const Elapsed elapsed{node.Accept(payments.txs)};
    node.Evict(payments.txs);
    return elapsed / payments.txs.size();
}

Elapsed TimeTemplate(const FundedNode& node)
{
    node::BlockAssembler assembler{node.Chainman().ActiveChainstate(), &node.Mempool(), {}};
    std::unique_ptr<node::CBlockTemplate> assembled;
    const Elapsed elapsed{Time([&] { assembled = assembler.CreateNewBlock(); })};
    Assert(IsFull(assembled->block));
    return elapsed;
}

/// Two nodes with the same chain. The pool of the second holds only the first transactions of the large one.
struct TwoPools {
    explicit TwoPools(size_t smaller_size)
    {
        const Payments payments{large.payer.MakeUnconfirmed(LARGE_POOL)};
        large.Accept(payments.txs);
        smaller.Accept(std::span{payments.txs}.first(smaller_size));
    }

    FundedNode large{LARGE_POOL + COINS_FOR_RUNS};
    FundedNode smaller{LARGE_POOL + COINS_FOR_RUNS};
};

void AcceptVsSignatures(benchmark::State& state)
{
    FundedNode node{SMALL_POOL + COINS_FOR_RUNS};
    node.Accept(node.payer.MakeUnconfirmed(SMALL_POOL).txs);
    MeasureRatio(state, [&] {
        const Payments payments{node.payer.MakeUnconfirmed(ACCEPTANCES_PER_RUN)};
        return Sides{TimeSignatures(payments.signatures) / payments.signatures.size(), TimeAcceptance(node, payments)};
    });
}

void AcceptGrowth(benchmark::State& state)
{
    TwoPools pools{SMALL_POOL};
    Payer& payer{pools.large.payer};
    MeasureRatio(state, [&] {
        // Each side gets transactions of its own, or the second would find them in the processor's cache.
        return Sides{TimeAcceptance(pools.large, payer.MakeUnconfirmed(ACCEPTANCES_PER_RUN)),
                     TimeAcceptance(pools.smaller, payer.MakeUnconfirmed(ACCEPTANCES_PER_RUN))};
    });
}

void TemplateGrowth(benchmark::State& state)
{
    const TwoPools pools{MEDIUM_POOL};
    MeasureRatio(state, [&] { return Sides{TimeTemplate(pools.large), TimeTemplate(pools.smaller)}; });
}

} // namespace

BENCHMARK(AcceptVsSignatures)->Name("accept_vs_signatures")->Iterations(RUNS);
BENCHMARK(AcceptGrowth)->Name("accept_growth")->Iterations(RUNS);
BENCHMARK(TemplateGrowth)->Name("template_growth")->Iterations(RUNS);
