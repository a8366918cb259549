#pragma once

#include "netbase/protocol.h"
#include "serialize/serialize.h"
#include "util/time.h"
#include "util/uint256.h"

#include <cstdint>

class NetGroupManager;

inline constexpr int TRIED_TABLE_BUCKETS{256};
inline constexpr int NEW_TABLE_BUCKETS{1024};
inline constexpr int SLOTS_PER_BUCKET{64};
/// How many tried buckets the addresses of one network group can reach.
inline constexpr int TRIED_GROUP_SPREAD{8};
/// How many new buckets the addresses reported by one network group can reach.
inline constexpr int NEW_SOURCE_SPREAD{64};
/// How many positions of the new table one entry may hold.
inline constexpr int MAX_NEW_REFS{8};

/// An entry of the address manager: an address and our experience with it. A time of zero means "never".
class AddrInfo : public CAddress
{
public:
    AddrInfo() = default;
    AddrInfo(const CAddress& address, const CNetAddr& source) : CAddress{address}, sourceAddr{source} {}

    // Where the entry belongs under the secret `key`. Stored tables depend on these three.
    int TriedBucketIndex(const uint256& key, const NetGroupManager& groups) const;
    int NewBucketIndex(const uint256& key, const CNetAddr& source, const NetGroupManager& groups) const;
    int BucketSlot(const uint256& key, bool in_new_table, int bucket) const;

    /// Whether the entry is so stale, or has failed so often, that it may be overwritten and is not passed on.
    bool IsPoorQuality(NodeSeconds now) const;
    /// Its weight, at most 1, when an address is chosen to connect to.
    double SelectionChance(NodeSeconds now) const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const int64_t last_success{nLastSuccessTime.time_since_epoch().count()};
        SerializeMany(s, AsBase<CAddress>(*this), sourceAddr, last_success, nAttemptCount);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        int64_t last_success;
        UnserializeMany(s, AsBase<CAddress>(*this), sourceAddr, last_success, nAttemptCount);
        nLastSuccessTime = NodeSeconds{std::chrono::seconds{last_success}};
    }

    NodeSeconds nLastAttemptTime{};
    /// The last attempt that went into `nAttemptCount`.
    NodeSeconds nLastCountedAttemptTime{};
    /// The peer or seed that first told us of the address.
    CNetAddr sourceAddr;
    NodeSeconds nLastSuccessTime{};
    /// The attempts counted since the last success.
    int32_t nAttemptCount{0};
    /// The positions held in the new table; 0 while in the tried one.
    int32_t nRefCount{0};
    bool fInTried{false};
    /// The entry's place in the manager's random order.
    int32_t nRandomIndex{-1};
};

/// Where an entry sits.
struct AddrTablePosition {
    bool tried;
    /// How many positions the entry holds in that table.
    int32_t copies;
    int32_t bucket;
    int32_t position;

    friend bool operator==(const AddrTablePosition&, const AddrTablePosition&) = default;
};
