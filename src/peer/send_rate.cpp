/*
 * Limits how fast transactions are relayed, with one backlog for inbound peers and one for
 * outbound, each with a bucket for bytes and one for transactions. Advance refills the four
 * buckets up to the given time, and DrainSendBucket then takes from a backlog what its buckets
 * allow. Tokens may fall below zero down to a floor, which lets a burst borrow from later refills.
 */
#include "peer/send_rate.h"

#include "logging/log.h"

#include <algorithm>

namespace {

constexpr double INBOUND_BYTES_PER_SECOND{20'000};
constexpr double OUTBOUND_BYTES_PER_SECOND{50'000};
constexpr double OUTBOUND_RATE_FACTOR{2.5};

constexpr double SIZE_CAP{50'000'000};
constexpr double INITIAL_SIZE_TOKENS{12'000'000};
constexpr double SIZE_FLOOR{-50'000};
/// The cap and the floor of the count, as so many seconds at the inbound rate.
constexpr double COUNT_CAP_SECONDS{30};
constexpr double COUNT_FLOOR_SECONDS{-5};

/// The room that an empty backlog keeps.
constexpr size_t IDLE_CAPACITY{300};
constexpr size_t REPORTED_BACKLOG{100};
constexpr auto REPORT_INTERVAL{2s};

// A base rate of 10 gives a count cap of 300, where the bucket also starts, and a floor of -50.
// Both backlogs share these bounds; only their refill rates differ, here 10 and 25 a second.
TxBacklog MakeBacklog(double base_rate, double txs_per_second, double bytes_per_second)
{
    const double count_cap{COUNT_CAP_SECONDS * base_rate};
    return {.count_floor = COUNT_FLOOR_SECONDS * base_rate,
            .size = {.tokens_per_second = bytes_per_second, .cap = SIZE_CAP, .tokens = INITIAL_SIZE_TOKENS},
            .count = {.tokens_per_second = txs_per_second, .cap = count_cap, .tokens = count_cap}};
}

} // namespace

void TokenBucket::Refill(NodeClock::time_point now)
{
    // The first call only notes the time, and a clock that has stepped back adds nothing. At
    // 20,000 bytes a second, 2 seconds add 40,000, but never past the cap.
    if (last_refill && *last_refill < now && tokens < cap) {
        tokens = std::min(cap, tokens + Ticks<SecondsDouble>(now - *last_refill) * tokens_per_second);
    }
    last_refill = now;
}

std::vector<Wtxid> TxBacklog::DrainSendBucket(const CTxMemPool& pool)
{
    // With 300 tokens and a floor of -50 the limit is 350. The difference is kept from going below
    // zero because a negative number cannot be converted to size_t.
    const auto limit{static_cast<size_t>(std::max(count.tokens - count_floor, 0.0))};

    std::vector<Wtxid> batch;
    bool affordable{true};
    for (const CTxMemPool::txiter entry : pool.GatherForRelay(pending, limit)) {
        (affordable ? batch : pending).push_back(entry->GetWtxid());
        if (!affordable) continue;
        size.tokens -= entry->GetTx().ComputeTotalSize();
        count.tokens -= 1;
        // Tested after the charge, so the transaction that reaches a floor still goes out, and
        // those after it return to pending.
        affordable = size.tokens > SIZE_FLOOR && count.tokens > count_floor;
    }

    // Gives back the memory of a past burst, but keeps some room so that ordinary traffic need not
    // allocate again.
    if (pending.empty() && pending.capacity() > IDLE_CAPACITY) {
        pending.shrink_to_fit();
        pending.reserve(IDLE_CAPACITY);
    }
    return batch;
}

TxSendRateState::TxSendRateState(int32_t rate)
    : inbound{MakeBacklog(rate, rate, INBOUND_BYTES_PER_SECOND)},
      outbound{MakeBacklog(rate, rate * OUTBOUND_RATE_FACTOR, OUTBOUND_BYTES_PER_SECOND)}
{}

void TxSendRateState::Advance(NodeClock::time_point now)
{
    for (TokenBucket* bucket : {&inbound.size, &inbound.count, &outbound.size, &outbound.count})
        bucket->Refill(now);

    const size_t longest{std::max(inbound.pending.size(), outbound.pending.size())};
    // Reports start when a backlog reaches 100 and then come at least 2 seconds apart, even below
    // 100, until one finds both backlogs empty.
    const bool report_due{next_report ? now >= *next_report : longest >= REPORTED_BACKLOG};
    if (!report_due) return;

    LogDebug(QZLog::NET,
             "Transaction rate-limiting backlog inbound=%d itok=%.1f isz=%.1f outbound=%d otok=%.1f osz=%.1f",
             inbound.pending.size(), inbound.count.tokens, inbound.size.tokens, outbound.pending.size(),
             outbound.count.tokens, outbound.size.tokens);
    next_report = longest > 0 ? std::optional{now + REPORT_INTERVAL} : std::nullopt;
}
