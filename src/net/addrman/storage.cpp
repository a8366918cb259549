// The stored form of the address tables:
//
//   format version (1 byte), COMPAT_BASE + the oldest format that can read it (1 byte), bucket key,
//   the number of new entries, of tried entries and of new buckets (4 bytes each),
//   the new entries, the tried entries,
//   for each new bucket a count and that many indexes into the new entries (4 bytes each),
//   the version of the AS map.
//
// Everything else is recomputed, so a file outlives changes to the bucketing.

#include "net/addrman/addrman_impl.h"

#include "crypto/hash_writer.h"
#include "logging/log.h"
#include "net/net_group.h"
#include "serialize/file_streams.h"
#include "util/build_settings.h"
#include "util/format.h"

#include <algorithm>
#include <cassert>
#include <ios>

namespace {

/// The format versions that brought a change.
constexpr uint8_t FORMAT_WITH_BUCKET_MARK{1};
constexpr uint8_t FORMAT_WITH_ASMAP_VERSION{2};
constexpr uint8_t FORMAT_WITH_ADDRV2{3};
constexpr uint8_t ADDR_TABLE_FORMAT_CURRENT{4};

constexpr uint8_t ADDR_TABLE_COMPAT_BASE{32};
/// Makes readers of format 0 distrust the bucket lists.
constexpr int32_t ADDR_TABLE_BUCKET_MARK{1 << 30};

// The decision rests on compat alone; format only appears in the message. Format 9 with compat 35
// is accepted, as 35 - 32 = 3 is not above 4, while compat 37 needs format 5 and is refused. The
// lower bound is tested first because the unsigned subtraction would wrap.
void CheckCompatibility(unsigned format, unsigned compat)
{
    if (compat < ADDR_TABLE_COMPAT_BASE) {
        throw std::ios_base::failure{
            strprintf("Corrupted addrman database: The compat value (%u) is lower than the expected minimum value %u.",
                      compat, unsigned{ADDR_TABLE_COMPAT_BASE})};
    }
    const unsigned lowest_compatible{compat - ADDR_TABLE_COMPAT_BASE};
    if (lowest_compatible > ADDR_TABLE_FORMAT_CURRENT) {
        throw InvalidAddrManVersionError{
            strprintf("Unsupported format of addrman database: %u. It is compatible with formats >=%u, but the maximum "
                      "supported by this version of %s is %u.",
                      format, lowest_compatible, build::PRODUCT_NAME, unsigned{ADDR_TABLE_FORMAT_CURRENT})};
    }
}

// Each entry needs a slot of its own, so a table cannot have more entries than slots. This runs
// before the counts are used to drive the reading loops.
void CheckEntryCounts(int32_t new_count, int32_t tried_count)
{
    constexpr int32_t MAX_NEW{NEW_TABLE_BUCKETS * SLOTS_PER_BUCKET};
    constexpr int32_t MAX_TRIED{TRIED_TABLE_BUCKETS * SLOTS_PER_BUCKET};
    if (new_count < 0 || new_count > MAX_NEW) {
        throw std::ios_base::failure{
            strprintf("Corrupt AddrMan serialization: nNew=%d, should be in [0, %d]", new_count, MAX_NEW)};
    }
    if (tried_count < 0 || tried_count > MAX_TRIED) {
        throw std::ios_base::failure{
            strprintf("Corrupt AddrMan serialization: nTried=%d, should be in [0, %d]", tried_count, MAX_TRIED)};
    }
}

template <typename T, typename Stream>
T Read(Stream& stream)
{
    T value;
    stream >> value;
    return value;
}

} // namespace

void AddrManImpl::Serialize(DataStream& stream) const
{
    ParamsStream s{CAddress::V2_DISK, stream};
    // The compat byte is 32 + 4 = 36, so a reader that knows only formats below 4 refuses the
    // file.
    s << ADDR_TABLE_FORMAT_CURRENT << uint8_t{ADDR_TABLE_COMPAT_BASE + ADDR_TABLE_FORMAT_CURRENT} << nBucketKey;
    s << nNew << nTried << int32_t{NEW_TABLE_BUCKETS ^ ADDR_TABLE_BUCKET_MARK};

    // Maps the id of a new entry to its place in the file. The reader numbers the entries in the
    // order it meets them, so indexes must be given out in exactly the order of writing, starting
    // at 0.
    std::unordered_map<nid_type, int32_t> index_of;
    for (const auto& [id, info] : mapInfo) {
        if (info.fInTried) continue;
        index_of.emplace(id, static_cast<int32_t>(index_of.size()));
        s << info;
    }
    // The counts are already in the stream, and the reader relies on them to find where each
    // section ends.
    assert(std::ssize(index_of) == nNew && std::ssize(mapInfo) == nNew + nTried);
    for (const auto& [id, info] : mapInfo) {
        if (info.fInTried) s << info;
    }

    for (const Bucket& bucket : vvNew) {
        // An entry with several positions is written once, and its index is repeated in each of
        // its buckets. Slot numbers are not stored, since the reader works them out again.
        s << static_cast<int32_t>(SLOTS_PER_BUCKET - std::ranges::count(bucket, EMPTY_SLOT));
        for (const nid_type id : bucket) {
            if (id != EMPTY_SLOT) s << index_of.at(id);
        }
    }
    s << netGroupMan.AsmapVersion();
}

// Fills tables that must still be empty. A failure is thrown as an exception and may leave them
// partly filled, as nothing is rolled back.
template <typename Stream>
void AddrManImpl::Unserialize(Stream& stream)
{
    assert(vRandom.empty());
    const auto format{Read<uint8_t>(stream)};
    CheckCompatibility(format, Read<uint8_t>(stream));
    ParamsStream s{format >= FORMAT_WITH_ADDRV2 ? CAddress::V2_DISK : CAddress::V1_DISK, stream};

    int32_t new_count, tried_count, bucket_count;
    s >> nBucketKey >> new_count >> tried_count >> bucket_count;
    // XOR with the same bit a second time removes the mark and gives back the plain number of
    // buckets. Format 0 wrote the number without a mark.
    if (format >= FORMAT_WITH_BUCKET_MARK) bucket_count ^= ADDR_TABLE_BUCKET_MARK;
    CheckEntryCounts(new_count, tried_count);

    // The id of a new entry is then its index in the file.
    nNextId = 0;
    // Entries start without a position, and even invalid ones are created, because leaving one out
    // would shift the index of all that follow. DeleteUnplacedEntries removes them later.
    for (int32_t i = 0; i < new_count; ++i) {
        CreateEntry(Read<AddrInfo>(s));
    }
    int lost_tried{0};
    // Tried entries come second, so their ids start at new_count and no index accepted below can
    // name one of them.
    for (int32_t i = 0; i < tried_count; ++i) {
        if (!RestoreTriedEntry(Read<AddrInfo>(s))) ++lost_tried;
    }

    // The references are collected first because the AS map version, which helps to decide whether
    // their buckets still hold, comes after them in the file.
    std::vector<BucketReference> references;
    for (int32_t bucket = 0; bucket < bucket_count; ++bucket) {
        for (auto remaining{Read<int32_t>(s)}; remaining > 0; --remaining) {
            const auto index{Read<int32_t>(s)};
            // An index out of range is dropped after it has been read, so the stream stays in
            // step.
            if (index >= 0 && index < new_count) references.push_back({bucket, index});
        }
    }
    const uint256 asmap_version{format >= FORMAT_WITH_ASMAP_VERSION ? Read<uint256>(s) : uint256{}};
    RestoreNewPositions(references, bucket_count == NEW_TABLE_BUCKETS && asmap_version == netGroupMan.AsmapVersion());

    // Has to come after the positions are restored and before the check, which reports a new entry
    // without a position as a fault.
    const int lost_new{DeleteUnplacedEntries()};
    if (lost_new + lost_tried > 0) {
        LogDebug(QZLog::ADDRMAN, "addrman lost %i new and %i tried addresses due to collisions or invalid addresses\n",
                 lost_new, lost_tried);
    }
    if (const int code{CheckAddrman()}; code != 0) {
        throw std::ios_base::failure{strprintf("Corrupt data. Consistency check failed with code %s", code)};
    }
}

template void AddrManImpl::Unserialize(DataStream&);
template void AddrManImpl::Unserialize(HashVerifier<AutoFile>&);

// Drops the entry when it is invalid or its slot is taken, so the first in the file wins. The flag
// is set before CreateEntry because AdjustCounts chooses the counter by it.
bool AddrManImpl::RestoreTriedEntry(AddrInfo info)
{
    nid_type& slot{TriedSlot(TriedPosition(info))};
    if (!info.IsValid() || slot != EMPTY_SLOT) return false;
    info.fInTried = true;
    slot = CreateEntry(info);
    return true;
}

// Tries the stored bucket first, if buckets are kept, and then the one that follows from the
// remembered source. If that slot is occupied too, the reference is lost, and an entry that loses
// all of them is left to DeleteUnplacedEntries.
void AddrManImpl::RestoreNewPositions(const std::vector<BucketReference>& references, bool keep_buckets)
{
    if (!keep_buckets) {
        LogDebug(QZLog::ADDRMAN, "Bucketing method was updated, re-bucketing addrman entries from disk\n");
    }

    const auto try_place{[this](nid_type id, Position at) {
        if (NewSlot(at) != EMPTY_SLOT) return false;
        PlaceInNew(id, at);
        return true;
    }};
    for (const auto& [bucket, id] : references) {
        const AddrInfo& info{mapInfo.at(id)};
        if (!info.IsValid() || info.nRefCount == MAX_NEW_REFS) continue;
        if (keep_buckets && try_place(id, NewPositionIn(bucket, info))) continue;
        try_place(id, NewPosition(info, info.sourceAddr));
    }
}

int AddrManImpl::DeleteUnplacedEntries()
{
    // The ids are gathered first because DeleteEntry erases from mapInfo, which would invalidate
    // the iterator of the loop.
    std::vector<nid_type> unplaced;
    for (const auto& [id, info] : mapInfo) {
        if (!info.fInTried && info.nRefCount == 0) unplaced.push_back(id);
    }
    for (const nid_type id : unplaced) {
        DeleteEntry(id);
    }
    return static_cast<int>(unplaced.size());
}
