#pragma once

#include "net/addrman/addr_info.h"
#include "net/addrman/addrman.h"
#include "netbase/address_hashers.h"
#include "util/random.h"
#include "util/sync.h"
#include "util/uint256.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/// The tables behind `AddrMan`, whose contracts hold for the members of the same names. It is not thread-safe by
/// itself: `AddrMan` makes every call under `mutex`.
class AddrManImpl
{
public:
    AddrManImpl(const NetGroupManager& groups, bool deterministic, int32_t check_ratio);
    ~AddrManImpl();

    Mutex mutex;

    // tables.cpp
    size_t Count(std::optional<Network> network, std::optional<bool> in_new) const;
    bool AddAddresses(const std::vector<CAddress>& addresses, const CNetAddr& source,
                      std::chrono::seconds time_penalty);
    void MarkAttempt(const CService& address, bool count_failure, NodeSeconds time);
    void MarkConnected(const CService& address, NodeSeconds time);
    void UpdateServices(const CService& address, ServiceFlags services);
    std::optional<AddrTablePosition> FindEntry(const CService& address) const;
    std::vector<std::pair<AddrInfo, AddrTablePosition>> GetAllEntries(bool from_tried) const;

    // tried.cpp
    bool MarkGood(const CService& address, bool test_before_evict, NodeSeconds time);
    void ResolveTriedCollisions();
    AddrMan::Selection PickTriedCollision();

    // selection.cpp
    AddrMan::Selection SelectAddress(bool new_only, const std::vector<Network>& networks);
    std::vector<CAddress> GetAddresses(size_t max_addresses, size_t max_percent, std::optional<Network> network,
                                       bool filtered);

    // storage.cpp
    void Serialize(DataStream& stream) const;
    template <typename Stream>
    void Unserialize(Stream& stream);

    // check.cpp
    /// Runs `CheckAddrman` at the configured ratio, and stops the process if it fails.
    void Check();
    /// 0 if all the structures agree, otherwise a negative code for the first disagreement.
    int CheckAddrman() const;

private:
    class ConsistencyCheck;

    using nid_type = int64_t;
    static constexpr nid_type EMPTY_SLOT{-1};
    using Bucket = std::array<nid_type, SLOTS_PER_BUCKET>;

    struct Position {
        int bucket;
        int slot;
    };

    struct NetTableCounts {
        uint64_t newCount{0};
        uint64_t triedCount{0};

        friend bool operator==(const NetTableCounts&, const NetTableCounts&) = default;
    };

    /// A stored claim that the new entry with this index belongs in this bucket.
    struct BucketReference {
        int bucket;
        nid_type index;
    };

    Position TriedPosition(const AddrInfo& info) const;
    Position NewPosition(const AddrInfo& info, const CNetAddr& source) const;
    Position NewPositionIn(int bucket, const AddrInfo& info) const;
    nid_type& TriedSlot(Position at) { return vvTried[at.bucket][at.slot]; }
    nid_type& NewSlot(Position at) { return vvNew[at.bucket][at.slot]; }
    std::span<const Bucket> Table(bool tried) const;

    std::optional<nid_type> LookupId(const CService& address) const;
    AddrInfo* LookupInfo(const CService& address);
    /// Adds `delta` to the counts of the table that `info` says it is in.
    void AdjustCounts(const AddrInfo& info, int delta);
    /// Stores and counts an entry, without giving it a position.
    nid_type CreateEntry(const AddrInfo& info);
    /// Forgets a new entry that holds no position.
    void DeleteEntry(nid_type id);
    void SwapRandomOrder(size_t first, size_t second);
    /// Gives an empty position of the new table to an entry.
    void PlaceInNew(nid_type id, Position at);
    /// Empties a position of the new table, and deletes its entry if that was its last.
    void ClearNew(Position at);
    /// " mapped to AS<n>" for a log line, or nothing.
    std::string MappedASSuffix(const CNetAddr& address) const;

    bool AddSingle(const CAddress& address, const CNetAddr& source, std::chrono::seconds time_penalty);
    /// Merges a fresh report into a known entry, and returns whether it earns a further position.
    bool RefreshEntry(AddrInfo& info, const CAddress& report, std::chrono::seconds time_penalty);

    void MakeTried(nid_type id);
    void RemoveFromNewTable(nid_type id);
    void DemoteToNew(Position tried_position);
    /// Whether the collision is settled, one way or the other.
    bool ResolveCollision(nid_type id, NodeSeconds now);

    /// The first entry from a random slot of a random bucket on that is on one of `networks`, or null.
    const AddrInfo* ProbeTable(bool tried, const std::vector<Network>& networks);

    /// False if the entry has no valid address or its position is taken.
    bool RestoreTriedEntry(AddrInfo info);
    void RestoreNewPositions(const std::vector<BucketReference>& references, bool keep_buckets);
    /// Returns how many there were.
    int DeleteUnplacedEntries();

    const NetGroupManager& netGroupMan;
    const int32_t nCheckRatio;
    FastRandomContext rng;
    /// The secret that keeps others from predicting positions.
    uint256 nBucketKey;

    nid_type nNextId{0};
    std::unordered_map<nid_type, AddrInfo> mapInfo;
    std::unordered_map<CService, nid_type, SaltedServiceHasher> mapAddrToId;
    /// Every id once, shuffled a little further by each sample.
    std::vector<nid_type> vRandom;

    std::array<Bucket, TRIED_TABLE_BUCKETS> vvTried;
    std::array<Bucket, NEW_TABLE_BUCKETS> vvNew;
    int32_t nTried{0};
    /// Entries, not positions.
    int32_t nNew{0};
    std::unordered_map<Network, NetTableCounts> mapNetCounts;

    /// The last success of any address. It starts later than "never", so that a first failure counts.
    NodeSeconds nLastGoodTime{1s};
    /// New entries that have earned a tried position which is still taken.
    std::set<nid_type> setTriedCollisions;
};
