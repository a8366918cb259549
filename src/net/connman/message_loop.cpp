// The "msghand" thread: gives the message processor a turn with every peer.

#include "net/connman/connman.h"

#include "net/net_events.h"
#include "util/random.h"

#include <algorithm>

Mutex g_message_processing_mutex;

namespace {

/// The longest pause between passes, which paces the periodic work of `SendMessages`.
constexpr auto MSGPROC_WAIT{100ms};

/// Returns whether another pass should follow at once.
bool ServeEachNode(NetEventsInterface& processor, std::span<CNode* const> nodes, std::atomic<bool>& interrupt)
    EXCLUSIVE_LOCKS_REQUIRED(g_message_processing_mutex)
{
    bool more_work{false};
    for (CNode* node : nodes) {
        if (node->m_disconnect) continue;
        // A peer that does not read its answers does not get to keep the thread busy.
        if (processor.ProcessMessages(*node, interrupt) && !node->m_pause_send) more_work = true;
        if (interrupt) break;
        processor.SendMessages(*node);
        if (interrupt) break;
    }
    return more_work;
}

} // namespace

void CConnman::ThreadMessageLoop()
{
    LOCK(g_message_processing_mutex);
    FastRandomContext rng;
    while (!m_interrupt_msgproc) {
        bool more_work{false};
        {
            // Shuffled, so that no peer can count on being served before another.
            NodeRefList snapshot{*this};
            std::ranges::shuffle(snapshot.Nodes(), rng);
            more_work = ServeEachNode(*m_msgproc, snapshot.Nodes(), m_interrupt_msgproc);
        }

        WAIT_LOCK(m_msgproc_mutex, lock);
        if (!more_work) {
            m_msgproc_cond.wait_for(lock, MSGPROC_WAIT, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_msgproc_mutex) {
                return m_msgproc_wake || m_interrupt_msgproc;
            });
        }
        m_msgproc_wake = false;
    }
}

void CConnman::NotifyMessageHandler()
{
    WITH_LOCK(m_msgproc_mutex, m_msgproc_wake = true);
    m_msgproc_cond.notify_one();
}
