/*
 * Builds the tables of connection options: listening, choice of peers, proxies, limits and
 * services offered. Nothing is parsed or applied here; the tables only tell `ArgsManager` which
 * names exist, what their help says and which flags restrict them. Defaults are formatted from the
 * named constants, so the help follows when a constant changes. The phases in network_start.cpp
 * read many of these options by the same names, so a renamed option must be changed in both
 * places.
 */
#include "consensus/chain_params.h"
#include "init/defaults.h"
#include "init/option_table.h"
#include "net/ban_manager.h"
#include "net/connman/options.h"
#include "net/local_addresses.h"
#include "netbase/connect.h"
#include "netbase/permissions.h"
#include "netbase/resolve.h"
#include "netbase/tor_control.h"
#include "peer/options.h"
#include "util/format.h"
#include "util/text.h"

#include <array>

namespace init {
namespace {

// Registers the options about being reached by others. The texts for -port and -bind show one
// default for each network, so they are assembled first and then inserted into the table.
void AddListeningOptions(ArgsManager& args)
{
    // Reads the port from the parameters of each network in turn and not from the selected one, so
    // the text can be built before a chain is chosen.
    const std::string ports{
        DefaultsByNetwork(args, [](const CChainParams& params) { return NumberToText(params.GetDefaultPort()); })};
    const std::string onion_binds{DefaultsByNetwork(
        args, [](const CChainParams& params) { return strprintf("127.0.0.1:%u=onion", params.GetDefaultPort() + 1); })};
    // An entry without a third field has no flags beyond the common one. -bind and -port carry
    // `NETWORK_ONLY`: set in the general part of a configuration file, they apply to the main
    // network alone, so that two networks on one machine do not contend for the same address.
    AddOptions(
        args, OptionsCategory::CONNECTION,
        {
            {"-bind=<addr>[:<port>][=onion]",
             strprintf("Listen for peers on this address (default: 0.0.0.0). Write an IPv6 address as [host]:port. "
                       "With =onion, peers that arrive there count as coming through Tor (%s)",
                       onion_binds),
             NETWORK_ONLY},
            {"-discover",
             "Look for this machine's own addresses (default: 1 when listening and no -externalip or -proxy)"},
            {"-externalip=<ip>", "Specify your own public address"},
            {"-listen",
             strprintf("Let other nodes connect to this one (default: %u if no -proxy, -connect or -maxconnections=0)",
                       DEFAULT_LISTEN)},
            {"-natpmp", strprintf("Use PCP or NAT-PMP to map the listening port (default: %u)", DEFAULT_NATPMP)},
            {"-port=<port>",
             strprintf("Listen for connections on <port> (%s). Not relevant for I2P (see doc/i2p.md). If set to a "
                       "value x, the default onion listening port will be set to x+1.",
                       ports),
             NETWORK_ONLY},
            {"-whitebind=<[permissions@]addr>",
             strprintf("Bind to the given address and add permission flags to the peers connecting to it. Use "
                       "[host]:port notation for IPv6. Allowed permissions: %s. Specify multiple permissions separated "
                       "by commas (default: download,noban,mempool,relay). Can be specified multiple times.",
                       Join(PermissionHelp, ", "))},
            {"-whitelist=<[permissions@]IP address or network>",
             "Add permission flags to the peers at this address (1.2.3.4) or in this network (1.2.3.0/24). The "
             "permissions are those of -whitebind. The further flags \"in\" and \"out\" choose whether they apply to "
             "incoming connections, manual ones or both (default: incoming only). Can be specified multiple times."},
        });
}

// Registers the options that decide which peers are called and where addresses come from.
// `ChooseOutboundPeers` reads -addnode, -seednode and -connect, and it is there that -connect
// makes -seednode ineffective.
void AddPeerSelectionOptions(ArgsManager& args)
{
    // -addnode and -connect are `NETWORK_ONLY`, because a peer named for one network is of no use
    // on another. The list in the help of -onlynet comes from `GetNetworkNames`, so it needs no
    // change here when that function's answer does. `DEFAULT_BAN_TIME` is the same constant that
    // `LoadAddressesAndBans` falls back on.
    AddOptions(
        args, OptionsCategory::CONNECTION,
        {
            {"-addnode=<ip>",
             strprintf(
                 "Keep a connection to this node, besides the automatic ones. Can be specified multiple times; "
                 "connections are limited to %u at a time and are counted separately from the -maxconnections limit.",
                 MAX_ADDNODE_CONNECTIONS),
             NETWORK_ONLY},
            {"-asmap=<file>", "Specify asn mapping used for bucketing of the peers. Relative paths will be prefixed by "
                              "the net-specific datadir location. If a bool arg is given (-asmap or -asmap=1), the "
                              "embedded mapping data in the binary will be used."},
            {"-bantime=<n>",
             strprintf("How many seconds a ban lasts when no duration is given (default: %u)", DEFAULT_BAN_TIME)},
            {"-connect=<ip>",
             "Connect to this node and choose no others; -noconnect disables automatic connections without naming any. "
             "Can be specified multiple times.",
             NETWORK_ONLY},
            {"-dns",
             strprintf(
                 "Allow host names in options such as -addnode, -seednode and -connect to be looked up (default: %u)",
                 DEFAULT_NAME_LOOKUP)},
            {"-dnsseed", strprintf("Ask the DNS seeds for peers when too few are known (default: %u unless -connect "
                                   "used or -maxconnections=0)",
                                   DEFAULT_DNSSEED)},
            {"-fixedseeds",
             strprintf("Fall back on the built-in peer addresses when no other source gives any (default: %u)",
                       DEFAULT_FIXEDSEEDS)},
            {"-forcednsseed",
             strprintf("Ask the DNS seeds even when enough peers are known (default: %u)", DEFAULT_FORCEDNSSEED)},
            {"-networkactive", "Take part in the peer-to-peer network from the start (default: 1). The "
                               "setnetworkactive RPC changes this later."},
            {"-onlynet=<net>",
             strprintf(
                 "Make automatic outbound connections only to network <net> (%s). Inbound and manual connections are "
                 "not affected by this option. It can be specified multiple times to allow multiple networks.",
                 Join(GetNetworkNames(), ", "))},
            {"-seednode=<ip>", "Ask this node for peer addresses, then disconnect. Can be specified multiple times. "
                               "During startup, seednodes will be tried before dnsseeds."},
        });
}

// Registers the ways to reach peers through an intermediary: SOCKS5 proxies, the I2P SAM proxy and
// Tor's control port. I2P has its own option, -i2psam, without which `ConfigureI2p` removes the
// network from the reachable ones.
void AddProxyOptions(ArgsManager& args)
{
    // The networks that may follow the equals sign in -proxy. I2P is left out because it is
    // reached through -i2psam. The array holds network values, and `GetNetworkName` turns each
    // into the name shown in the help.
    constexpr std::array PROXIED_NETWORKS{NET_IPV4, NET_IPV6, NET_ONION, NET_CJDNS};
    // Two entries have flags of their own. `DISALLOW_ELISION` refuses a bare -proxy without a
    // value, which would name no proxy to use. `SENSITIVE` on -torpassword keeps the password out
    // of the log when the settings are written there; an option that carries a secret needs this
    // flag.
    AddOptions(
        args, OptionsCategory::CONNECTION,
        {
            {"-cjdnsreachable",
             "This host is on the CJDNS network, so addresses in fc00::/8 belong to it and not to IPv6 (default: 0)"},
            {"-i2pacceptincoming",
             strprintf("Let I2P peers connect through the SAM proxy (default: %u). Ignored if -i2psam is not set.",
                       DEFAULT_I2P_ACCEPT_INCOMING)},
            {"-i2psam=<ip:port>", "I2P SAM proxy to reach I2P peers and accept I2P connections"},
            {"-listenonion",
             strprintf("Publish an onion service through Tor's control port (default: %u)", DEFAULT_LISTEN_ONION)},
            {"-onion=<ip:port>", "The SOCKS5 proxy for onion addresses; -noonion forbids them (default: -proxy)"},
            {"-proxy=<ip>[:<port>][=<network>]",
             strprintf("Connect through SOCKS5 proxy, set -noproxy to disable. Could end in =network to set the proxy "
                       "only for that network. The network can be any of %s. (default: disabled)",
                       Join(PROXIED_NETWORKS, ", ", GetNetworkName)),
             ArgsManager::DISALLOW_ELISION},
            {"-proxyrandomize", strprintf("Randomize credentials for every proxy connection. This enables Tor "
                                          "stream isolation (default: %u)",
                                          DEFAULT_PROXYRANDOMIZE)},
            {"-torcontrol=<ip>:<port>",
             strprintf("Tor control host and port to use if onion listening enabled (default: %s). If no port is "
                       "specified, the default port of %i will be used.",
                       DEFAULT_TOR_CONTROL, DEFAULT_TOR_CONTROL_PORT)},
            {"-torpassword=<pass>", "Tor control port password (default: empty)", SENSITIVE},
        });
}

// Registers the limits on connections, buffers, traffic and waiting times. The help states ranges,
// but the table does not enforce them; that happens where the values are read, as in
// `ReadConnectionLimits`, which moves -inboundrelaypercent into 0 to 100.
void AddLimitOptions(ArgsManager& args)
{
    // Adds up the three kinds of automatic outgoing connections, so the number of reserved slots
    // in the help of -maxconnections cannot drift from the constants. Connections from -addnode
    // and private broadcast are not part of the sum, as they have limits of their own.
    constexpr int OUTGOING_SLOTS{MAX_OUTBOUND_FULL_RELAY_CONNECTIONS + MAX_BLOCK_RELAY_ONLY_CONNECTIONS +
                                 MAX_FEELER_CONNECTIONS};
    // The factor 1000 in the buffer texts is the one that `BufferBytes` applies: -maxsendbuffer=2
    // means 2000 bytes. -maxuploadtarget differs, since a bare number there counts in units of
    // 1048576 bytes. Its default is shown as text, from the same constant that `ReadUploadTarget`
    // parses. The default of -peertimeout is a duration, hence `count()`. That option is
    // `DEBUG_ONLY`, so the ordinary help does not list it.
    AddOptions(
        args, OptionsCategory::CONNECTION,
        {
            {"-inboundrelaypercent=<n>",
             strprintf("The percentage of inbound slots open to peers that relay transactions (0 to 100, default: %u)",
                       DEFAULT_INBOUND_RELAY_PERCENT)},
            {"-maxconnections=<n>",
             strprintf(
                 "Maintain at most <n> automatic connections to peers (default: %u, maximum: %u). %u slots of these "
                 "are reserved for outgoing connections. See -inboundrelaypercent for more information about limits "
                 "applied to transaction relay inbound peers. This limit does not apply to connections manually added "
                 "via -addnode or the addnode RPC, which have a separate limit of %u. It does not apply to short-lived "
                 "private broadcast connections either, which have a separate limit of %u.",
                 DEFAULT_MAX_CONNECTIONS, MAX_AUTOMATIC_CONNECTIONS, OUTGOING_SLOTS, MAX_ADDNODE_CONNECTIONS,
                 MAX_PRIVATE_BROADCAST_CONNECTIONS)},
            {"-maxreceivebuffer=<n>",
             strprintf("Stop reading from a peer while <n>*1000 of its bytes wait to be processed (default: %u)",
                       DEFAULT_MAXRECEIVEBUFFER)},
            {"-maxsendbuffer=<n>",
             strprintf("Stop answering a peer while <n>*1000 bytes wait to be sent to it (default: %u)",
                       DEFAULT_MAXSENDBUFFER)},
            {"-maxuploadtarget=<n>",
             strprintf("Aim to send no more than this in 24 hours, by not serving old blocks to peers that lack the "
                       "'download' permission. 0 = no limit (default: %s). Optional suffix units [k|K|m|M|g|G|t|T] "
                       "(default: M). Lowercase is 1000 base while uppercase is 1024 base",
                       DefaultUploadTargetText)},
            {"-peertimeout=<n>",
             strprintf(
                 "How many seconds a new peer has before it can be dropped for inactivity (minimum: 1, default: %d)",
                 DEFAULT_PEER_CONNECT_TIMEOUT.count()),
             DEBUG_ONLY},
            {"-timeout=<n>",
             strprintf("How many milliseconds to wait for a connection to open (minimum: 1, default: %d)",
                       DEFAULT_CONNECT_TIMEOUT)},
        });
}

// Registers the optional protocol features that the node offers to its peers. Each help text shows
// its default as a number, so a switch that is on appears as 1.
void AddServiceOptions(ArgsManager& args)
{
    // Only -txreconciliation is marked `DEBUG_ONLY`: it still works when given, but shows up only
    // in the extended help.
    AddOptions(
        args, OptionsCategory::CONNECTION,
        {
            {"-peerblockfilters",
             strprintf("Serve compact block filters to peers per ZQP 157 (default: %u)", DEFAULT_PEERBLOCKFILTERS)},
            {"-peerbloomfilters", strprintf("Let peers filter blocks and transactions with bloom filters (default: %u)",
                                            DEFAULT_PEERBLOOMFILTERS)},
            {"-txreconciliation",
             strprintf("Enable transaction reconciliations per ZQP 330 (default: %d)", DEFAULT_TXRECONCILIATION_ENABLE),
             DEBUG_ONLY},
            {"-v2transport", strprintf("Offer peers the encrypted transport (default: %u)", DEFAULT_V2_TRANSPORT)},
        });
}

} // namespace

// Registers the five tables, all under the category `CONNECTION`, so the division into functions
// does not show in the help. A new connection option belongs in just one of them.
void AddConnectionOptions(ArgsManager& args)
{
    AddListeningOptions(args);
    AddPeerSelectionOptions(args);
    AddProxyOptions(args);
    AddLimitOptions(args);
    AddServiceOptions(args);
}

} // namespace init
