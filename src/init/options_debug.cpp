/*
 * Registers the debug and test options with the ArgsManager, each as a row of name, help text and
 * flags. AddDebugOptions is the entry point: it adds the consistency checks, then the tuning
 * limits, then a table of its own, all under OptionsCategory::DEBUG_TEST. No option value is read
 * or checked here. Defaults that come from constants are formatted into the help while
 * registering, so a changed constant shows up in the text without an edit here.
 */
#include "consensus/chain_params.h"
#include "fees/fee_defaults.h"
#include "init/defaults.h"
#include "init/option_table.h"
#include "kernel/chainstate_manager_options.h"
#include "kernel/mempool_options.h"
#include "mempool/graph/tx_graph.h"
#include "mining/mining_options.h"
#include "net/peer_files.h"
#include "node/kernel_notifications.h"
#include "rpc/examples.h"
#include "util/format.h"
#include "util/text.h"
#include "validation/verify_db.h"

namespace init {
namespace {

// Zero does not mean the same in each row. It switches off -checkaddrman, -checkblockindex and
// -checkmempool, but it makes -checkblocks cover the whole chain, and for -checklevel it is the
// lowest level of thoroughness.
void AddConsistencyCheckOptions(ArgsManager& args)
{
    // One text serves both -checkblockindex and -checkmempool, since both take their default from
    // DefaultConsistencyChecks(). If one of them gets a default of its own, it needs its own text
    // too. Only the main and regtest networks are listed.
    const std::string check_defaults{
        DefaultsByNetwork(args, {ChainType::MAIN, ChainType::REGTEST}, [](const CChainParams& params) {
            return strprintf("%u", params.DefaultConsistencyChecks());
        })};
    AddOptions(
        args, OptionsCategory::DEBUG_TEST,
        {
            {"-checkaddrman=<n>",
             strprintf(
                 "Check the address manager's consistency on one operation in <n>. Use 0 to disable. (default: %u)",
                 DEFAULT_ADDRMAN_CHECK_RATIO),
             DEBUG_ONLY},
            {"-checkblockindex",
             strprintf("Check the block index's consistency on one occasion in this many; 0 never checks (%s)",
                       check_defaults),
             DEBUG_ONLY},
            {"-checkblocks=<n>",
             strprintf("How many blocks to check at startup (default: %u, 0 = all)", DEFAULT_CHECKBLOCKS), DEBUG_ONLY},
            {"-checklevel=<n>",
             strprintf("How thorough the block verification of -checkblocks is: %s (0-4, default: %u)",
                       Join(CHECK_LEVEL_TEXTS, ", "), DEFAULT_CHECKLEVEL),
             DEBUG_ONLY},
            {"-checkmempool=<n>",
             strprintf("Run mempool consistency checks every <n> transactions. Use 0 to disable. (%s)", check_defaults),
             DEBUG_ONLY},
        });
}

// Builds the help shared by -limitancestorcount and -limitdescendantcount, which differ only in
// one word and the default. With "ancestors" and 25 it reads "number of in-mempool ancestors is 25
// or more" in effect, so relatives must be a plural noun.
std::string WalletLimitHelp(const char* relatives, int64_t default_limit)
{
    return strprintf(
        "Deprecated setting to not accept transactions if number of in-mempool %s is <n> or more (default: %u); "
        "replaced by cluster limits (see -limitclustercount) and only used by wallet for coin selection",
        relatives, default_limit);
}

// Units differ from row to row and are spelled out by hand in the text: the cluster size is in
// kilobytes of virtual size, the tip age in seconds, the cache in MiB.
void AddTuningOptions(ArgsManager& args)
{
    // The cache constant is in bytes, and the shift by 20 turns it into MiB for display: 33554432
    // >> 20 gives 32. Any remainder below one MiB is dropped.
    AddOptions(
        args, OptionsCategory::DEBUG_TEST,
        {
            {"-limitancestorcount=<n>", WalletLimitHelp("ancestors", DEFAULT_ANCESTOR_LIMIT), DEBUG_ONLY},
            {"-limitclustercount=<n>",
             strprintf("Do not accept transactions into mempool which are directly or indirectly connected to <n> or "
                       "more other unconfirmed transactions (default: %u, maximum: %u)",
                       DEFAULT_CLUSTER_COUNT_LIMIT, MAX_CLUSTER_COUNT_LIMIT),
             DEBUG_ONLY},
            {"-limitclustersize=<n>",
             strprintf("Do not let a cluster of connected unconfirmed transactions grow beyond <n> kilobytes of "
                       "virtual size (default: %u)",
                       DEFAULT_CLUSTER_SIZE_LIMIT_KVB),
             DEBUG_ONLY},
            {"-limitdescendantcount=<n>", WalletLimitHelp("descendants", DEFAULT_DESCENDANT_LIMIT), DEBUG_ONLY},
            {"-maxsigcachesize=<n>",
             strprintf("MiB for the signature cache and the script execution cache together (default: %u)",
                       DEFAULT_VALIDATION_CACHE_BYTES >> 20),
             DEBUG_ONLY},
            {"-maxtipage=<n>",
             strprintf("The node is in initial block download while its tip is older than <n> seconds (default: %u)",
                       DEFAULT_MAX_TIP_AGE.count()),
             DEBUG_ONLY},
        });
}

} // namespace

// The -test row lists TEST_OPTION_DESCRIPTIONS, the same list that IsKnownTestOption in the
// parameter checks matches against, so an entry added there is both shown and recognised.
void AddDebugOptions(ArgsManager& args)
{
    AddConsistencyCheckOptions(args);
    AddTuningOptions(args);
    // Unlike the other rows in this table, -help-debug and -uacomment carry no DEBUG_ONLY flag.
    // The default of -mocktime is typed into its text and does not follow a constant.
    AddOptions(
        args, OptionsCategory::DEBUG_TEST,
        {
            {"-acceptstalefeeestimates",
             strprintf("Read fee estimates even if they are stale (%sdefault: %u) fee estimates are considered stale "
                       "if they are %s hours old",
                       "regtest only; ", DEFAULT_ACCEPT_STALE_FEE_ESTIMATES, MAX_FEE_ESTIMATES_FILE_AGE.count()),
             DEBUG_ONLY},
            {"-capturemessages", "Capture all P2P messages to disk", DEBUG_ONLY},
            {"-deprecatedrpc=<method>", "Allows deprecated RPC method(s) to be used", DEBUG_ONLY},
            {"-fastprune", "Use smaller block files and lower minimum prune height for testing purposes", DEBUG_ONLY},
            {"-help-debug", "Print help message with debugging options and exit"},
            {"-mocktime=<n>", "Replace actual time with " + UNIX_EPOCH_TIME_TEXT + " (default: 0)", DEBUG_ONLY},
            {"-printpriority",
             strprintf("Log transaction fee rate in %s/kvB when mining blocks (default: %u)", CURRENCY_UNIT,
                       DEFAULT_LOG_TX_FEERATES),
             DEBUG_ONLY},
            {"-stopafterblockimport",
             strprintf("Shut down once the blocks on disk have been imported (default: %u)",
                       DEFAULT_STOPAFTERBLOCKIMPORT),
             DEBUG_ONLY},
            {"-stopatheight",
             strprintf("Shut down once the best chain has reached this height; 0 never does (default: %u)",
                       node::DEFAULT_STOPATHEIGHT),
             DEBUG_ONLY},
            {"-test=<option>",
             "Pass a test-only option. Options include : " + Join(TEST_OPTION_DESCRIPTIONS, ", ") + ".", DEBUG_ONLY},
            {"-uacomment=<cmt>", "Append comment to the user agent string"},
        });
}

} // namespace init
