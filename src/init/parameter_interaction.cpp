/*
 * Derives options from other options and sets them softly, so a value already present stays.
 * Predicates read the options and a fixed sequence of rules acts on the answers. The rules write
 * to the same ArgsManager that later rules read, so their order settles conflicts and lets one
 * implication trigger another.
 */
#include "init/parameter_interaction.h"

#include "common/args.h"
#include "init/defaults.h"
#include "logging/log.h"
#include "net/connman/options.h"
#include "net/local_addresses.h"
#include "netbase/network.h"
#include "peer/options.h"

#include <algorithm>
#include <initializer_list>

namespace {

struct ImpliedValue {
    const char* option;
    int64_t value;
};

void Imply(ArgsManager& args, const char* cause, std::initializer_list<ImpliedValue> implied)
{
    for (const auto& [option, value] : implied) {
        if (args.SoftSetArg(option, std::to_string(value))) {
            LogInfo("parameter interaction: %s -> setting %s=%d\n", cause, option, value);
        }
    }
}

bool HasValues(const ArgsManager& args, const std::string& option)
{
    return !args.GetArgs(option).empty();
}

// A negated -connect counts as well as one with values, and so does a limit of zero or less, such
// as -maxconnections=0.
bool MakesNoAutomaticConnections(const ArgsManager& args)
{
    return HasValues(args, "-connect") || args.IsArgNegated("-connect") ||
           args.GetIntegerArg("-maxconnections", DEFAULT_MAX_CONNECTIONS) <= 0;
}

// -proxy=0 counts as no proxy, just like an absent or empty value.
bool UsesProxy(const ArgsManager& args)
{
    const std::string proxy{args.GetArg("-proxy", "")};
    return !proxy.empty() && proxy != "0";
}

// True for -onlynet=onion alone, false for onion together with ipv4, and false when the option is
// absent, since nothing is excluded then.
bool ExcludesClearnet(const ArgsManager& args)
{
    const auto names{args.GetArgs("-onlynet")};
    return !names.empty() && std::ranges::none_of(names, [](const std::string& name) {
        const Network network{ParseNetwork(name)};
        return network == NET_IPV4 || network == NET_IPV6;
    });
}

} // namespace

void InitParameterInteraction(ArgsManager& args)
{
    // The first rule to set an option wins, so an address to bind means listening even with -connect or -proxy.
    if (HasValues(args, "-bind")) Imply(args, "-bind set", {{"-listen", 1}});
    if (HasValues(args, "-whitebind")) Imply(args, "-whitebind set", {{"-listen", 1}});
    if (MakesNoAutomaticConnections(args)) {
        Imply(args, "-connect or -maxconnections=0 set", {{"-dnsseed", 0}, {"-listen", 0}});
    }
    // Whoever uses a proxy does not want their address revealed.
    if (UsesProxy(args)) Imply(args, "-proxy set", {{"-listen", 0}, {"-natpmp", 0}, {"-discover", 0}});
    // Has to follow the rules above, because it reads the -listen they may have set: -proxy alone
    // gives -listen=0, which here also turns off -listenonion and -i2pacceptincoming. With -bind
    // as well, -listen is already 1 and this is skipped.
    if (!args.GetBoolArg("-listen", DEFAULT_LISTEN)) {
        Imply(args, "-listen=0", {{"-natpmp", 0}, {"-discover", 0}, {"-listenonion", 0}, {"-i2pacceptincoming", 0}});
    }
    if (HasValues(args, "-externalip")) Imply(args, "-externalip set", {{"-discover", 0}});
    if (args.GetBoolArg("-blocksonly", DEFAULT_BLOCKSONLY)) {
        Imply(args, "-blocksonly=1", {{"-whitelistrelay", 0}, {"-maxmempool", DEFAULT_BLOCKSONLY_MAX_MEMPOOL_SIZE_MB}});
    }
    if (args.GetBoolArg("-whitelistforcerelay", DEFAULT_WHITELIST_FORCE_RELAY)) {
        Imply(args, "-whitelistforcerelay=1", {{"-whitelistrelay", 1}});
    }
    if (ExcludesClearnet(args)) Imply(args, "-onlynet excludes IPv4 and IPv6", {{"-dnsseed", 0}});
}
