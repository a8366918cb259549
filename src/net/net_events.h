#pragma once

#include "netbase/protocol.h"
#include "util/sync.h"

#include <atomic>

class CNode;
struct CNetMessage;

/// Held by the message-handler thread for its whole life. It guards whatever only that thread may touch.
extern Mutex g_message_processing_mutex;

/// The message processor, as the connection manager sees it. No call is made with a lock of the manager held.
class NetEventsInterface
{
public:
    /// Prepares for a new peer, before any other thread can see it. `our_services` are those we offer to it.
    virtual void InitializeNode(const CNode& node, ServiceFlags our_services) = 0;

    /// Forgets a peer that is about to be deleted.
    virtual void FinalizeNode(const CNode& node) = 0;

    /// Whether a peer that offers `services` deserves an outbound slot.
    virtual bool HasAllDesirableServiceFlags(ServiceFlags services) const = 0;

    /// Called on the socket thread for each complete message of `node`, before the message is queued for
    /// `ProcessMessages`. It may hand the payload to a worker (`CNetMessage::m_work`), and must decide nothing else.
    virtual void MessageReceived(const CNode& /*node*/, CNetMessage& /*message*/) {}

    /// Handles at most one message of `node`, and returns whether more work waits for it.
    virtual bool ProcessMessages(CNode& node, std::atomic<bool>& interrupt)
        EXCLUSIVE_LOCKS_REQUIRED(g_message_processing_mutex) = 0;

    /// Sends whatever is due to `node`. Runs after each `ProcessMessages`, and at least every 100 ms.
    virtual void SendMessages(CNode& node) EXCLUSIVE_LOCKS_REQUIRED(g_message_processing_mutex) = 0;

protected:
    ~NetEventsInterface() = default;
};
