/*
 * Registers the options of the RPC and REST server under OptionsCategory::RPC. AddRpcOptions is
 * the entry point: it works out the text of the default ports, has AddAccessOptions add the rows
 * on who may connect and with which rights, and then adds those on addresses, limits and threads.
 * The values are not read here; CheckHostPortOptions later checks the form of -rpcport and
 * -rpcbind.
 */
#include "common/chain_selection.h"
#include "http/service.h"
#include "init/defaults.h"
#include "init/option_table.h"
#include "rpc/method.h"
#include "util/format.h"
#include "util/text.h"

namespace init {
namespace {

// SENSITIVE marks the three rows that carry credentials, including the user name. A new option
// that holds a secret needs the flag as well.
void AddAccessOptions(ArgsManager& args)
{
    // These texts are plain strings, so the defaults in them do not follow any constant and must
    // be edited by hand when the behaviour changes. The umask 0077 clears all rights of group and
    // others: a file asked for with mode 0666 ends up as 0600. Repeated whitelists for one user
    // narrow each other, so "a,b" and "b,c" leave only b.
    AddOptions(
        args, OptionsCategory::RPC,
        {
            {"-rpcallowip=<ip>",
             "Let JSON-RPC clients connect from here: a single IP (1.2.3.4), a network/netmask "
             "(1.2.3.0/255.255.255.0), a network/CIDR (1.2.3.0/24), or anywhere (0.0.0.0/0 or ::/0). RFC4193 is "
             "allowed only if -cjdnsreachable=0. Can be specified multiple times."},
            {"-rpcauth=<userpw>",
             "A JSON-RPC user whose password is not stored, in the form <USERNAME>:<SALT>$<HASH>. The hash is the "
             "HMAC-SHA-256 of the password, keyed with the salt, in hexadecimal; doc/rpc.md shows how to make one. "
             "Can be specified multiple times.",
             SENSITIVE},
            {"-rpccookiefile=<loc>", "Where to write the authentication cookie. A relative path starts in the "
                                     "network's data directory. (default: data dir)"},
            {"-rpccookieperms=<readable-by>", "Set permissions on the RPC auth cookie file so that it is readable by "
                                              "[owner|group|all] (default: owner [via umask 0077])"},
            {"-rpcpassword=<pw>", "Password for JSON-RPC connections", SENSITIVE},
            {"-rpcuser=<user>", "Username for JSON-RPC connections", SENSITIVE},
            {"-rpcwhitelist=<whitelist>",
             "Restrict a user to some commands, in the form <USERNAME>:<rpc 1>,<rpc 2>,...,<rpc n>. A user with "
             "several whitelists may call only what all of them name. See also -rpcwhitelistdefault."},
            {"-rpcwhitelistdefault", "Whether a user without a whitelist is refused every command (default: 1 if any "
                                     "-rpcwhitelist is set, otherwise 0)"},
        });
}

} // namespace

void AddRpcOptions(ArgsManager& args)
{
    // No list of networks is passed here, unlike for the other defaults by network. The port is
    // held by the base parameters and not by CChainParams, hence the detour through the chain
    // type.
    const std::string ports{DefaultsByNetwork(args, [](const CChainParams& params) {
        return NumberToText(CreateBaseChainParams(params.GetChainType())->RPCPort());
    })};
    AddAccessOptions(args);
    // The port and the bind address are NETWORK_ONLY, as a value that suits one network would
    // clash with the default ports of another.
    AddOptions(
        args, OptionsCategory::RPC,
        {
            {"-rest", strprintf("Accept public REST requests (default: %u)", DEFAULT_REST_ENABLE)},
            {"-rpcbind=<addr>[:port]",
             "Listen for JSON-RPC connections on this address. Traffic is not encrypted, so keep it off networks that "
             "you do not trust. This option is ignored unless -rpcallowip is also passed. A port given here overrides "
             "-rpcport; write an IPv6 address as [host]:port. Can be specified multiple times (default: 127.0.0.1 and "
             "::1 i.e., localhost)",
             NETWORK_ONLY},
            {"-rpcdoccheck",
             strprintf("Fail a command whose result differs from what its help describes (default: %u)",
                       DEFAULT_RPC_DOC_CHECK),
             DEBUG_ONLY},
            {"-rpcmaxconnections=<n>",
             strprintf("The maximum number of connected HTTP clients (default: %d)", DEFAULT_HTTP_MAX_CONNECTIONS)},
            {"-rpcport=<port>", strprintf("Listen for JSON-RPC connections on <port> (%s)", ports), NETWORK_ONLY},
            {"-rpcservertimeout=<n>",
             strprintf("Disconnect an HTTP client that has been idle for <n> seconds (default: %d)",
                       DEFAULT_HTTP_SERVER_TIMEOUT),
             DEBUG_ONLY},
            {"-rpcthreads=<n>", strprintf("How many requests are served at once (default: %d)", DEFAULT_HTTP_THREADS)},
            {"-rpcworkqueue=<n>",
             strprintf("How many requests may wait for a free thread (default: %d)", DEFAULT_HTTP_WORKQUEUE),
             DEBUG_ONLY},
            {"-server", "Accept command line and JSON-RPC commands"},
        });
}

} // namespace init
