/*
 * Registers the client's options and their help texts with an ArgsManager. SetupCliArgs is the
 * entry point and calls one helper for each group, plus the shared function for choosing a chain.
 * The flags say which forms of an option are accepted, and the category says under which heading
 * it belongs. Many defaults in the texts are formatted from constants, so the help follows when a
 * constant changes. Values are not read or acted on here.
 */
#include "apps/quorvane-cli/options.h"

#include "apps/quorvane-cli/netinfo.h"
#include "common/args.h"
#include "common/chain_selection.h"
#include "mining/mining_options.h"
#include "util/format.h"

namespace {

using enum OptionsCategory;

constexpr unsigned ANY{ArgsManager::ALLOW_ANY};
// For options where the -no form would leave no usable value, such as -nocolor or -nodatadir.
constexpr unsigned NO_NEGATION{ANY | ArgsManager::DISALLOW_NEGATION};

// Creates the parameters of the given chain just to read its port. This does not depend on the
// selected network, so the help can name the ports of several chains at once.
uint16_t RpcPort(ChainType chain)
{
    return CreateBaseChainParams(chain)->RPCPort();
}

void AddGeneralOptions(ArgsManager& args)
{
    // The file name comes from a constant, so the text follows if that changes.
    args.AddArg("-conf=<file>",
                strprintf("Specify configuration file. Relative paths will be prefixed by datadir location. "
                          "(default: %s)",
                          QUORVANE_CONF_FILENAME),
                ANY, OPTIONS);
    // Whether the directory exists is not checked here; AppInitRPC does that once the command line
    // is read.
    args.AddArg("-datadir=<dir>", "Specify data directory", NO_NEGATION, OPTIONS);
    args.AddArg("-color=<when>",
                strprintf("Color setting for CLI output (default: %s). Valid values: always, auto (add color codes "
                          "when standard output is connected to a terminal), never. Only applies to the output of "
                          "-getinfo.",
                          DEFAULT_COLOR_SETTING),
                NO_NEGATION, OPTIONS);
    args.AddArg("-named", strprintf("Pass named instead of positional arguments (default: %s)", DEFAULT_NAMED), ANY,
                OPTIONS);
    // Refuses both -norpcid and a bare -rpcid, so that a given option carries an explicit value.
    args.AddArg("-rpcid=<id>", strprintf("Set a custom JSON-RPC request ID string (default: %s)", DEFAULT_RPC_ID),
                NO_NEGATION | ArgsManager::DISALLOW_ELISION, OPTIONS);
}

// These are commands written as options, with a leading dash. Their own category keeps them apart
// from the settings in the help.
void AddCommands(ArgsManager& args)
{
    // Both defaults come from constants declared outside options.h, so a change to them also
    // changes this text.
    args.AddArg("-generate",
                strprintf("Generate blocks, equivalent to RPC getnewaddress followed by RPC generatetoaddress. "
                          "Optional positional integer arguments are number of blocks to generate (default: %s) and"
                          " maximum iterations to try (default: %s), equivalent to RPC generatetoaddress nblocks "
                          "and maxtries arguments. Example: quorvane-cli -generate 4 1000",
                          DEFAULT_NBLOCKS, DEFAULT_MAX_TRIES),
                ANY, CLI_COMMANDS);
    args.AddArg("-addrinfo", "Get the number of addresses known to the node, per network and total.", ANY,
                CLI_COMMANDS);
    args.AddArg("-getinfo",
                "Get general information from the remote server. Note that unlike server-side RPC calls, "
                "the output of -getinfo is the result of multiple non-atomic requests. Some entries in "
                "the output may represent results from different states (e.g. wallet balance may be as of"
                " a different block from the chain state reported)",
                ANY, CLI_COMMANDS);
    // The upper limit is the constant that BuildRequest clamps to, so help and behaviour agree.
    // The default of 0 is typed by hand and matches the initial m_level of the handler.
    args.AddArg("-netinfo",
                strprintf("Get network peer connection information from the remote server. An optional argument "
                          "from 0 to %d can be passed for different peers listings (default: 0). If a non-zero "
                          "value is passed, an additional \"outonly\" (or \"o\") argument can be passed to see "
                          "outbound peers only. Pass \"help\" (or \"h\") for detailed help documentation.",
                          NETINFO_LEVEL_MAX),
                ANY, CLI_COMMANDS);
}

void AddConnectionOptions(ArgsManager& args)
{
    // The constant is in seconds, so the text shows 900.
    args.AddArg("-rpcclienttimeout=<n>",
                strprintf("Timeout in seconds during HTTP requests, or 0 for no timeout. (default: %d)",
                          DEFAULT_HTTP_CLIENT_TIMEOUT),
                ANY, OPTIONS);
    args.AddArg("-rpcconnect=<ip>",
                strprintf("Send commands to node running on <ip> (default: %s)", DEFAULT_RPC_CONNECT), ANY, OPTIONS);
    args.AddArg("-rpccookiefile=<loc>",
                "Location of the auth cookie. Relative paths will be prefixed by a net-specific datadir "
                "location. (default: data dir)",
                ANY, OPTIONS);
    args.AddArg("-rpcpassword=<pw>", "Password for JSON-RPC connections", ANY, OPTIONS);
    // The five RpcPort arguments must keep the order of the names in the text, since the
    // placeholders are filled from left to right. NETWORK_ONLY marks the port as a setting that
    // belongs to one network.
    args.AddArg("-rpcport=<port>",
                strprintf("Connect to JSON-RPC on <port> (default: %u, testnet: %u, testnet4: %u, signet: %u, "
                          "regtest: %u)",
                          RpcPort(ChainType::MAIN), RpcPort(ChainType::TESTNET), RpcPort(ChainType::TESTNET4),
                          RpcPort(ChainType::SIGNET), RpcPort(ChainType::REGTEST)),
                ANY | ArgsManager::NETWORK_ONLY, OPTIONS);
    args.AddArg("-rpcuser=<user>", "Username for JSON-RPC connections", ANY, OPTIONS);
    args.AddArg("-rpcwait", "Wait for RPC server to start", ANY, OPTIONS);
    // The default of 0 means waiting without limit. Unlike -rpcwait, this option cannot be
    // negated.
    args.AddArg("-rpcwaittimeout=<n>",
                strprintf("Timeout in seconds to wait for the RPC server to start, or 0 for no timeout. (default: "
                          "%d)",
                          DEFAULT_WAIT_CLIENT_TIMEOUT),
                NO_NEGATION, OPTIONS);
    // The port in the example address is that of the main chain, whichever chain is selected.
    args.AddArg("-rpcwallet=<walletname>",
                strprintf("Send RPC for non-default wallet on RPC server (needs to exactly match corresponding "
                          "-wallet option passed to quorvaned). This changes the RPC endpoint used, e.g. "
                          "http://127.0.0.1:%u/wallet/<walletname>",
                          RpcPort(ChainType::MAIN)),
                ANY, OPTIONS);
    // Registered although IPC is not built in, so that the option is known and its help can
    // explain what is accepted.
    args.AddArg("-ipcconnect=<address>",
                "How to reach the node. This program was built without IPC support and sends its requests over "
                "TCP alone: 'auto' and -noipcconnect use TCP, and any other <address> is refused. Default value: "
                "auto",
                ANY, IPC);
}

void AddInputOptions(ArgsManager& args)
{
    args.AddArg("-stdin",
                "Read extra arguments from standard input, one per line until EOF/Ctrl-D (recommended for"
                " sensitive information such as passphrases). When combined with -stdinrpcpass, the first"
                " line from standard input is used for the RPC password.",
                ANY, OPTIONS);
    args.AddArg("-stdinrpcpass",
                "Read RPC password from standard input as a single line. When combined with -stdin, the "
                "first line from standard input is used for the RPC password. When combined with "
                "-stdinwalletpassphrase, -stdinrpcpass consumes the first line, and "
                "-stdinwalletpassphrase consumes the second.",
                ANY, OPTIONS);
    args.AddArg("-stdinwalletpassphrase",
                "Read wallet passphrase from standard input as a single line. When combined with -stdin, "
                "the first line from standard input is used for the wallet passphrase.",
                ANY, OPTIONS);
}

} // namespace

void SetupCliArgs(ArgsManager& args)
{
    AddGeneralOptions(args);
    AddCommands(args);
    // The options that choose the chain come from shared code. The port texts do not need them,
    // because RpcPort is told its chain.
    SetupChainParamsBaseOptions(args);
    AddConnectionOptions(args);
    AddInputOptions(args);
}
