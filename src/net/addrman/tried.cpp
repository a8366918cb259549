// How an address earns its place in the tried table. An occupant is tested before it is evicted, so that an attacker
// cannot push out addresses that still work.

#include "net/addrman/addrman_impl.h"

#include "logging/log.h"

#include <cassert>
#include <iterator>

namespace {

constexpr size_t COLLISION_SET_LIMIT{10};
/// How long a success protects an occupant, and a failure counts against it.
constexpr auto OCCUPANT_RECORD_WINDOW{4h};
/// The time that a test connection gets to succeed.
constexpr auto TEST_DURATION{60s};
/// How long a collision waits for its test to begin.
constexpr auto TEST_DEADLINE{40min};

} // namespace

bool AddrManImpl::MarkGood(const CService& address, bool test_before_evict, NodeSeconds time)
{
    nLastGoodTime = time;
    const auto id{LookupId(address)};
    if (!id) return false;

    // The last-seen time stays: it is gossiped, and would reveal whom we are connected to.
    AddrInfo& info{mapInfo.at(*id)};
    info.nLastSuccessTime = time;
    info.nLastAttemptTime = time;
    info.nAttemptCount = 0;
    if (info.fInTried) return false;

    const Position at{TriedPosition(info)};
    if (test_before_evict && TriedSlot(at) != EMPTY_SLOT) {
        if (setTriedCollisions.size() < COLLISION_SET_LIMIT) setTriedCollisions.insert(*id);
        LogDebug(QZLog::ADDRMAN, "Collision with %s while attempting to move %s to tried table. Collisions=%d",
                 mapInfo.at(TriedSlot(at)).ToStringAddrPort(), address.ToStringAddrPort(), setTriedCollisions.size());
        return false;
    }

    MakeTried(*id);
    LogDebug(QZLog::ADDRMAN, "Moved %s%s to tried[%i][%i]\n", address.ToStringAddrPort(), MappedASSuffix(address),
             at.bucket, at.slot);
    return true;
}

void AddrManImpl::MakeTried(nid_type id)
{
    RemoveFromNewTable(id);

    AddrInfo& info{mapInfo.at(id)};
    const Position at{TriedPosition(info)};
    if (TriedSlot(at) != EMPTY_SLOT) DemoteToNew(at);

    AdjustCounts(info, -1);
    info.fInTried = true;
    AdjustCounts(info, +1);
    TriedSlot(at) = id;
}

void AddrManImpl::RemoveFromNewTable(nid_type id)
{
    // Only the first source is remembered, so any further positions have to be searched for.
    AddrInfo& info{mapInfo.at(id)};
    const int first_bucket{info.NewBucketIndex(nBucketKey, info.sourceAddr, netGroupMan)};
    for (int step = 0; step < NEW_TABLE_BUCKETS && info.nRefCount > 0; ++step) {
        nid_type& slot{NewSlot(NewPositionIn((first_bucket + step) % NEW_TABLE_BUCKETS, info))};
        if (slot != id) continue;
        slot = EMPTY_SLOT;
        --info.nRefCount;
    }
    assert(info.nRefCount == 0);
}

void AddrManImpl::DemoteToNew(Position tried_position)
{
    const nid_type id{std::exchange(TriedSlot(tried_position), EMPTY_SLOT)};
    AddrInfo& info{mapInfo.at(id)};
    AdjustCounts(info, -1);
    info.fInTried = false;
    AdjustCounts(info, +1);

    const Position at{NewPosition(info, info.sourceAddr)};
    ClearNew(at);
    PlaceInNew(id, at);
    LogDebug(QZLog::ADDRMAN, "Moved %s from tried[%i][%i] to new[%i][%i] to make space\n", info.ToStringAddrPort(),
             tried_position.bucket, tried_position.slot, at.bucket, at.slot);
}

bool AddrManImpl::ResolveCollision(nid_type id, NodeSeconds now)
{
    const auto found{mapInfo.find(id)};
    if (found == mapInfo.end() || !found->second.IsValid()) return true;
    const AddrInfo& contender{found->second};
    const AddrInfo& occupant{mapInfo.at(TriedSlot(TriedPosition(contender)))};

    if (now - occupant.nLastSuccessTime < OCCUPANT_RECORD_WINDOW) return true;
    if (now - occupant.nLastAttemptTime < OCCUPANT_RECORD_WINDOW) {
        if (now - occupant.nLastAttemptTime <= TEST_DURATION) return false;
        LogDebug(QZLog::ADDRMAN, "Replacing %s with %s in tried table\n", occupant.ToStringAddrPort(),
                 contender.ToStringAddrPort());
    } else {
        if (now - contender.nLastSuccessTime <= TEST_DEADLINE) return false;
        LogDebug(QZLog::ADDRMAN, "Unable to test; replacing %s with %s in tried table anyway\n",
                 occupant.ToStringAddrPort(), contender.ToStringAddrPort());
    }
    MarkGood(contender, /*test_before_evict=*/false, now);
    return true;
}

void AddrManImpl::ResolveTriedCollisions()
{
    std::erase_if(setTriedCollisions, [this, now = NowSeconds()](nid_type id) { return ResolveCollision(id, now); });
}

AddrMan::Selection AddrManImpl::PickTriedCollision()
{
    if (setTriedCollisions.empty()) return {};

    const auto collision{std::next(setTriedCollisions.begin(), rng.UniformBelow(std::ssize(setTriedCollisions)))};
    const auto contender{mapInfo.find(*collision)};
    if (contender == mapInfo.end()) {
        setTriedCollisions.erase(collision);
        return {};
    }
    const AddrInfo& occupant{mapInfo.at(TriedSlot(TriedPosition(contender->second)))};
    return {occupant, occupant.nLastAttemptTime};
}
