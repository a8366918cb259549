#include "coins/output_search.h"

#include "coins/coins_view.h"
#include "util/check.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

struct OutputSearch::State {
    enum Phase : int { UNCLAIMED, CLAIMED, DONE };

    State(const CCoinsView& searched, std::span<const CTransactionRef> outputs_of) : view{searched}, txs{outputs_of} {}

    /// True for the one caller that may search, or that keeps the search from happening.
    bool Claim()
    {
        int expected{UNCLAIMED};
        return phase.compare_exchange_strong(expected, CLAIMED, std::memory_order_relaxed);
    }

    /// A read error in the view ends the process, so nobody is ever left waiting.
    void Search() noexcept
    {
        found = std::ranges::any_of(txs, [&](const CTransactionRef& tx) {
            for (uint32_t index{0}; index < tx->vout.size(); ++index) {
                if (view.PeekCoin({tx->GetHash(), index})) return true;
            }
            return false;
        });
        Finish();
    }

    void Finish()
    {
        phase.store(DONE, std::memory_order_release);
        phase.notify_all();
    }

    void AwaitOther() const
    {
        for (int now{phase.load(std::memory_order_acquire)}; now != DONE; now = phase.load(std::memory_order_acquire))
            phase.wait(now, std::memory_order_acquire);
    }

    const CCoinsView& view;
    const std::span<const CTransactionRef> txs;
    std::atomic<int> phase{UNCLAIMED};
    bool found{false};
};

OutputSearch::OutputSearch(const CCoinsView& view, std::span<const CTransactionRef> txs)
    : m_state{std::make_shared<State>(view, txs)}
{}

OutputSearch::~OutputSearch()
{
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
