#include "net/addrman/addr_info.h"

#include "crypto/hash_writer.h"
#include "net/net_group.h"

#include <algorithm>
#include <cmath>

namespace {

/// An entry tried this recently is given the benefit of the doubt.
constexpr auto ATTEMPT_GRACE{1min};
constexpr auto MAX_TIME_AHEAD{10min};
constexpr std::chrono::days MAX_TIME_UNSEEN{30};
/// The attempts after which an address that has never worked is given up.
constexpr int32_t MAX_ATTEMPTS_UNPROVEN{3};
/// One that has worked is given up after this many failures, and this long without a success.
constexpr int32_t MAX_ATTEMPTS_PROVEN{10};
constexpr std::chrono::days MAX_TIME_FAILING{7};

constexpr auto RECENT_ATTEMPT{10min};
constexpr double RECENT_ATTEMPT_CHANCE{0.01};
constexpr double CHANCE_PER_FAILURE{0.66};
constexpr int32_t MAX_FAILURES_WEIGHED{8};

constexpr uint8_t NEW_TABLE_TAG{'N'};
constexpr uint8_t TRIED_TABLE_TAG{'K'};

/// A number below `range` that follows from the key and the fields.
template <typename... Fields>
uint64_t KeyedChoice(uint64_t range, const uint256& key, const Fields&... fields)
{
    HashWriter hasher;
    SerializeMany(hasher, key, fields...);
    return hasher.GetCheapHash() % range;
}

} // namespace

int AddrInfo::TriedBucketIndex(const uint256& key, const NetGroupManager& groups) const
{
    const uint64_t choice{KeyedChoice(TRIED_GROUP_SPREAD, key, GetKey())};
    return static_cast<int>(KeyedChoice(TRIED_TABLE_BUCKETS, key, groups.NetworkGroupOf(*this), choice));
}

int AddrInfo::NewBucketIndex(const uint256& key, const CNetAddr& source, const NetGroupManager& groups) const
{
    const NetworkGroup source_group{groups.NetworkGroupOf(source)};
    const uint64_t choice{KeyedChoice(NEW_SOURCE_SPREAD, key, groups.NetworkGroupOf(*this), source_group)};
    return static_cast<int>(KeyedChoice(NEW_TABLE_BUCKETS, key, source_group, choice));
}

int AddrInfo::BucketSlot(const uint256& key, bool in_new_table, int bucket) const
{
    const uint8_t table_tag{in_new_table ? NEW_TABLE_TAG : TRIED_TABLE_TAG};
    return static_cast<int>(KeyedChoice(SLOTS_PER_BUCKET, key, table_tag, int32_t{bucket}, GetKey()));
}

bool AddrInfo::IsPoorQuality(NodeSeconds now) const
{
    if (now - nLastAttemptTime <= ATTEMPT_GRACE) return false;
    if (m_time > now + MAX_TIME_AHEAD || now - m_time > MAX_TIME_UNSEEN) return true;
    if (nLastSuccessTime == NodeSeconds{} && nAttemptCount >= MAX_ATTEMPTS_UNPROVEN) return true;
    return now - nLastSuccessTime > MAX_TIME_FAILING && nAttemptCount >= MAX_ATTEMPTS_PROVEN;
}

double AddrInfo::SelectionChance(NodeSeconds now) const
{
    const double recency{now - nLastAttemptTime < RECENT_ATTEMPT ? RECENT_ATTEMPT_CHANCE : 1.0};
    return recency * std::pow(CHANCE_PER_FAILURE, std::min(nAttemptCount, MAX_FAILURES_WEIGHED));
}
