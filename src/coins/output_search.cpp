/*
 * Looks outputs up in a view, with one atomic phase deciding who does the work. The task, `Found`
 * and the destructor each try to claim the search; whoever wins carries it out, except the
 * destructor, which merely closes it. On losing, the task returns at once, while the other two
 * wait for the end. The state is shared with the task, so it lasts as long as either needs it.
 */
#include "coins/output_search.h"

#include "coins/coins_view.h"
#include "util/check.h"

#include <atomic>
#include <cstdint>

struct OutputSearch::State {
    enum Phase : int { UNCLAIMED, CLAIMED, DONE };

    State(const CCoinsView* searched, std::span<const CTransactionRef> outputs_of) : view{searched}, txs{outputs_of} {}

    /// True for the one caller that may search, or that keeps the search from happening.
    bool Claim()
    {
        // Relaxed order is enough to pick one winner; the result is published by `Finish`.
        int expected{UNCLAIMED};
        return phase.compare_exchange_strong(expected, CLAIMED, std::memory_order_relaxed);
    }

    /// Looks every output up, even after one is found. A read error in the view ends the process, so nobody is ever
    /// left waiting.
    void Search() noexcept
    {
        for (const CTransactionRef& tx : txs) {
            for (uint32_t index{0}; index < tx->vout.size(); ++index) {
                if (view->PeekCoin({tx->GetHash(), index})) found = true;
            }
        }
        Finish();
    }

    void Finish()
    {
        // Pairs with the acquire loads, so whoever sees `DONE` also sees the final `found`, which
        // is not atomic.
        phase.store(DONE, std::memory_order_release);
        phase.notify_all();
    }

    void AwaitOther() const
    {
        for (int now{phase.load(std::memory_order_acquire)}; now != DONE; now = phase.load(std::memory_order_acquire))
            phase.wait(now, std::memory_order_acquire);
    }

    const CCoinsView* const view;
    const std::span<const CTransactionRef> txs;
    std::atomic<int> phase{UNCLAIMED};
    bool found{false};
};

OutputSearch::OutputSearch(const CCoinsView& view, std::span<const CTransactionRef> txs)
    : m_state{std::make_shared<State>(&view, txs)}
{}

OutputSearch::OutputSearch(bool found) : m_state{std::make_shared<State>(nullptr, std::span<const CTransactionRef>{})}
{
    m_state->found = found;
    m_state->phase.store(State::DONE, std::memory_order_relaxed);
}

OutputSearch::~OutputSearch()
{
    // A search that was moved from has no state left to settle.
    if (!m_state) return;
    if (m_state->Claim()) {
        m_state->Finish();
    } else {
        m_state->AwaitOther();
    }
}

std::function<void()> OutputSearch::Task() const
{
    return [state = m_state] {
        if (state->Claim()) state->Search();
    };
}

bool OutputSearch::Finished() const
{
    return Assert(m_state)->phase.load(std::memory_order_acquire) == State::DONE;
}

// A repeated call fails to claim, finds the phase `DONE` and returns the same answer.
bool OutputSearch::Found()
{
    Assert(m_state);
    if (m_state->Claim()) {
        m_state->Search();
    } else {
        m_state->AwaitOther();
    }
    return m_state->found;
}
