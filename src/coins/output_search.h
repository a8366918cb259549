#pragma once

#include "primitives/transaction.h"

#include <functional>
#include <memory>
#include <span>

class CCoinsView;

/// Whether any output of some transactions is already an unspent coin in a view, as the view stands when the search is
/// set up. The search may be left to another thread while the caller goes on: whichever of that thread and `Found`
/// comes first carries it out. Until `Found` returns or the search is destroyed, the view must not change, and the view
/// and the transactions must stay.
class OutputSearch
{
public:
    /// A search of `view` through `PeekCoin`, which may be left to another thread.
    OutputSearch(const CCoinsView& view, std::span<const CTransactionRef> txs);
    /// A search that has been made already.
    explicit OutputSearch(bool found);
    OutputSearch(OutputSearch&&) noexcept = default;
    OutputSearch& operator=(OutputSearch&&) = delete;
    /// Waits for a search under way on another thread, and keeps one that has not begun from ever beginning.
    ~OutputSearch();

    /// For another thread: carries out the search unless it has begun already. It may be run after the search was
    /// destroyed, and then does nothing.
    std::function<void()> Task() const;

    /// Whether the search has been made, so that `Found` would not wait.
    bool Finished() const;

    /// Carries out the search unless another thread has begun it, in which case it waits for that thread.
    bool Found();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
