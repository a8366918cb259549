// The command that looks up one unspent output.

#include "common/json_forms.h"
#include "consensus/tx_verify.h"
#include "mempool/coins_view.h"
#include "mempool/mempool.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "validation/chainstate_manager.h"

#include <optional>
#include <utility>

namespace {

/// The coin as it would be if the whole mempool were confirmed.
std::optional<Coin> GetCoinAfterMempool(const COutPoint& outpoint, CCoinsView& coins, const CTxMemPool& mempool)
{
    // Both questions need the same state of the mempool. Without the lock, a transaction that
    // spends the output could arrive after the first answer. `GetTxOut` already holds `cs_main`
    // here, so the order is `cs_main` first and `mempool.cs` second.
    LOCK(mempool.cs);
    // The view below adds the outputs that mempool transactions create, but spending has to be
    // tested separately.
    if (mempool.isSpent(outpoint)) return std::nullopt;
    return CCoinsViewMemPool{&coins, mempool}.GetCoin(outpoint);
}

JsonValue GetTxOut(const RPCCall& call)
{
    ChainstateManager& chainman{EnsureAnyNodeChainman(call.context)};
    // The arguments are parsed before locking, so a malformed txid is refused without waiting for
    // `cs_main`.
    const COutPoint outpoint{Txid::FromUint256(ParseHashValue(call.Arg("txid"), "txid")), call.ArgValue<unsigned>("n")};

    // Held to the end, so that the coin and the best block that its confirmations are counted from
    // belong to the same state.
    LOCK(cs_main);
    CCoinsViewCache& coins{chainman.ActiveChainstate().CoinsTip()};
    // The mempool is requested only in the first case, so a call with include_mempool=false does
    // not depend on the node having one.
    const std::optional<Coin> coin{call.ArgValue<bool>("include_mempool")
                                       ? GetCoinAfterMempool(outpoint, coins, EnsureAnyNodeMempool(call.context))
                                       : coins.GetCoin(outpoint)};
    // An output that is spent or was never created gives a JSON null, not an error.
    if (!coin) return {};

    // The tip is taken from the coins view itself, so it is the block that these coins reflect.
    const CBlockIndex& tip{*CheckNonFatal(chainman.m_blockman.LookupBlockIndex(coins.GetBestBlock()))};

    JsonValue result{JsonValue::Object};
    result.AppendMember("bestblock", tip.GetBlockHash().GetHex());
    // A coin from the mempool carries a marker in place of a height and counts as 0. With the tip
    // at 100, a coin of block 98 has 100 - 98 + 1 = 3 confirmations, and one of block 100 has 1.
    // The cast keeps the subtraction signed.
    result.AppendMember("confirmations",
                        coin->nHeight == MEMPOOL_HEIGHT ? 0 : tip.nHeight - static_cast<int>(coin->nHeight) + 1);
    result.AppendMember("value", ValueFromAmount(coin->out.nValue));
    result.AppendMember("scriptPubKey", OutputScriptJson(coin->out.scriptPubKey));
    result.AppendMember("coinbase", coin->IsCoinBase());
    return result;
}

// The field names repeat those that `GetTxOut` appends, and the argument names those that it looks
// up, so they have to change together.
RPCMethod GetTxOutMethod()
{
    const RPCResults script{
        {ResultType::STR, "asm", "Disassembly of the output script"},
        {ResultType::STR, "desc", "Inferred descriptor for the output"},
        {ResultType::STR_HEX, "hex", "The raw output script bytes, hex-encoded"},
        {ResultType::STR, "type", "The type, eg pubkeyhash"},
        {ResultType::STR, "address", RPCResult::OPTIONAL,
         "The Quorvane address (only if a well-defined address exists)"},
    };
    const RPCResults fields{
        {ResultType::STR_HEX, "bestblock", "The hash of the block at the tip of the chain"},
        {ResultType::NUM, "confirmations", "The number of confirmations"},
        {ResultType::AMOUNT, "value", "The transaction value in " + CURRENCY_UNIT},
        {ResultType::OBJ, "scriptPubKey", "", script},
        {ResultType::BOOL, "coinbase", "Coinbase or not"},
    };
    return {
        .name = "gettxout",
        .description = "Returns details about an unspent transaction output.\n",
        .args =
            {
                {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
                {"n", ArgType::NUM, RPCArg::REQUIRED, "vout number"},
                {"include_mempool", ArgType::BOOL, RPCArg::Default{true},
                 "Whether to include the mempool. Note that an unspent output that is spent in the mempool won't appear."},
            },
        .results =
            {
                {"If the UTXO was not found", ResultType::JSON_NULL, "", ""},
                {"Otherwise", ResultType::OBJ, "", "", fields},
            },
        .examples = "\nGet unspent transactions\n" + CliUsageExample("listunspent", "") + "\nView the details\n" +
                    CliUsageExample("gettxout", "\"txid\" 1") + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("gettxout", "\"txid\", 1"),
        .handler = GetTxOut,
    };
}

} // namespace

// Adds the command to the table by the function that describes it, which in turn names the
// handler.
void RegisterUnspentOutputRpcMethods(CRPCTable& table)
{
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {GetTxOutMethod});
}
