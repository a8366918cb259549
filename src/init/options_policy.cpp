/*
 * Registers the options that steer which transactions are relayed and how blocks are put together.
 * AddRelayOptions fills the NODE_RELAY category and AddBlockCreationOptions the BLOCK_CREATION
 * category; the two are independent and can be called in either order. Both only describe the
 * options, with defaults formatted from the policy constants. Reading the values and rejecting bad
 * ones happens later, partly in the parameter checks.
 */
#include "init/option_table.h"
#include "kernel/mempool_options.h"
#include "mining/mining_options.h"
#include "net/connman/options.h"
#include "peer/options.h"
#include "util/format.h"
#include "util/money_text.h"

namespace init {

// Several rows act on both relay and mining, so a changed default alters what the node forwards
// and also what it puts into its own blocks. -bytespersigop is read by ApplySigopPrice. As an
// example of its effect, at 20 bytes per operation a transaction with 50 signature operations
// counts for at least 1000 bytes.
void AddRelayOptions(ArgsManager& args)
{
    // Fee rates take two arguments in a fixed order, the currency unit and then the amount. The
    // amount passes through FormatAmount and is printed with %s, since the constants are not in
    // the unit that the text names. Of the three fee options here, only -minrelaytxfee lacks
    // DEBUG_ONLY.
    AddOptions(
        args, OptionsCategory::NODE_RELAY,
        {
            {"-acceptnonstdtxn",
             strprintf("Relay and mine \"non-standard\" transactions (test networks only; default: %u)",
                       DEFAULT_ACCEPT_NON_STANDARD),
             DEBUG_ONLY},
            {"-bytespersigop", strprintf("How many bytes each signature operation counts for when a transaction is "
                                         "relayed or mined (default: %u)",
                                         DEFAULT_BYTES_PER_SIGOP)},
            {"-datacarrier", strprintf("Relay and mine transactions that have data-carrying outputs (default: %u)",
                                       DEFAULT_ACCEPT_DATACARRIER)},
            {"-datacarriersize",
             strprintf("Relay and mine transactions whose data-carrying raw scriptPubKeys in aggregate are of this "
                       "size or less, allowing multiple outputs (default: %u)",
                       DEFAULT_DATACARRIER_LIMIT)},
            {"-dustrelayfee=<amt>",
             strprintf("Fee rate (in %s/kvB) used to define dust: an output worth less than it would cost to spend at "
                       "this rate. (default: %s)",
                       CURRENCY_UNIT, FormatAmount(DEFAULT_DUST_RELAY_FEE)),
             DEBUG_ONLY},
            {"-incrementalrelayfee=<amt>",
             strprintf("Fee rate (in %s/kvB) used to define cost of relay, used for mempool limiting and replacement "
                       "policy. (default: %s)",
                       CURRENCY_UNIT, FormatAmount(DEFAULT_INCREMENTAL_RELAY_FEE)),
             DEBUG_ONLY},
            {"-minrelaytxfee=<amt>", strprintf("Fees (in %s/kvB) smaller than this are considered zero fee for "
                                               "relaying, mining and transaction creation (default: %s)",
                                               CURRENCY_UNIT, FormatAmount(DEFAULT_MIN_RELAY_FEE))},
            {"-permitbaremultisig",
             strprintf(
                 "Relay and mine transactions with multisig outputs that are not behind a script hash (default: %u)",
                 DEFAULT_PERMIT_BARE_MULTISIG)},
            {"-privatebroadcast",
             strprintf("EXPERIMENTAL: Broadcast transactions submitted via sendrawtransaction RPC using short-lived "
                       "connections through the Tor or I2P networks, without putting them in the mempool first. "
                       "Transactions submitted through the wallet are not affected. (default: %u)",
                       DEFAULT_PRIVATE_BROADCAST)},
            {"-txsendrate=<n>",
             strprintf("Set the maximum ongoing rate for sending transactions to (inbound) peers (default: %u tx/s)",
                       DEFAULT_TX_SEND_RATE),
             DEBUG_ONLY},
            {"-whitelistforcerelay",
             strprintf("Grant 'forcerelay' to the whitelisted peers whose entry lists no permissions (default: %u)",
                       DEFAULT_WHITELIST_FORCE_RELAY)},
            {"-whitelistrelay",
             strprintf("Grant 'relay' to the whitelisted peers whose entry lists no permissions (default: %u)",
                       DEFAULT_WHITELIST_RELAY)},
        });
}

// The values are checked at startup by CheckBlockCreation, which hands the options to
// node::ApplyArgsManOptions and tests the range of -blockversion itself.
void AddBlockCreationOptions(ArgsManager& args)
{
    // The text of -blockversion names no range, but only 1 to 255 is accepted, because the higher
    // bits of the version word are kept for merged mining. The reserved weight is space set aside
    // inside a block, so a larger reserve leaves less room for transactions.
    AddOptions(
        args, OptionsCategory::BLOCK_CREATION,
        {
            {"-blockmaxweight=<n>",
             strprintf("Set maximum ZQP141 block weight (default: %d)", DEFAULT_BLOCK_MAX_WEIGHT), DEBUG_ONLY},
            {"-blockmintxfee=<amt>",
             strprintf(
                 "Set lowest fee rate (in %s/kvB) for transactions to be included in block creation. (default: %s)",
                 CURRENCY_UNIT, FormatAmount(DEFAULT_BLOCK_MIN_TX_FEE))},
            {"-blockreservedweight=<n>",
             strprintf(
                 "Reserve space for the fixed-size block header plus the largest coinbase transaction the mining "
                 "software may add to the block. Only affects mining RPC clients, not IPC clients. (default: %d).",
                 DEFAULT_BLOCK_RESERVED_WEIGHT)},
            {"-blockversion=<n>", "Override block version to test forking scenarios", DEBUG_ONLY},
        });
}

} // namespace init
