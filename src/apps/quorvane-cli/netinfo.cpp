/*
 * Builds the -netinfo dashboard from one batch of getpeerinfo and getnetworkinfo. BuildRequest
 * turns the words into a level and an outbound filter, kept in the handler, so it has to run
 * before HandleReply. HandleReply passes each peer of a known network to PeerCounts and, if level
 * and filter allow, to PeerListing. The text is then joined as heading, listing, counts and local
 * addresses.
 */
#include "apps/quorvane-cli/netinfo.h"

#include "apps/quorvane-cli/peer_listing.h"
#include "common/args.h"
#include "util/build_settings.h"
#include "util/client_version.h"
#include "util/format.h"
#include "util/parse.h"
#include "util/text.h"
#include "util/time.h"

#include <algorithm>
#include <array>

namespace {

// Compared with the "version" of getnetworkinfo: 209900 passes, 209899 is refused.
constexpr int OLDEST_SERVER_VERSION{209900};

struct NetworkLabel {
    /// As the server reports it.
    std::string_view name;
    // Heads a column of the counts table and fills the net cell of the listing. That cell is five
    // characters wide, so a longer tag would push the rest of the line to the right.
    std::string_view tag;
    /// It gets a column only while some peer uses it.
    bool hidden{false};
};

// The position of an entry is the network index used throughout PeerCounts, whose array takes its
// size from here.
constexpr auto NETWORKS{std::to_array<NetworkLabel>({
    {"not_publicly_routable", "npr", true},
    {"ipv4", "ipv4"},
    {"ipv6", "ipv6"},
    {"onion", "onion"},
    {"i2p", "i2p"},
    {"cjdns", "cjdns"},
    {"internal", "int", true},
})};

// Gives the position in NETWORKS, such as 2 for "ipv6", or nothing for a name that is not in the
// table.
std::optional<size_t> FindNetwork(const JsonValue& name)
{
    const auto network{std::ranges::find(NETWORKS, name.GetString(), &NetworkLabel::name)};
    if (network == NETWORKS.end()) return std::nullopt;
    return network - NETWORKS.begin();
}

/// The table of peers by direction and network.
class PeerCounts
{
public:
    // Raises four cells for one peer. An inbound onion peer, network 3, adds one to columns 3 and
    // 7 of the INBOUND row and the same of the TOTAL row, 7 being the sum over all networks.
    void Add(const JsonValue& peer, size_t network)
    {
        for (const Row row : {peer["inbound"].GetBool() ? INBOUND : OUTBOUND, TOTAL}) {
            ++m_counts[row][network];
            ++m_counts[row].back();
        }
        // The comparison adds 0 or 1.
        m_block_relay_count += peer["connection_type"].GetString() == "block-relay-only";
        m_manual_count += peer["connection_type"].GetString() == "manual";
    }

    /// `networks` is that member of getnetworkinfo.
    std::string Text(const JsonValue& networks) const
    {
        const std::vector<size_t> columns{Columns(networks)};
        std::string text{"     "};
        for (const size_t network : columns) {
            text += strprintf("%8s", NETWORKS[network].tag);
        }
        // The manual heading depends on the same condition as its cell in the "out" row below;
        // change both together.
        text += m_manual_count > 0 ? "   total   block  manual" : "   total   block";
        for (const auto& [row, label] : {std::pair{INBOUND, "in"}, {OUTBOUND, "out"}, {TOTAL, "total"}}) {
            text += strprintf("\n%-5s", label);
            for (const size_t network : columns) {
                text += strprintf("%8i", m_counts[row][network]);
            }
            // Can exceed the sum of the columns shown, since a peer may use a network that is
            // listed in NETWORKS but not reported as reachable.
            text += strprintf("   %5i", m_counts[row].back());
            if (row == OUTBOUND) text += strprintf("   %5i", m_block_relay_count);
            if (row == OUTBOUND && m_manual_count > 0) text += strprintf("   %5i", m_manual_count);
        }
        return text;
    }

private:
    // Unscoped so that a row indexes m_counts directly; ROW_COUNT is the number of rows and must
    // stay last.
    enum Row { INBOUND, OUTBOUND, TOTAL, ROW_COUNT };

    // Reachable networks come first, in the server's order, then the hidden ones that have a peer.
    // Call it after the peers are added, as the counts decide on the hidden columns.
    std::vector<size_t> Columns(const JsonValue& networks) const
    {
        std::vector<size_t> columns;
        for (const JsonValue& network : networks.GetValues()) {
            if (!network["reachable"].GetBool()) continue;
            if (const auto known{FindNetwork(network["name"])}) columns.push_back(*known);
        }
        for (size_t network{0}; network < NETWORKS.size(); ++network) {
            if (NETWORKS[network].hidden && m_counts[TOTAL][network] > 0) columns.push_back(network);
        }
        return columns;
    }

    /// The last column counts all networks.
    std::array<std::array<int, NETWORKS.size() + 1>, ROW_COUNT> m_counts{};
    int m_block_relay_count{0};
    int m_manual_count{0};
};

std::string ChainSuffix(ChainType chain)
{
    // The suffix brings its own leading space, because Heading puts it straight after the version.
    // The main chain adds nothing.
    if (chain == ChainType::MAIN) return "";
    return chain == ChainType::TESTNET ? " testnet" : " " + ChainTypeName(chain);
}

std::string Heading(const JsonValue& node, bool with_services)
{
    return strprintf("%s client %s%s - server %i%s%s\n\n", build::PRODUCT_NAME, FullVersionString(),
                     ChainSuffix(gArgs.GetChainType()), node["protocolversion"].GetInt<int>(),
                     node["subversion"].GetString(),
                     with_services ? " - services " + ServiceLetters(node["localservicesnames"]) : "");
}

// Turns "NETWORK" and "P2P_V2" into "network, p2p v2".
std::string ServiceNamesText(const JsonValue& names)
{
    std::string text{AsciiToLower(Join(names.GetValues(), ", ", &JsonValue::GetString))};
    std::ranges::replace(text, '_', ' ');
    return text;
}

// The result follows directly on "Local addresses", so it starts with a colon or a line break. The
// first pass finds the longest address, and one more blank keeps the port apart from it.
std::string LocalAddressesText(const JsonValue& addresses)
{
    if (addresses.empty()) return ": n/a\n";
    size_t width{0};
    for (const JsonValue& local : addresses.GetValues()) {
        width = std::max(width, local["address"].GetString().size() + 1);
    }
    return Join(addresses.GetValues(), "", [&](const JsonValue& local) {
        return strprintf("\n%-*s    port %6i    score %6i", width, local["address"].GetString(),
                         local["port"].GetInt<int>(), local["score"].GetInt<int>());
    });
}

// Returns the exception for the caller to throw. An explanation must end in a blank, as another
// sentence follows it.
std::runtime_error BadArgument(std::string_view what, const std::string& word, std::string_view explanation = "")
{
    return std::runtime_error{
        strprintf("invalid -netinfo %s argument: %s\n%sFor more information, run: quorvane-cli -netinfo help", what,
                  word, explanation)};
}

} // namespace

JsonValue NetinfoRequestHandler::BuildRequest(std::span<const std::string> words)
{
    if (!words.empty()) {
        // Parsing as uint8_t sets the limit: "9" is lowered to 4, while "256" does not fit and is
        // an error.
        const auto level{ToIntegral<uint8_t>(words[0])};
        if (!level) throw BadArgument("level", words[0]);
        m_level = std::min<int>(*level, NETINFO_LEVEL_MAX);
    }
    if (words.size() > 1) {
        // Tested before the word itself, so at level 0 even a correct "outonly" is refused. Words
        // after the second are ignored.
        if (m_level == 0) {
            throw BadArgument("outonly", words[1],
                              "The outonly argument is only valid for a level greater than 0 (the first argument). ");
        }
        if (words[1] != "o" && words[1] != "outonly") throw BadArgument("outonly", words[1]);
        m_outbound_only = true;
    }
    // HandleReply relies on this order: replies[0] holds the peers, replies[1] the node.
    return BatchOf({"getpeerinfo", "getnetworkinfo"});
}

JsonValue NetinfoRequestHandler::HandleReply(const JsonValue& reply) const
{
    const std::vector<JsonValue> replies{RepliesOf(reply, 2)};
    // If either call failed, its error reply is returned unchanged, before a result is read.
    if (const auto failed{std::ranges::find_if(replies, IsError)}; failed != replies.end()) return *failed;
    const JsonValue& peers{replies[0]["result"]};
    const JsonValue& node{replies[1]["result"]};
    if (node["version"].GetInt<int>() < OLDEST_SERVER_VERSION) {
        throw std::runtime_error{"-netinfo requires quorvaned server to be running v0.21.0 and up"};
    }

    PeerCounts counts;
    PeerListing listing{m_level, GetTimeSeconds()};
    for (const JsonValue& peer : peers.GetValues()) {
        const auto network{FindNetwork(peer["network"])};
        // A peer on an unknown network is left out of the totals too.
        if (!network) continue;
        counts.Add(peer, *network);
        // The outbound filter affects the listing alone; inbound peers are still counted.
        if (m_level > 0 && !(m_outbound_only && peer["inbound"].GetBool())) listing.Add(peer, NETWORKS[*network].tag);
    }

    // At level 0 no peer was added, so the listing is empty. The services are then spelled out
    // below the counts instead of shown as letters in the heading.
    std::string text{Heading(node, m_level > 0) + listing.Text() + counts.Text(node["networks"])};
    if (m_level == 0) text += strprintf("\n\nLocal services: %s", ServiceNamesText(node["localservicesnames"]));
    return ReplyWith(text + "\n\nLocal addresses" + LocalAddressesText(node["localaddresses"]));
}
