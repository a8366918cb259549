#pragma once

#include "util/sync.h"

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

/// Thread-safe signals and slots.
namespace qznsignals {

/// Combiner: an emission returns nothing.
struct null_value {
    using result_type = void;
};

/// Combiner: an emission returns whether any slot returned true. Every slot is called all the same.
struct any_of {
    using result_type = bool;
};

/// A handle on one connected slot. Dropping it leaves the slot connected, and it may outlive the signal.
class connection
{
public:
    connection() = default;
    explicit connection(std::shared_ptr<std::atomic<bool>> connected) : m_connected{std::move(connected)} {}

    /// The slot will not be called again, but a call that has begun on another thread may still be running.
    void disconnect() const
    {
        if (m_connected) m_connected->store(false);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_connected;
};

/// Calls its slots on the emitting thread, in the order in which they were connected. No lock is held meanwhile, so
/// a slot may connect, disconnect or emit, and may run on several threads at once.
template <typename Signature, typename Combiner = null_value>
class signal
{
public:
    using slot_type = std::function<Signature>;
    using result_type = typename Combiner::result_type;

    /// A slot connected during an emission is first called by the next one.
    connection connect(slot_type slot) LOCKS_EXCLUDED(m_mutex)
    {
        const auto holder{std::make_shared<connection_holder>(std::move(slot))};
        LOCK(m_mutex);
        std::erase_if(m_connections, [](const auto& old) { return !old->connected; });
        m_connections.push_back(holder);
        return connection{{holder, &holder->connected}};
    }

    /// Whether no slot is connected.
    bool empty() const LOCKS_EXCLUDED(m_mutex)
    {
        LOCK(m_mutex);
        return std::none_of(m_connections.begin(), m_connections.end(),
                            [](const auto& holder) { return holder->connected.load(); });
    }

    /// An exception from a slot ends the emission and reaches the caller.
    template <typename... Args>
    result_type operator()(Args&&... args) const LOCKS_EXCLUDED(m_mutex)
    {
        constexpr bool COMBINES{std::is_same_v<Combiner, any_of>};
        [[maybe_unused]] bool any{false};
        for (const auto& holder : Snapshot()) {
            if (!holder->connected) continue;
            if constexpr (COMBINES) {
                any |= holder->callback(args...);
            } else {
                holder->callback(args...);
            }
        }
        if constexpr (COMBINES) return any;
    }

private:
    struct connection_holder {
        explicit connection_holder(slot_type slot) : callback{std::move(slot)} {}

        std::atomic<bool> connected{true};
        const slot_type callback;
    };
    using Connections = std::vector<std::shared_ptr<connection_holder>>;

    Connections Snapshot() const LOCKS_EXCLUDED(m_mutex)
    {
        LOCK(m_mutex);
        return m_connections;
    }

    mutable Mutex m_mutex;
    Connections m_connections GUARDED_BY(m_mutex);
};

} // namespace qznsignals
