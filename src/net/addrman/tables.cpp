// The bookkeeping of the address tables, and how addresses enter them.

#include "net/addrman/addrman_impl.h"

#include "logging/log.h"
#include "net/net_group.h"
#include "support/cleanse.h"
#include "util/format.h"

#include <algorithm>
#include <cassert>

namespace {

/// A report replaces the last-seen time only when it is this much newer: less for a peer that seems to be online.
constexpr auto UPDATE_INTERVAL_ONLINE{1h};
constexpr auto UPDATE_INTERVAL_OFFLINE{24h};
constexpr auto ONLINE_WINDOW{24h};
constexpr auto UPDATE_INTERVAL_CONNECTED{20min};

// Stops at zero: a time of 100 s with a penalty of 7200 s gives 0, not a negative time.
NodeSeconds Penalised(NodeSeconds time, std::chrono::seconds penalty)
{
    return std::max(NodeSeconds{}, time - penalty);
}

} // namespace

// A deterministic instance uses a fixed key, so positions repeat from run to run. The key is drawn
// from rng, so rng has to be declared before nBucketKey in the class.
AddrManImpl::AddrManImpl(const NetGroupManager& groups, bool deterministic, int32_t check_ratio)
    : netGroupMan{groups},
      nCheckRatio{check_ratio},
      rng{deterministic},
      nBucketKey{deterministic ? uint256{1} : rng.NextUInt256()}
{
    // Ids can be 0, as Unserialize starts there, so each slot is set to EMPTY_SLOT explicitly.
    Bucket empty;
    empty.fill(EMPTY_SLOT);
    vvTried.fill(empty);
    vvNew.fill(empty);
}

AddrManImpl::~AddrManImpl()
{
    // A plain memset just before the object ends could be optimised away.
    memory_cleanse(nBucketKey.data(), nBucketKey.size());
}

// Depends on the entry and the key, not on a reporting source, so a tried entry has one possible
// slot and is found without a search.
AddrManImpl::Position AddrManImpl::TriedPosition(const AddrInfo& info) const
{
    const int bucket{info.TriedBucketIndex(nBucketKey, netGroupMan)};
    return {bucket, info.BucketSlot(nBucketKey, /*in_new_table=*/false, bucket)};
}

// The source takes part in the choice of bucket, so an address reported by different sources can
// gain several positions.
AddrManImpl::Position AddrManImpl::NewPosition(const AddrInfo& info, const CNetAddr& source) const
{
    return NewPositionIn(info.NewBucketIndex(nBucketKey, source, netGroupMan), info);
}

AddrManImpl::Position AddrManImpl::NewPositionIn(int bucket, const AddrInfo& info) const
{
    return {bucket, info.BucketSlot(nBucketKey, /*in_new_table=*/true, bucket)};
}

std::span<const AddrManImpl::Bucket> AddrManImpl::Table(bool tried) const
{
    if (tried) return vvTried;
    return vvNew;
}

std::optional<AddrManImpl::nid_type> AddrManImpl::LookupId(const CService& address) const
{
    const auto found{mapAddrToId.find(address)};
    if (found == mapAddrToId.end()) return std::nullopt;
    return found->second;
}

AddrInfo* AddrManImpl::LookupInfo(const CService& address)
{
    const auto id{LookupId(address)};
    return id ? &mapInfo.at(*id) : nullptr;
}

// Chooses the counters by fInTried. To move an entry between tables, call this with -1, flip the
// flag, then call it with +1; flipping first would take the entry off the wrong counter.
void AddrManImpl::AdjustCounts(const AddrInfo& info, int delta)
{
    NetTableCounts& counts{mapNetCounts[info.GetNetwork()]};
    (info.fInTried ? counts.triedCount : counts.newCount) += delta;
    (info.fInTried ? nTried : nNew) += delta;
}

// Registers the entry but gives it no slot, so the caller still has to place it. The index is the
// size of vRandom before the push, which is where the id will land.
AddrManImpl::nid_type AddrManImpl::CreateEntry(const AddrInfo& info)
{
    const nid_type id{nNextId++};
    mapInfo.emplace(id, info).first->second.nRandomIndex = static_cast<int32_t>(vRandom.size());
    mapAddrToId[info] = id;
    vRandom.push_back(id);
    AdjustCounts(info, +1);
    return id;
}

// For new entries that have lost their last position. References to the entry end here.
void AddrManImpl::DeleteEntry(nid_type id)
{
    const AddrInfo& info{mapInfo.at(id)};
    assert(!info.fInTried);
    assert(info.nRefCount == 0);

    // Moving the id to the end avoids shifting the rest: deleting 7 from 7, 4, 9 gives 9, 4, 7 and
    // then 9, 4, with the index of 9 updated to 0.
    SwapRandomOrder(info.nRandomIndex, vRandom.size() - 1);
    vRandom.pop_back();
    AdjustCounts(info, -1);
    // Must come before the erase from mapInfo, since info refers to the element there.
    mapAddrToId.erase(info);
    mapInfo.erase(id);
}

void AddrManImpl::SwapRandomOrder(size_t first, size_t second)
{
    assert(first < vRandom.size() && second < vRandom.size());
    std::swap(vRandom[first], vRandom[second]);
    mapInfo.at(vRandom[first]).nRandomIndex = static_cast<int32_t>(first);
    mapInfo.at(vRandom[second]).nRandomIndex = static_cast<int32_t>(second);
}

// Keeps nRefCount equal to the number of slots that hold the id; the slot must have been cleared
// first.
void AddrManImpl::PlaceInNew(nid_type id, Position at)
{
    assert(NewSlot(at) == EMPTY_SLOT);
    NewSlot(at) = id;
    ++mapInfo.at(id).nRefCount;
}

// An entry that loses its last position is deleted altogether, so references to it may not outlive
// this call. An empty slot is left as it is.
void AddrManImpl::ClearNew(Position at)
{
    const nid_type id{std::exchange(NewSlot(at), EMPTY_SLOT)};
    if (id == EMPTY_SLOT) return;

    AddrInfo& info{mapInfo.at(id)};
    assert(info.nRefCount > 0);
    LogDebug(QZLog::ADDRMAN, "Removed %s from new[%i][%i]\n", info.ToStringAddrPort(), at.bucket, at.slot);
    if (--info.nRefCount == 0) DeleteEntry(id);
}

std::string AddrManImpl::MappedASSuffix(const CNetAddr& address) const
{
    const uint32_t as_number{netGroupMan.MappedAS(address)};
    return as_number == 0 ? "" : strprintf(" mapped to AS%i", as_number);
}

// Updates the time and services of a known entry, and returns whether it may take one more
// position. The chance is 1 in 2 with one position and 1 in 8 with three.
bool AddrManImpl::RefreshEntry(AddrInfo& info, const CAddress& report, std::chrono::seconds time_penalty)
{
    const bool online{NowSeconds() - report.m_time < ONLINE_WINDOW};
    const auto update_interval{online ? UPDATE_INTERVAL_ONLINE : UPDATE_INTERVAL_OFFLINE};
    // For a recent report with a penalty of 2 h, the stored time must be more than 3 h older than
    // the reported one; it then becomes the reported time less 2 h.
    if (info.m_time < report.m_time - update_interval - time_penalty) {
        info.m_time = Penalised(report.m_time, time_penalty);
    }
    info.m_services = static_cast<ServiceFlags>(info.m_services | report.m_services);

    if (report.m_time <= info.m_time || info.fInTried || info.nRefCount == MAX_NEW_REFS) return false;
    // Each further position is twice as hard to get, so that repeating an address gains little.
    return rng.DrawBits(info.nRefCount) == 0;
}

bool AddrManImpl::AddSingle(const CAddress& address, const CNetAddr& source, std::chrono::seconds time_penalty)
{
    if (!address.IsRoutable()) return false;
    // A peer knows best whether it is online itself.
    if (static_cast<const CNetAddr&>(address) == source) time_penalty = 0s;

    std::optional<nid_type> id{LookupId(address)};
    // The entry is refreshed even when it gets no further position and the call returns false.
    if (id && !RefreshEntry(mapInfo.at(*id), address, time_penalty)) return false;

    // For a known address this copy serves only to find the position; the stored entry keeps its
    // first source.
    AddrInfo reported{address, source};
    reported.m_time = Penalised(address.m_time, time_penalty);
    const Position at{NewPosition(reported, source)};
    if (const nid_type occupant_id{NewSlot(at)}; occupant_id != EMPTY_SLOT) {
        // Going on would clear the entry's own slot, and delete the entry if that was its only
        // one.
        if (occupant_id == id) return false;
        const AddrInfo& occupant{mapInfo.at(occupant_id)};
        // An occupant with other positions gives way to an address that is not yet known.
        // Otherwise it has to be of poor quality to be replaced.
        const bool can_spare_it{occupant.nRefCount > 1 && !id};
        if (!can_spare_it && !occupant.IsPoorQuality(NowSeconds())) return false;
    }

    if (!id) id = CreateEntry(reported);
    ClearNew(at);
    PlaceInNew(*id, at);
    LogDebug(QZLog::ADDRMAN, "Added %s%s to new[%i][%i]\n", address.ToStringAddrPort(), MappedASSuffix(address),
             at.bucket, at.slot);
    return true;
}

bool AddrManImpl::AddAddresses(const std::vector<CAddress>& addresses, const CNetAddr& source,
                               std::chrono::seconds time_penalty)
{
    size_t added{0};
    for (const CAddress& address : addresses) {
        if (AddSingle(address, source, time_penalty)) ++added;
    }
    if (added == 0) return false;

    LogDebug(QZLog::ADDRMAN, "Added %i addresses (of %i) from %s: %i tried, %i new\n", added, addresses.size(),
             source.ToStringAddr(), nTried, nNew);
    return true;
}

void AddrManImpl::MarkAttempt(const CService& address, bool count_failure, NodeSeconds time)
{
    AddrInfo* const info{LookupInfo(address)};
    if (!info) return;

    info->nLastAttemptTime = time;
    // Counts a failure only if MarkGood has run for some address since the last counted one, so
    // failures during an outage of our own do not pile up. With a success at 100, an attempt at
    // 110 counts and one at 120 does not; after a success at 130, one at 140 counts again.
    if (count_failure && info->nLastCountedAttemptTime < nLastGoodTime) {
        info->nLastCountedAttemptTime = time;
        ++info->nAttemptCount;
    }
}

void AddrManImpl::MarkConnected(const CService& address, NodeSeconds time)
{
    AddrInfo* const info{LookupInfo(address)};
    if (info && time - info->m_time > UPDATE_INTERVAL_CONNECTED) info->m_time = time;
}

void AddrManImpl::UpdateServices(const CService& address, ServiceFlags services)
{
    // Replaces the services, whereas RefreshEntry only adds to them.
    if (AddrInfo* const info{LookupInfo(address)}) info->m_services = services;
}

// Leaving out an argument means both tables or all networks; a network that was never counted
// gives 0.
size_t AddrManImpl::Count(std::optional<Network> network, std::optional<bool> in_new) const
{
    NetTableCounts counts{static_cast<uint64_t>(nNew), static_cast<uint64_t>(nTried)};
    if (network) {
        const auto found{mapNetCounts.find(*network)};
        if (found == mapNetCounts.end()) return 0;
        counts = found->second;
    }
    if (!in_new) return counts.newCount + counts.triedCount;
    return *in_new ? counts.newCount : counts.triedCount;
}

// For a new entry the position follows from the remembered source, and further positions show only
// in the count.
std::optional<AddrTablePosition> AddrManImpl::FindEntry(const CService& address) const
{
    const auto id{LookupId(address)};
    if (!id) return std::nullopt;

    const AddrInfo& info{mapInfo.at(*id)};
    const Position at{info.fInTried ? TriedPosition(info) : NewPosition(info, info.sourceAddr)};
    return AddrTablePosition{info.fInTried, info.fInTried ? 1 : info.nRefCount, at.bucket, at.slot};
}

// Goes by slots, so a new entry with 3 positions is listed three times, each time with the count
// 3.
std::vector<std::pair<AddrInfo, AddrTablePosition>> AddrManImpl::GetAllEntries(bool from_tried) const
{
    std::vector<std::pair<AddrInfo, AddrTablePosition>> entries;
    const auto table{Table(from_tried)};
    for (int bucket = 0; bucket < std::ssize(table); ++bucket) {
        for (int slot = 0; slot < SLOTS_PER_BUCKET; ++slot) {
            if (table[bucket][slot] == EMPTY_SLOT) continue;
            const AddrInfo& info{mapInfo.at(table[bucket][slot])};
            entries.emplace_back(info, AddrTablePosition{from_tried, from_tried ? 1 : info.nRefCount, bucket, slot});
        }
    }
    return entries;
}
