#pragma once

#include "json/json_value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One letter for each name of a service.
std::string ServiceLetters(const JsonValue& names);

/// The table of -netinfo that has a line for each peer.
class PeerListing
{
public:
    /// `level` decides on the address and version columns; ages are counted up to the Unix time `now`.
    PeerListing(int level, int64_t now)
        : m_show_address{level == 2 || level == 4}, m_show_version{level >= 3}, m_now{now}
    {}

    /// `peer` is an entry of getpeerinfo. Throws if it lacks a member that every server gives.
    void Add(const JsonValue& peer, std::string_view network_tag);

    /// Inbound peers first, each direction by minimum ping. Empty if no peer was added.
    std::string Text();

private:
    /// The cells of one line, and what the lines are sorted by.
    struct NetinfoPeerEntry {
        bool outbound;
        double min_ping;
        std::string type, network, services, transport, best_ping, ping, send, recv, txn, blk, high_bandwidth;
        std::string addr_processed, addr_limited, age, mapped_as, id, address, version;
    };

    /// The longest text of a column, but at least `least`.
    size_t Width(std::string NetinfoPeerEntry::*column, size_t least) const;
    /// The time since `event` in units of `seconds`; empty for an event that has not happened.
    std::string Since(const JsonValue& event, int64_t seconds) const;

    bool m_show_address;
    bool m_show_version;
    int64_t m_now;
    std::vector<NetinfoPeerEntry> m_entries;
};
