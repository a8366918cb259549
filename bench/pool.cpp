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
/// Enough of the payments that `Payer` makes to fill a block.
constexpr size_t SMALLEST_FULL_POOL{8000};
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
    TwoPools(size_t large_size, size_t smaller_size)
        : large{large_size + COINS_FOR_RUNS}, smaller{large_size + COINS_FOR_RUNS}
    {
        const Payments payments{large.payer.MakeUnconfirmed(large_size)};
        large.Accept(payments.txs);
        smaller.Accept(std::span{payments.txs}.first(smaller_size));
    }

    FundedNode large;
    FundedNode smaller;
};

void AcceptVsSignatures(benchmark::State& state)
{
    const size_t pool{Sized(SMALL_POOL, 10)};
    FundedNode node{pool + COINS_FOR_RUNS};
    node.Accept(node.payer.MakeUnconfirmed(pool).txs);
    MeasureRatio(state, [&] {
        const Payments payments{node.payer.MakeUnconfirmed(ACCEPTANCES_PER_RUN)};
        return Sides{TimeSignatures(payments.signatures) / payments.signatures.size(), TimeAcceptance(node, payments)};
    });
}

void AcceptGrowth(benchmark::State& state)
{
    TwoPools pools{Sized(LARGE_POOL, 20), Sized(SMALL_POOL, 10)};
    Payer& payer{pools.large.payer};
    MeasureRatio(state, [&] {
        // Each side gets transactions of its own, or the second would find them in the processor's cache.
        return Sides{TimeAcceptance(pools.large, payer.MakeUnconfirmed(ACCEPTANCES_PER_RUN)),
                     TimeAcceptance(pools.smaller, payer.MakeUnconfirmed(ACCEPTANCES_PER_RUN))};
    });
}

void TemplateGrowth(benchmark::State& state)
{
    // Both pools fill a block's template.
    const TwoPools pools{Sized(LARGE_POOL, SMALLEST_FULL_POOL + 1000), Sized(MEDIUM_POOL, SMALLEST_FULL_POOL)};
    MeasureRatio(state, [&] { return Sides{TimeTemplate(pools.large), TimeTemplate(pools.smaller)}; });
}

} // namespace

MEASUREMENT(AcceptVsSignatures, "accept_vs_signatures", RUNS);
MEASUREMENT(AcceptGrowth, "accept_growth", RUNS);
MEASUREMENT(TemplateGrowth, "template_growth", RUNS);
