/*
 * Formats the peers table of -netinfo. Add turns each getpeerinfo entry into finished text cells,
 * keeping the direction and the minimum ping as values to sort by. Text then sorts the entries,
 * measures the columns and prints heading, lines and units. Widths can only be settled once the
 * peers have all been added, so Text comes last.
 */
#include "apps/quorvane-cli/peer_listing.h"

#include "util/format.h"
#include "util/text.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

constexpr int64_t SECONDS{1};
constexpr int64_t MINUTES{60};
// Below any measured ping, so a peer without one sorts first in its direction; PingText leaves its
// cell blank.
constexpr double NO_PING{-1};

// A type that is not in the table, such as "inbound", gives an empty cell.
std::string ConnectionLabel(const std::string& type)
{
    constexpr std::pair<std::string_view, const char*> LABELS[]{
        {"outbound-full-relay", "full"}, {"block-relay-only", "block"}, {"manual", "manual"}, {"feeler", "feeler"},
        {"addr-fetch", "addr"},          {"private-broadcast", "priv"},
    };
    for (const auto& [name, label] : LABELS) {
        if (type == name) return label;
    }
    return "";
}

// "v2" gives "2", and a missing member counts as "v1". Names of another shape, such as
// "detecting", give an empty cell.
std::string TransportDigit(const JsonValue& transport)
{
    const std::string name{transport.IsNull() ? "v1" : transport.GetString()};
    return name.size() == 2 && name[0] == 'v' ? name.substr(1) : "";
}

double PingSeconds(const JsonValue& ping)
{
    return ping.IsNull() ? NO_PING : ping.GetReal();
}

// Converts to whole milliseconds: 0.0234 becomes "23". Up to 999999 fits the seven-character
// column with a blank to spare; 1000 seconds would need seven digits and is shown as "-".
std::string PingText(double seconds)
{
    constexpr double WIDEST{999'999};
    if (seconds < 0) return "";
    const double milliseconds{std::round(seconds * 1000)};
    return milliseconds > WIDEST ? "-" : NumberToText(static_cast<int>(milliseconds));
}

// The fallback applies to an absent member alone; a false that was sent stays false.
bool FlagOr(const JsonValue& flag, bool fallback)
{
    return flag.IsNull() ? fallback : flag.GetBool();
}

/// An absent number counts as 0.
std::string NonZeroOr(const JsonValue& number, const char* fallback)
{
    const int64_t value{number.IsNull() ? 0 : number.GetInt<int64_t>()};
    return value != 0 ? NumberToText(value) : fallback;
}

} // namespace

// Takes the first letter in lower case, with two exceptions: NETWORK_LIMITED would otherwise share
// "n" with NETWORK, and P2P_V2 is shown by its digit. NETWORK, WITNESS, NETWORK_LIMITED and P2P_V2
// together give "nwl2".
std::string ServiceLetters(const JsonValue& names)
{
    std::string letters;
    for (size_t i{0}; i < names.size(); ++i) {
        const std::string& name{names[i].GetString()};
        letters += name == "P2P_V2" ? '2' : name == "NETWORK_LIMITED" ? 'l' : AsciiToLower(name[0]);
    }
    return letters;
}

std::string PeerListing::Since(const JsonValue& event, int64_t seconds) const
{
    const int64_t time{event.GetInt<int64_t>()};
    // The division drops the remainder, so 119 seconds counted in minutes give "1".
    return time <= 0 ? "" : NumberToText((m_now - time) / seconds);
}

void PeerListing::Add(const JsonValue& peer, std::string_view network_tag)
{
    // The minimum ping is stored twice, as a number for sorting and as text for its cell. The
    // high_bandwidth cell is always two characters, so the "*" keeps its place when the "." is
    // missing.
    NetinfoPeerEntry entry{
        .outbound = !peer["inbound"].GetBool(),
        .min_ping = PingSeconds(peer["minping"]),
        .type = ConnectionLabel(peer["connection_type"].GetString()),
        .network = std::string{network_tag},
        .services = ServiceLetters(peer["servicesnames"]),
        .transport = TransportDigit(peer["transport_protocol_type"]),
        .best_ping = PingText(PingSeconds(peer["minping"])),
        .ping = PingText(PingSeconds(peer["pingtime"])),
        .send = Since(peer["lastsend"], SECONDS),
        .recv = Since(peer["lastrecv"], SECONDS),
        .txn = Since(peer["last_transaction"], MINUTES),
        .blk = Since(peer["last_block"], MINUTES),
        .high_bandwidth = {peer["zqp152_hb_to"].GetBool() ? '.' : ' ', peer["zqp152_hb_from"].GetBool() ? '*' : ' '},
        .addr_processed = NonZeroOr(peer["addr_processed"], FlagOr(peer["addr_relay_enabled"], false) ? "" : "."),
        .addr_limited = NonZeroOr(peer["addr_rate_limited"], ""),
        .age = Since(peer["conntime"], MINUTES),
        .mapped_as = NonZeroOr(peer["mapped_as"], ""),
        .id = NumberToText(peer["id"].GetInt<int64_t>()),
        .address = peer["addr"].GetString(),
        .version = NumberToText(peer["version"].GetInt<int>()) + peer["subver"].GetString(),
    };
    // The star fills an empty cell only; a peer with a known transaction time keeps its minutes. A
    // missing "relaytxes" counts as true.
    if (entry.txn.empty() && !FlagOr(peer["relaytxes"], true)) entry.txn = "*";
    // The text is exactly "0" when the version is 0 and the subversion is empty, so there is
    // nothing to show.
    if (entry.version == "0") entry.version.clear();
    m_entries.push_back(std::move(entry));
}

// `least` serves as the running maximum, and the member pointer lets one loop measure any text
// column.
size_t PeerListing::Width(std::string NetinfoPeerEntry::*column, size_t least) const
{
    for (const NetinfoPeerEntry& entry : m_entries) {
        least = std::max(least, (entry.*column).size());
    }
    return least;
}

std::string PeerListing::Text()
{
    using Entry = NetinfoPeerEntry;
    if (m_entries.empty()) return "";
    // Sorts the stored entries in place, which is why Text is not const. False orders before true,
    // so inbound peers come first.
    std::ranges::sort(m_entries, {}, [](const Entry& entry) { return std::pair{entry.outbound, entry.min_ping}; });

    const size_t services{Width(&Entry::services, 6)};
    const size_t addr_processed{Width(&Entry::addr_processed, 5)};
    const size_t addr_limited{Width(&Entry::addr_limited, 6)};
    const size_t age{Width(&Entry::age, 5)};
    // Either 7, the length of " asmap ", or 0 if no peer has a value. At width 0 the empty cells
    // print nothing and the column disappears.
    const size_t mapped_as{Width(&Entry::mapped_as, 0) > 0 ? 7u : 0u};
    const size_t id{Width(&Entry::id, 2)};
    // One blank more than the longest address keeps the version apart from it.
    const size_t address{Width(&Entry::address, 0) + 1};
    // Used for the heading and for each peer, so an optional column is shown or hidden in both
    // alike.
    const auto line_end = [&](const std::string& id_cell, const std::string& address_cell,
                              const std::string& version_cell) {
        return strprintf("%*s %s%s\n", id, id_cell, m_show_address ? strprintf("%-*s", address, address_cell) : "",
                         m_show_version ? version_cell : "");
    };

    std::string text{strprintf("<->   type   net %*s  v  mping   ping send recv  txn  blk  hb %*s%*s%*s ", services,
                               "serv", addr_processed, "addrp", addr_limited, "addrl", age, "age")};
    text += (mapped_as > 0 ? " asmap " : "") + line_end("id", "address", "version");
    for (const Entry& peer : m_entries) {
        text += strprintf("%3s %6s %5s %*s %2s", peer.outbound ? "out" : "in", peer.type, peer.network, services,
                          peer.services, peer.transport);
        text += strprintf("%7s%7s%5s%5s%5s%5s  %2s ", peer.best_ping, peer.ping, peer.send, peer.recv, peer.txn,
                          peer.blk, peer.high_bandwidth);
        text += strprintf("%*s%*s%*s%*s ", addr_processed, peer.addr_processed, addr_limited, peer.addr_limited, age,
                          peer.age, mapped_as, peer.mapped_as);
        text += line_end(peer.id, peer.address, peer.version);
    }
    // The line of units below the table. The empty text padded to the width of services moves the
    // units along with the columns when services grow wider.
    return text + strprintf("                %*s         ms     ms  sec  sec  min  min                %*s\n\n",
                            services, "", age, "min");
}
