/*
 * Checks the options as a whole before the node starts, and stores some results in globals for
 * later startup steps. AppInitParameterInteraction runs the functions in PARAMETER_CHECKS in order
 * and stops at the first that returns false, after that one has reported its error; checks that
 * only warn return true. The order matters, as ChooseServices reads the filter set that
 * ChooseBlockFilters fills. CheckHostPortOptions is a separate entry point that validates ports
 * and addresses and stores nothing.
 */
#include "init/parameter_checks.h"

#include "common/args.h"
#include "common/messages.h"
#include "consensus/chain_params.h"
#include "init/connection_budget.h"
#include "init/defaults.h"
#include "init/kept_choices.h"
#include "init/logging_options.h"
#include "init/wallet_hook.h"
#include "interfaces/ui_signals.h"
#include "kernel/index_defaults.h"
#include "logging/log.h"
#include "mempool/mempool_args.h"
#include "mining/mining_options.h"
#include "net/connman/options.h"
#include "net/local_addresses.h"
#include "netbase/connect.h"
#include "netbase/resolve.h"
#include "netbase/tor_control.h"
#include "storage/storage_args.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/parse.h"
#include "util/time.h"

#include <algorithm>
#include <array>
#include <limits>

// The flags that hold before any option is considered. ChooseServices asks for further ones
// through AddLocalServiceFlags.
ServiceFlags g_local_service_flags{static_cast<ServiceFlags>(NODE_NETWORK_LIMITED | NODE_WITNESS)};
// Filled by ChooseBlockFilters, and stays empty when the index is switched off.
std::set<BlockFilterType> g_enabled_block_filters;
// This and the next value are 0 until BudgetConnections has succeeded, so they must not be used
// before the checks have run.
int g_available_fd_count{0};
int g_max_automatic_connections{0};
// Zero only until ApplyTimeouts has run; startup does not go on with a value that is not positive.
std::chrono::seconds g_peer_connect_timeout{0};

namespace {

/// A block's time has 32 bits.
constexpr int64_t MAX_MOCK_TIME{std::numeric_limits<uint32_t>::max()};
/// The rest of the version word belongs to merged mining.
constexpr int64_t MAX_BASE_BLOCK_VERSION{255};

// Turns a Result into the bool that a check returns. The error is reported only on failure, and
// InitError's return value then serves as the false.
template <typename T>
bool Succeeded(const util::Result<T>& result)
{
    return result || InitError(result.error());
}

// Tests whether an option is given, not what it is set to, so -checkpoints=0 draws the warning
// too. The start goes on in each case.
bool WarnOfRemovedOptions(const ArgsManager& args)
{
    if (args.IsArgSet("-checkpoints")) {
        InitWarning(Translate("Option '-checkpoints' is set but checkpoints were removed. This option has no effect."));
    }
    if (args.IsArgSet("-limitancestorsize")) {
        InitWarning(Translate("Option '-limitancestorsize' is given but ancestor size limits have been replaced with "
                              "cluster size limits (see -limitclustersize). This option has no effect."));
    }
    if (args.IsArgSet("-limitdescendantsize")) {
        InitWarning(Translate("Option '-limitdescendantsize' is given but descendant size limits have been replaced "
                              "with cluster size limits (see -limitclustersize). This option has no effect."));
    }
    return true;
}

bool CheckNetwork(const ArgsManager& args)
{
    const ChainType chain{args.GetChainType()};
    if (chain == ChainType::SIGNET)
        LogInfo("Signet derived magic (message start): %s", HexStr(Params().MessageStart()));

    // The name goes into the message twice, once for the network in use and once for the section
    // in which the setting would count.
    const std::string name{ChainTypeName(chain)};
    std::vector<bilingual_str> errors;
    // Collects every misplaced setting first, so that the user sees them all in one go and not one
    // per start.
    for (const std::string& option : args.GetUnsuitableSectionOnlyArgs()) {
        errors.push_back(strprintf(Translate("Config setting for %s only applied on %s network when in [%s] section."),
                                   option, name, name));
    }
    if (!errors.empty()) return InitErrorLines(errors);

    if (chain == ChainType::TESTNET) {
        LogInfo("Warning: Support for testnet3 is deprecated and will be removed in an upcoming release. Consider "
                "switching to testnet4.\n");
    }
    return true;
}

bool WarnOfUnknownSections(const ArgsManager& args)
{
    std::vector<bilingual_str> warnings;
    for (const SectionInfo& section : args.GetUnrecognizedSections()) {
        // The file and line in front are left untranslated; only the sentence after them is
        // translated.
        warnings.push_back(Untranslated(strprintf("%s:%i ", section.m_file, section.m_line)) +
                           strprintf(Translate("Section [%s] is not recognized."), section.m_name));
    }
    if (!warnings.empty()) InitWarningLines(warnings);
    return true;
}

bool CheckBlocksDirectory(const ArgsManager& args)
{
    // The message quotes the option as the user wrote it, not the resolved path.
    return fs::is_directory(args.GetBlocksDirPath()) ||
           InitError(strprintf(Translate("Specified blocks directory \"%s\" does not exist."),
                               args.GetArg("-blocksdir", "")));
}

bool ChooseBlockFilters(const ArgsManager& args)
{
    const std::string choice{args.GetArg("-blockfilterindex", DEFAULT_BLOCKFILTERINDEX)};
    // An option without a value arrives as an empty string and means the same as "1": all known
    // types. With "0" neither branch runs and the set is left alone.
    if (choice.empty() || choice == "1") {
        g_enabled_block_filters = AllBlockFilterTypes();
    } else if (choice != "0") {
        // The branch was chosen by a single value, but here each given value is read, so the
        // option can be repeated to enable several types. A duplicate does no harm in a set.
        for (const std::string& name : args.GetArgs("-blockfilterindex")) {
            BlockFilterType type;
            if (!BlockFilterTypeByName(name, type)) {
                return InitError(strprintf(Translate("Unknown -blockfilterindex value %s."), name));
            }
            g_enabled_block_filters.insert(type);
        }
    }
    return true;
}

bool ChooseServices(const ArgsManager& args)
{
    if (args.GetBoolArg("-v2transport", DEFAULT_V2_TRANSPORT)) AddLocalServiceFlags(NODE_P2P_V2);
    if (args.GetBoolArg("-peerbloomfilters", DEFAULT_PEERBLOOMFILTERS)) AddLocalServiceFlags(NODE_BLOOM);
    if (args.GetBoolArg("-peerblockfilters", DEFAULT_PEERBLOCKFILTERS)) {
        // Needs ChooseBlockFilters to have run. Before that the set is empty, and
        // -peerblockfilters would be refused even with the index enabled.
        if (!g_enabled_block_filters.contains(BlockFilterType::BASIC)) {
            return InitError(Translate("Cannot set -peerblockfilters without -blockfilterindex."));
        }
        AddLocalServiceFlags(NODE_COMPACT_FILTERS);
    }
    return true;
}

bool CheckPruning(const ArgsManager& args)
{
    // Any value other than 0 counts as pruning, including 1 for manual mode. Without pruning the
    // conflicts below cannot arise.
    if (args.GetIntegerArg("-prune", 0) == 0) return true;
    if (args.GetBoolArg("-txindex", DEFAULT_TXINDEX)) {
        // KeptChoicesHint takes option names without the leading dash, unlike the getters of
        // ArgsManager.
        return InitError(Translate("Prune mode is incompatible with -txindex.") +
                         init::KeptChoicesHint(args, {"prune"}));
    }
    if (args.GetBoolArg("-txospenderindex", DEFAULT_TXOSPENDERINDEX)) {
        return InitError(Translate("Prune mode is incompatible with -txospenderindex.") +
                         init::KeptChoicesHint(args, {"prune"}));
    }
    if (args.GetBoolArg("-reindex-chainstate", false)) {
        return InitError(Translate("Prune mode is incompatible with -reindex-chainstate. Use full -reindex instead.") +
                         init::KeptChoicesHint(args, {"prune"}));
    }
    return true;
}

bool CheckSeeding(const ArgsManager& args)
{
    // Only the combination is an error; -dnsseed=0 alone is accepted as long as -forcednsseed is
    // not true.
    if (args.GetBoolArg("-forcednsseed", DEFAULT_FORCEDNSSEED) && !args.GetBoolArg("-dnsseed", DEFAULT_DNSSEED)) {
        return InitError(Translate("Cannot set -forcednsseed to true when setting -dnsseed to false."));
    }
    return true;
}

bool CheckListening(const ArgsManager& args)
{
    // The conflicts below exist only when the node does not listen.
    if (args.GetBoolArg("-listen", DEFAULT_LISTEN)) return true;
    if (init::CountPeerBinds(args) != 0) {
        return InitError(Untranslated("Cannot set -bind or -whitebind together with -listen=0") +
                         init::KeptChoicesHint(args, {"listen"}));
    }
    if (args.GetBoolArg("-listenonion", DEFAULT_LISTEN_ONION)) {
        // Where -listen is not given, a proxy in use switched it off.
        const std::string proxy{args.GetArg("-proxy", "")};
        // Decides which option the hint should name. With a proxy set and no -listen from the
        // user, it names "proxy"; with an explicit -listen=0, or with -proxy empty or "0", it
        // names "listen".
        const bool proxied{!init::IsGivenByUser(args, "listen") && !proxy.empty() && proxy != "0"};
        return InitError(Untranslated("Cannot set -listen=0 together with -listenonion=1") +
                         init::KeptChoicesHint(args, {proxied ? "proxy" : "listen"}));
    }
    return true;
}

bool BudgetConnections(const ArgsManager& args)
{
    const auto budget{init::PlanConnectionBudget(args)};
    // The budget may be dereferenced only after this test, as a failed Result holds an error and
    // no value.
    if (!Succeeded(budget)) return false;
    g_available_fd_count = budget->descriptors;
    g_max_automatic_connections = budget->automatic_connections;
    return true;
}

bool ApplyLogFilters(const ArgsManager& args)
{
    // The level is not touched if the categories have failed.
    return Succeeded(init::SetLoggingCategories(args)) && Succeeded(init::SetLoggingLevel(args));
}

bool ApplyTimeouts(const ArgsManager& args)
{
    // The two timeouts treat bad values differently. A -timeout of 0 or -5 silently becomes the
    // default, while the same value for -peertimeout stops the start.
    g_connect_timeout = args.GetIntegerArg<int>("-timeout", DEFAULT_CONNECT_TIMEOUT);
    if (g_connect_timeout <= 0) g_connect_timeout = DEFAULT_CONNECT_TIMEOUT;

    // 32 bits of seconds still fit the clock's nanoseconds.
    g_peer_connect_timeout =
        std::chrono::seconds{args.GetIntegerArg<int32_t>("-peertimeout", DEFAULT_PEER_CONNECT_TIMEOUT.count())};
    return g_peer_connect_timeout.count() > 0 || InitError(Untranslated("peertimeout must be a positive integer."));
}

// Both bounds are allowed values. The lowest one doubles as the fallback for an option that is not
// given, so an absent option passes: without -blockversion the value is 1, within 1 to 255,
// whereas 256 is refused.
bool CheckRange(const ArgsManager& args, const std::string& option, int64_t lowest, int64_t highest)
{
    const int64_t value{args.GetIntegerArg(option, lowest)};
    return (value >= lowest && value <= highest) ||
           InitError(strprintf(Translate("%s must be between %d and %d."), option, lowest, highest));
}

bool CheckBlockCreation(const ArgsManager& args)
{
    // The result of the first call is used only to find out whether the options are valid.
    return Succeeded(node::ApplyArgsManOptions(args)) && CheckRange(args, "-blockversion", 1, MAX_BASE_BLOCK_VERSION);
}

bool ApplySigopPrice(const ArgsManager& args)
{
    // The current value is passed as the default, so the global keeps it when the option is
    // absent.
    g_bytes_per_sigop = args.GetIntegerArg<uint32_t>("-bytespersigop", g_bytes_per_sigop);
    return true;
}

// The parameter is unused but has to be there, because all entries of PARAMETER_CHECKS share one
// function type.
bool CheckWalletOptions(const ArgsManager&)
{
    return g_wallet_init->ParameterInteraction();
}

bool ApplyMockTime(const ArgsManager& args)
{
    // The upper bound is 4294967295, the largest value of an unsigned 32-bit number.
    if (!CheckRange(args, "-mocktime", 0, MAX_MOCK_TIME)) return false;
    // The getter without a default tells an absent option from 0: the clock is not touched when
    // nothing is given, but an explicit 0 does reach SetMockTime.
    if (const auto seconds{args.GetIntegerArg("-mocktime")}) SetMockTime(*seconds);
    return true;
}

bool IsKnownTestOption(const std::string& name)
{
    return std::ranges::any_of(TEST_OPTION_DESCRIPTIONS, [&](const std::string& description) {
        // A description has the form "name (explanation)", and only the part before " (" is
        // compared. Without that separator find returns npos, and the whole string is the name.
        return description.substr(0, description.find(" (")) == name;
    });
}

bool CheckTestOptions(const ArgsManager& args)
{
    const ChainType chain{args.GetChainType()};
    for (const std::string& name : args.GetArgs("-test")) {
        // The test sits inside the loop, so networks other than regtest fail only if -test is
        // actually given. An unknown name on regtest is merely warned about.
        if (chain != ChainType::REGTEST) return InitError(Untranslated("-test=<option> can only be used with regtest"));
        if (!IsKnownTestOption(name)) {
            InitWarning(strprintf(Translate("Unrecognised option \"%s\" provided in -test=<option>."), name));
        }
    }
    // The two options below are refused on the main network only; every other chain is done here.
    if (chain != ChainType::MAIN) return true;
    if (args.IsArgSet("-testactivationheight")) {
        return InitError(Translate("The -testactivationheight option may not be used on mainnet."));
    }
    return !args.IsArgSet("-vbparams") || InitError(Translate("The -vbparams option may not be used on mainnet."));
}

/// Reads the options of the chain state and the mempool into records that are thrown away, so that a bad one is
/// reported before anything has been started.
bool RehearseOptionReaders(const ArgsManager& args)
{
    // Both option records need a notifications object, and this one serves only for the rehearsal.
    // The records go out of scope at the end, so the real ones must be filled again later.
    kernel::Notifications silent;
    kernel::ChainstateManagerOptions chainman{
        .chainparams = Params(), .datadir = args.GetDataDirNet(), .notifications = silent};
    kernel::BlockManagerOptions blockman{
        .chainparams = Params(), .blocks_dir = args.GetBlocksDirPath(), .notifications = silent};
    kernel::MemPoolOptions mempool;
    // Stops at the first reader that fails, so one error is reported per start.
    return Succeeded(node::ApplyArgsManOptions(args, chainman)) &&
           Succeeded(node::ApplyArgsManOptions(args, blockman)) &&
           Succeeded(node::ApplyArgsManOptions(args, Params(), mempool));
}

// clang-format off
constexpr std::array PARAMETER_CHECKS{
    WarnOfRemovedOptions,
    CheckNetwork,
    WarnOfUnknownSections,
    CheckBlocksDirectory,
    ChooseBlockFilters,
    ChooseServices,
    CheckPruning,
    CheckSeeding,
    CheckListening,
    BudgetConnections,
    ApplyLogFilters,
    ApplyTimeouts,
    CheckBlockCreation,
    ApplySigopPrice,
    CheckWalletOptions,
    ApplyMockTime,
    CheckTestOptions,
    RehearseOptionReaders,
};
// clang-format on

struct HostPortOption {
    // Written with the leading dash, as it is passed to GetArgs and shown in error messages.
    const char* name;
    /// Whether the address may be followed by "=" and a word.
    bool allows_suffix{false};
    /// Whether a user may expect it to take the path of a Unix socket, which this program does not reach.
    bool names_a_proxy{false};
};

// The element type is given explicitly, since it cannot be deduced from bare braces. Members left
// out are false: -bind allows a suffix but is no proxy, and -onion is a proxy that takes no
// suffix.
constexpr auto HOST_PORT_OPTIONS{std::to_array<HostPortOption>({
    {"-i2psam"},
    {"-onion", false, true},
    {"-proxy", true, true},
    {"-bind", true},
    {"-rpcbind"},
    {"-torcontrol"},
    {"-whitebind"},
    {"-zmqpubhashblock"},
    {"-zmqpubhashtx"},
    {"-zmqpubrawblock"},
    {"-zmqpubrawtx"},
    {"-zmqpubsequence"},
})};

} // namespace

// Globals and flags set by earlier checks stay set when a later one fails, so the caller must
// abandon the start on false. A new check goes into PARAMETER_CHECKS after those whose results it
// uses.
bool AppInitParameterInteraction(const ArgsManager& args)
{
    return std::ranges::all_of(PARAMETER_CHECKS, [&](const auto check) { return check(args); });
}

bool CheckHostPortOptions(const ArgsManager& args)
{
    for (const char* const option : {"-port", "-rpcport"}) {
        const auto value{args.GetArg(option)};
        // The fallback of 0 folds three errors into one test: text that is no number, a number too
        // large for 16 bits such as 65536, and port 0 itself. An option that is not given is
        // skipped.
        if (value && ToIntegral<uint16_t>(*value).value_or(0) == 0) return InitError(InvalidPortErrMsg(option, *value));
    }
    for (const auto& [option, allows_suffix, names_a_proxy] : HOST_PORT_OPTIONS) {
        for (const std::string& value : args.GetArgs(option)) {
            // Tested before the split, so that a socket path gets this explanation and not the
            // general message about an invalid port.
            if (names_a_proxy && value.starts_with(LocalSocketPrefix)) {
                return InitError(Untranslated(strprintf("%s=%s: proxies are reached over TCP only, not through a "
                                                        "Unix socket. Give the proxy as <host>:<port>.",
                                                        option, value)));
            }
            // The split needs somewhere to write, but the two results are dropped; only its
            // success counts.
            uint16_t port{0};
            std::string host;
            // Cuts at the last "=", so "host:1=word" is checked as "host:1". Without an "=" rfind
            // returns npos and substr keeps the whole value.
            if (!SplitHostPort(allows_suffix ? value.substr(0, value.rfind('=')) : value, port, host)) {
                return InitError(InvalidPortErrMsg(option, value));
            }
        }
    }
    return true;
}
