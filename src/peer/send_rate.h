#pragma once

// The limits on how fast the node as a whole announces transactions. Nothing here is thread-safe.

#include "mempool/mempool.h"
#include "primitives/txid.h"
#include "util/time.h"

#include <cstdint>
#include <optional>
#include <vector>

/// An allowance that grows with time up to a cap. It may be overdrawn.
struct TokenBucket {
    double tokens_per_second;
    double cap;
    double tokens;
    std::optional<NodeClock::time_point> last_refill{};

    /// The first call only notes the time.
    void Refill(NodeClock::time_point now);
};

/// The transactions that wait to be announced to the peers of one direction, and what may be spent on them.
struct TxBacklog {
    /// How far a batch may overdraw `count`.
    double count_floor;
    TokenBucket size;
    TokenBucket count;
    /// May hold duplicates, and transactions that have left the mempool.
    std::vector<Wtxid> pending{};

    bool MaySend() const { return !pending.empty() && size.tokens > 0 && count.tokens > 0; }

    /// Takes as many of the best pending transactions as the buckets pay for, in mining order.
    std::vector<Wtxid> DrainSendBucket(const CTxMemPool& pool) EXCLUSIVE_LOCKS_REQUIRED(pool.cs);
};

struct TxSendRateState {
    /// `rate` is in transactions a second, for inbound peers. Outbound peers get more.
    explicit TxSendRateState(int32_t rate);

    /// Tops up all buckets, and logs now and then for as long as a large backlog lasts.
    void Advance(NodeClock::time_point now);

    TxBacklog inbound;
    TxBacklog outbound;
    /// Until then the backlogs are looked at only for a new transaction.
    NodeClock::time_point next_processing{NodeClock::time_point::min()};
    /// Set while a backlog is being reported.
    std::optional<NodeClock::time_point> next_report;
};
