/*
 * Registers the general node options: files and directories, chain and database, mempool, indexes
 * and notification commands. AddGeneralOptions is the entry point and hands the same ArgsManager
 * to one helper per group; each helper passes a table of names, help texts and flags to AddOptions
 * under OptionsCategory::OPTIONS. Nothing is parsed or applied here, so limits quoted in the help
 * have to be enforced by whoever reads the option. Defaults are mostly formatted from constants,
 * and those that vary by network go through DefaultsByNetwork.
 */
#include "consensus/chain_params.h"
#include "init/option_table.h"
#include "init/pid_file.h"
#include "kernel/index_defaults.h"
#include "mempool/mempool_args.h"
#include "peer/options.h"
#include "primitives/block_filter_type.h"
#include "storage/cache_args.h"
#include "storage/storage_args.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

namespace init {
namespace {

// Bytes in one MiB, 1048576. The rows below divide byte constants by it for display, and the
// integer division rounds down: 5000000 bytes would be shown as 4. A constant that is not a whole
// number of MiB would thus be understated in the help.
constexpr size_t MIB{1 << 20};

/// A hash of the consensus parameters, on each network that has a history.
std::string HashDefaults(const ArgsManager& args, uint256 Consensus::Params::*field)
{
    using enum ChainType;
    // The member pointer lets one helper serve both -assumevalid and -minimumchainwork, as long as
    // the field is a uint256. The parentheses around the .* expression are required, because a
    // call binds tighter than .* and GetHex() would otherwise be applied to the pointer. Regtest
    // is left out of the list, so the help shows no value for it.
    return DefaultsByNetwork(args, {MAIN, TESTNET, TESTNET4, SIGNET},
                             [field](const CChainParams& params) { return (params.GetConsensus().*field).GetHex(); });
}

// The base of a relative path depends on the option: -conf, -settings and -includeconf start from
// the data directory, while -pid starts from the directory of the network in use. The location of
// the configuration file has to be known before it can be read, which is why -conf works only on
// the command line; -includeconf is the reverse and works only inside that file.
void AddFileOptions(ArgsManager& args)
{
    // Only -datadir has DISALLOW_NEGATION, as the node cannot do without a data directory.
    // Negating -settings, on the other hand, is a documented way to switch the settings file off.
    // A given -blocksdir must already exist, or CheckBlocksDirectory stops the start.
    AddOptions(
        args, OptionsCategory::OPTIONS,
        {
            {"-allowignoredconf",
             strprintf(
                 "For backwards compatibility, treat an unused %s file in the datadir as a warning, not an error.",
                 QUORVANE_CONF_FILENAME)},
            {"-blocksdir=<dir>", "Specify directory to hold blocks subdirectory for *.dat files (default: <datadir>)"},
            {"-blocksxor", strprintf("Whether an XOR-key applies to blocksdir *.dat files. The created XOR-key will be "
                                     "zeros for an existing blocksdir or when `-blocksxor=0` is set, and random for a "
                                     "freshly initialized blocksdir. (default: %u)",
                                     DEFAULT_XOR_BLOCKSDIR)},
            {"-conf=<file>",
             strprintf("Specify path to read-only configuration file. Relative paths will be prefixed by datadir "
                       "location (only useable from command line, not configuration file) (default: %s)",
                       QUORVANE_CONF_FILENAME)},
            {"-datadir=<dir>", "Specify data directory", ArgsManager::DISALLOW_NEGATION},
            {"-includeconf=<file>", "Specify additional configuration file, relative to the -datadir path (only "
                                    "useable from configuration file, not command line)"},
            {"-pid=<file>", strprintf("File that holds the process identifier while the node runs. Relative paths will "
                                      "be prefixed by a net-specific datadir location. (default: %s)",
                                      QUORVANE_PID_FILENAME)},
            {"-settings=<file>",
             strprintf("Specify path to dynamic settings data file. Can be disabled with -nosettings. File is written "
                       "at runtime and not meant to be edited by users (use %s instead for custom settings). Relative "
                       "paths will be prefixed by datadir location. (default: %s)",
                       QUORVANE_CONF_FILENAME, QUORVANE_SETTINGS_FILENAME)},
        });
}

// These options constrain each other. CheckPruning refuses a nonzero -prune together with
// -txindex, -txospenderindex or -reindex-chainstate, while a full -reindex is still accepted. A
// change to the meaning of one of them has to be carried into that check and into the help here.
void AddChainOptions(ArgsManager& args)
{
    // Negative numbers are treated differently by the two thread options: -prevoutfetchthreads
    // rejects them, but -par counts back from the cores left over by prefetching. With 8 cores and
    // 2 prefetch threads, 6 remain, so -par=0 means 6 and -par=-2 means 4. For -prune, the values
    // 0 and 1 are modes, and only numbers from the minimum upwards are a size in MiB. The default
    // of -dbcache comes from a function call, evaluated when the option is registered.
    AddOptions(
        args, OptionsCategory::OPTIONS,
        {
            {"-assumevalid=<hex>", strprintf("Trust the scripts of this block and its ancestors once it is part of the "
                                             "best chain, which shortens the first sync (0 to verify all, %s)",
                                             HashDefaults(args, &Consensus::Params::hashAssumeValid))},
            {"-dbbatchsize",
             strprintf("Size in bytes of the batches in which coins are written to the database (default: %u)",
                       DEFAULT_DB_BATCH_BYTES),
             DEBUG_ONLY},
            {"-dbcache=<n>",
             strprintf(
                 "Maximum database cache size <n> MiB (minimum %d, default: %d). Make sure you have enough RAM. In "
                 "addition, unused memory allocated to the mempool is shared with this cache (see -maxmempool).",
                 MIN_DB_CACHE / MIB, node::DefaultDbCacheSize() / MIB)},
            {"-loadblock=<file>",
             "Imports blocks from an external file on startup. Obfuscated blocks are not supported."},
            {"-minimumchainwork=<hex>",
             strprintf("The least total work that the real chain is known to have (%s)",
                       HashDefaults(args, &Consensus::Params::nMinimumChainWork)),
             DEBUG_ONLY},
            {"-par=<n>", strprintf("Set the number of script verification threads (up to %d, default: %d). 0 or less "
                                   "counts from the cores that the input prefetching threads leave: 0 uses all of "
                                   "them, <0 leaves that many free",
                                   MAX_SCRIPT_CHECK_THREADS, DEFAULT_SCRIPT_CHECK_THREADS)},
            {"-prevoutfetchthreads=<n>",
             strprintf("Set the number of threads used to prefetch block input prevouts from the chainstate database "
                       "(0 disables, up to %d, default: one for every %d cores, at least 1 and at most %d). Negative "
                       "values are rejected.",
                       MAX_PREVOUT_FETCH_THREADS, CORES_PER_PREVOUT_FETCH_THREAD, DEFAULT_PREVOUT_FETCH_THREADS)},
            {"-prune=<n>",
             strprintf("Save disk space by deleting old blocks once they are validated. This mode is incompatible with "
                       "-txindex. To keep all blocks again, the whole chain must be downloaded anew. (default: 0 = "
                       "disable pruning blocks, 1 = allow manual pruning via RPC, >=%u = automatically prune block "
                       "files to stay under the specified target size in MiB)",
                       MIN_PRUNE_TARGET / MIB)},
            {"-reindex", "Wipe the chain state, the block index and the enabled optional indexes, and rebuild them "
                         "from the block files"},
            {"-reindex-chainstate", "Wipe only the chain state, and rebuild it from the block files"},
        });
}

// The mempool limit is tied to the database cache: memory that the mempool does not use is lent to
// the cache, as the text of -dbcache tells the user. Lowering -maxmempool therefore also lowers
// what can be lent.
void AddMempoolOptions(ArgsManager& args)
{
    // count() strips the unit from a duration, so the word "hours" in the text is right only while
    // DEFAULT_MEMPOOL_EXPIRY is kept in hours. The size default is already in megabytes and is
    // printed as it is, without a division by MIB.
    AddOptions(
        args, OptionsCategory::OPTIONS,
        {
            {"-blockreconstructionextratxn=<n>",
             strprintf("Extra transactions to keep in memory for compact block reconstructions (default: %u)",
                       DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN)},
            {"-blocksonly", strprintf("Whether to reject transactions from network peers. Disables automatic broadcast "
                                      "and rebroadcast of transactions, unless the source peer has the 'forcerelay' "
                                      "permission. RPC transactions are not affected. (default: %u)",
                                      DEFAULT_BLOCKSONLY)},
            {"-maxmempool=<n>",
             strprintf("Limit the mempool's memory to <n> megabytes (default: %u)", DEFAULT_MAX_MEMPOOL_SIZE_MB)},
            {"-mempoolexpiry=<n>",
             strprintf("Drop a transaction that has waited in the mempool for <n> hours (default: %u)",
                       DEFAULT_MEMPOOL_EXPIRY.count())},
            {"-persistmempool",
             strprintf("Carry the mempool across restarts in a file (default: %u)", DEFAULT_PERSIST_MEMPOOL)},
            {"-persistmempoolv1",
             strprintf("Write the mempool's file in the legacy format (version 1) instead of version 2 (default: %u)",
                       DEFAULT_PERSIST_V1_FILE)},
        });
}

// Three of the indexes are plain switches, but -blockfilterindex takes the name of a filter type
// and may be repeated. ChooseBlockFilters turns its values into the set of enabled types, and
// -peerblockfilters is refused unless the basic type is among them.
void AddIndexOptions(ArgsManager& args)
{
    AddOptions(
        args, OptionsCategory::OPTIONS,
        {
            {"-blockfilterindex=<type>",
             strprintf("Maintain an index of compact filters by block (default: %s, values: %s). If <type> is not "
                       "supplied or if <type> = 1, indexes for all known types are enabled.",
                       DEFAULT_BLOCKFILTERINDEX, ListBlockFilterTypes())},
            {"-coinstatsindex",
             strprintf(
                 "Keep statistics of the unspent outputs at every height, for the gettxoutsetinfo RPC (default: %u)",
                 DEFAULT_COINSTATSINDEX)},
            {"-txindex",
             strprintf(
                 "Index every confirmed transaction by its identifier, for the getrawtransaction RPC (default: %u)",
                 DEFAULT_TXINDEX)},
            {"-txospenderindex",
             strprintf(
                 "Maintain a transaction output spender index, used by the gettxspendingprevout rpc call (default: %u)",
                 DEFAULT_TXOSPENDERINDEX)},
        });
}

// The %s in the first two texts is meant for the user to read, as the placeholder in the command.
// These rows are therefore plain strings; passed through strprintf, the %s would be taken as a
// format argument and would have to be written %%s.
void AddNotifyOptions(ArgsManager& args)
{
    AddOptions(
        args, OptionsCategory::OPTIONS,
        {
            {"-alertnotify=<cmd>", "Execute command when an alert is raised (%s in cmd is replaced by message)"},
            {"-blocknotify=<cmd>", "Execute command when the best block changes (%s in cmd is replaced by block hash). "
                                   "Not run for blocks connected during initial block download or reindexing."},
            {"-shutdownnotify=<cmd>", "Execute command immediately before shutdown begins. Shutdown waits for it to "
                                      "end, so keep it short. Can be specified multiple times."},
            {"-startupnotify=<cmd>", "Execute command on startup."},
        });
}

} // namespace

// An option for this category belongs in the helper of its group. The helpers only add rows and do
// not look at one another's options, so none of them depends on an earlier one having run.
void AddGeneralOptions(ArgsManager& args)
{
    // The outer braces are the table and the inner ones its single row, which leaves out the
    // flags.
    AddOptions(args, OptionsCategory::OPTIONS, {{"-version", "Print version and exit"}});
    AddFileOptions(args);
    AddChainOptions(args);
    AddMempoolOptions(args);
    AddIndexOptions(args);
    AddNotifyOptions(args);
}

} // namespace init
