#pragma once

#include "net/addrman/addr_info.h"
#include "netbase/protocol.h"
#include "serialize/streams.h"
#include "util/time.h"

#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AddrManImpl;
class NetGroupManager;

/// The stored tables were written in a later format that this version cannot read.
class InvalidAddrManVersionError : public std::ios_base::failure
{
public:
    using std::ios_base::failure::failure;
};

/// Remembers the addresses of possible peers, and chooses among them.
///
/// An address waits in the *new* table until we have connected to it, and then moves to the *tried* table. Both tables
/// are of fixed size, and a keyed hash of network groups decides where an address may sit, so that an attacker who
/// holds few groups can fill only a small part of either.
///
/// Any thread may call any member. An address without an entry is ignored unless said otherwise.
class AddrMan
{
public:
    /// An address with the time we last tried it. The address is invalid when there was none to give.
    using Selection = std::pair<CAddress, NodeSeconds>;

    /// `groups` must outlive the manager. The tables are checked in full about once in `check_ratio` operations, or
    /// never for 0; a failed check stops the process.
    AddrMan(const NetGroupManager& groups, bool deterministic, int32_t check_ratio);
    ~AddrMan();

    /// The number of entries, optionally of one network and of the new (true) or the tried (false) table only.
    size_t Count(std::optional<Network> network = std::nullopt, std::optional<bool> in_new = std::nullopt) const;

    /// Learns of `addresses` from `source`, taking their last-seen times to be `time_penalty` earlier than claimed.
    /// Returns whether any of them took a position in the new table.
    bool AddAddresses(const std::vector<CAddress>& addresses, const CNetAddr& source,
                      std::chrono::seconds time_penalty = 0s);

    /// Records a successful connection, and returns whether that moved the entry to the tried table. If its position
    /// there is taken, the move waits as a collision until the occupant has been tested.
    bool MarkGood(const CService& address, NodeSeconds time = NowSeconds());

    /// Records an attempt to connect. At most one failure counts between two successes of any address, so that being
    /// offline does not spoil the tables.
    void MarkAttempt(const CService& address, bool count_failure, NodeSeconds time = NowSeconds());

    /// Refreshes the last-seen time. Call it when a connection ends: any earlier, gossip would betray the connection.
    void MarkConnected(const CService& address, NodeSeconds time = NowSeconds());

    void UpdateServices(const CService& address, ServiceFlags services);

    /// Settles the collisions whose occupant has been tested, or has had time enough.
    void ResolveTriedCollisions();
    /// The occupant of a random collision, for the caller to test.
    Selection PickTriedCollision();

    /// An address to connect to, favouring those that have not failed lately. Empty `networks` allow any.
    Selection SelectAddress(bool new_only = false, const std::vector<Network>& networks = {}) const;

    /// A random sample of at most `max_addresses`, and of at most `max_percent` of all entries; 0 lifts either limit.
    /// With `filtered`, entries of poor quality are left out.
    std::vector<CAddress> GetAddresses(size_t max_addresses, size_t max_percent, std::optional<Network> network,
                                       bool filtered = true) const;

    /// Every occupied position of one table, in order.
    std::vector<std::pair<AddrInfo, AddrTablePosition>> GetAllEntries(bool from_tried) const;

    /// For a new entry, the position that its own source leads to.
    std::optional<AddrTablePosition> FindEntry(const CAddress& address) const;

    /// The tables are copied first, so a slow stream does not hold other threads up.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        const DataStream tables{SerializedTables()};
        s.write({tables.data(), tables.size()});
    }

    /// Reads into an empty manager, from a `DataStream` or a `HashVerifier<AutoFile>`. Throws
    /// `std::ios_base::failure`, after which the manager must be discarded.
    template <typename Stream>
    void Unserialize(Stream& s);

private:
    DataStream SerializedTables() const;

    const std::unique_ptr<AddrManImpl> m_impl;
};
