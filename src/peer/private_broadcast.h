#pragma once

#include "net/node_id.h"
#include "netbase/net_address.h"
#include "primitives/transaction.h"
#include "util/sync.h"
#include "util/time.h"

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

/// How far the private broadcast of one transaction has come.
struct PrivateBroadcastTxInfo {
    struct PeerInfo {
        CService address;
        NodeClock::time_point sent;
        /// When the peer acknowledged it.
        std::optional<NodeClock::time_point> received;
    };

    CTransactionRef tx;
    NodeClock::time_point time_added;
    size_t attempts_remaining;
    /// In the order of the sends.
    std::vector<PeerInfo> peers;
};

/// Our own transactions that are to reach the network over anonymous connections, one transaction to a connection.
///
/// Transactions are told apart by witness hash. The queue opens no connections: its owner asks for as many as sends
/// are wanted. Any thread may use it, with any lock held.
class PrivateBroadcast
{
public:
    static constexpr size_t MAX_TRANSACTIONS{10'000};
    static constexpr size_t MAX_SENDS_PER_TX{1000};
    /// The sends that a new transaction wants.
    static constexpr size_t INITIAL_SENDS{3};

    enum class AddResult { Added, AlreadyQueued, QueueFull };

    /// A transaction that has used up its sends starts afresh. This is also when finished entries are dropped.
    AddResult Add(const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /// Returns how many sends were still wanted, or nothing if the transaction was not queued.
    std::optional<size_t> Remove(const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Gives a connection the transaction that has had the least attention, and counts that as a send. Null if none
    /// wants a send, or if the connection has had one.
    CTransactionRef PickTxForNode(NodeId node, const CService& address) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /// The transaction that the connection was given, or null.
    CTransactionRef GetTxForNode(NodeId node) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void MarkReceived(NodeId node) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void NodeFinished(NodeId node) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    bool HavePendingSends() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// Ends the retries and the reports, and returns whether the transaction is queued. The sends already wanted are
    /// still made, lest a peer learn from their absence that we are the one who has just received it.
    bool MarkDone(const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /// The transactions that should have come back from the network by now, and may be tried again.
    std::vector<CTransactionRef> GetStale() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /// Wants one more send, unless one is still wanted, or the transaction is done or at its limit.
    bool TryReattempt(const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /// The transactions that are not done.
    std::vector<PrivateBroadcastTxInfo> GetBroadcastInfo() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    struct SendRecord {
        NodeId node;
        PrivateBroadcastTxInfo::PeerInfo peer;
        /// The connection has ended.
        bool finished{false};
    };

    /// Of two transactions, the one that compares lower is sent first.
    struct SendStats {
        size_t sends{0};
        size_t receptions{0};
        NodeClock::time_point last_sent{};
        NodeClock::time_point last_received{};

        auto operator<=>(const SendStats&) const = default;
    };

    struct TxEntry {
        CTransactionRef tx;
        NodeClock::time_point time_added{NodeClock::now()};
        /// Never more than `target`.
        std::vector<SendRecord> records{};
        size_t target{INITIAL_SENDS};
        bool done{false};

        size_t PendingSends() const { return target - records.size(); }
        bool MayRetry() const { return !done && target < MAX_SENDS_PER_TX; }
        bool IsFinished() const;
        bool IsStale(NodeClock::time_point now) const;
        SendStats Stats() const;
    };

    struct Send {
        const TxEntry& entry;
        SendRecord& record;
    };

    std::optional<Send> FindSend(NodeId node) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    TxEntry* FindEntry(const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    mutable Mutex m_mutex;
    std::map<Wtxid, TxEntry> m_entries GUARDED_BY(m_mutex);
};
