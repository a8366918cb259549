/*
 * Answers getrawtransaction, which finds a transaction by id and returns it as hex or as a JSON
 * object. The handler parses its arguments, lets node::GetTransaction search a named block, the
 * mempool or the transaction index, and turns a miss into an error that tells the caller what was
 * searched. For a JSON answer it settles which block holds the transaction, and at verbosity 2 it
 * reads that block's undo data to show the spent coins. Chain state is read under cs_main, taken
 * for short scopes rather than for the whole request. The description functions at the end mirror
 * the JSON that the handler produces.
 */
#include "coins/undo.h"
#include "common/hex_forms.h"
#include "consensus/chain_params.h"
#include "index/tx_index.h"
#include "mempool/mempool.h"
#include "node/context.h"
#include "node/transaction.h"
#include "rpc/methods/node_access.h"
#include "rpc/methods/transactions/arguments.h"
#include "rpc/methods/transactions/transactions.h"
#include "rpc/methods/tx_json.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "rpc/tx_doc.h"
#include "util/format.h"
#include "util/vector.h"
#include "validation/chainstate_manager.h"

#include <algorithm>

namespace {

// A null argument gives a null pointer, which the handler reads as "no block named". An unknown
// hash throws instead, so the two cases can't be confused later.
const CBlockIndex* ParseBlockArg(const JsonValue& hash, ChainstateManager& chainman)
{
    if (hash.IsNull()) return nullptr;
    LOCK(cs_main);
    const CBlockIndex* const block{chainman.m_blockman.LookupBlockIndex(ParseHashValue(hash, "parameter 3"))};
    if (!block) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block hash not found");
    return block;
}

// Takes cs_main just for the read, so the answer may be out of date once it returns. Pruning can
// still remove data that the flag promised, which is why the disk reads that follow a check handle
// failure themselves.
bool HasStatus(const CBlockIndex& block, uint32_t flag)
{
    LOCK(cs_main);
    return block.nStatus & flag;
}

// Returns the error rather than throwing it, so the throw stays visible at the call. The requested
// block must be tested first: `index_synced` is false whenever a block was named, and testing it
// earlier would blame an unfinished index.
JsonValue NotFoundError(const CBlockIndex* requested_block, bool index_synced)
{
    std::string message;
    if (requested_block) {
        // The index entry can exist without the block's data. The search then proves nothing about
        // the transaction, so this case has its own error code and skips the wallet hint.
        if (!HasStatus(*requested_block, BLOCK_HAVE_DATA)) {
            return JSONRPCErrorObject(RPC_GENERAL_ERROR, "Block not available");
        }
        message = "No such transaction found in the provided block";
    } else if (!g_txindex) {
        message = "No such mempool transaction. "
                  "Use -txindex or provide a block hash to enable blockchain transaction queries";
    } else if (!index_synced) {
        message = "No such mempool transaction. Blockchain transactions are still in the process of being indexed";
    } else {
        message = "No such mempool or blockchain transaction";
    }
    // The messages above end without a full stop because this suffix supplies it: "No such mempool
    // or blockchain transaction. Use gettransaction for wallet transactions."
    return JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, message + ". Use gettransaction for wallet transactions.");
}

// `kind` opens the sentence, so callers pass it capitalised: "Undo" gives "Undo data expected but
// can't be read."
JsonValue UnreadableError(std::string_view kind)
{
    return JSONRPCErrorObject(RPC_INTERNAL_ERROR,
                              strprintf("%s data expected but can't be read. This could be due to disk corruption "
                                        "or a conflict with a pruning event.",
                                        kind));
}

/// The coins that `tx` spent in `entry`. Nothing for a block that was pruned or never connected.
std::optional<CTxUndo> ReadSpentCoins(const CTransaction& tx, const CBlockIndex& entry,
                                      const node::BlockManager& blockman)
{
    // A coinbase spends no coins, so there is nothing to look up. Both tests come before the disk
    // reads and spare them.
    if (tx.IsCoinBase() || !HasStatus(entry, BLOCK_HAVE_UNDO)) return std::nullopt;
    CBlockUndo undo;
    // Undo records carry no transaction id and are matched by position alone. That is why the
    // block has to be read as well.
    if (!blockman.ReadBlockUndo(undo, entry)) throw UnreadableError("Undo");
    CBlock block;
    if (!blockman.ReadBlock(block, entry)) throw UnreadableError("Block");

    // Compares the transactions themselves, not the pointers, because the block just read from
    // disk holds its own objects. The position found is then lowered by one: a transaction at
    // position 3 of the block owns undo record 2.
    const auto found{std::ranges::find_if(block.vtx, [&](const CTransactionRef& other) { return *other == tx; })};
    if (found == block.vtx.end()) return std::nullopt;
    // The coinbase has no record.
    return std::move(undo.tx_undos.at(found - block.vtx.begin() - 1));
}

// The pool's lock covers both the lookup and the use of the entry. A transaction that has left the
// mempool since it was found gets no member, and no error.
void AddAdjustedSize(const CTxMemPool& pool, const Txid& txid, JsonValue& result)
{
    LOCK(pool.cs);
    if (const auto entry{pool.GetEntry(txid)}) result.AppendMember("vsize_adjusted", entry->GetTxSize());
}

// `block` starts as the block the caller named and may later become the one where the transaction
// was found. The steps after the lookup depend on which of the two it is, or on its being null.
JsonValue GetRawTransaction(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    ChainstateManager& chainman{EnsureNodeChainman(node)};
    const Txid txid{Txid::FromUint256(ParseHashValue(call.Arg("txid"), "parameter 1"))};
    // The merkle root of a block with a single transaction is that transaction's id, so this
    // comparison recognises the genesis coinbase without reading the block.
    if (txid.ToUint256() == chainman.GetParams().GenesisBlock().hashMerkleRoot) {
        throw JSONRPCErrorObject(
            RPC_INVALID_ADDRESS_OR_KEY,
            "The genesis block coinbase is not considered an ordinary transaction and cannot be retrieved");
    }
    // The argument's entry in the method description switches type checking off, so telling a
    // number from a boolean is left to this call.
    const int verbosity{ParseVerbosityArg(call.Arg("verbosity"), /*default_verbosity=*/0, /*allow_bool=*/true)};
    const CBlockIndex* block{ParseBlockArg(call.Arg("blockhash"), chainman)};

    // Must run before the lookup, so that the index has caught up with the chain when it is
    // queried. The wait is skipped if a block was named or there is no index, and the result
    // serves only to choose the error message.
    const bool index_synced{!block && g_txindex && g_txindex->BlockUntilSyncedToCurrentChain()};
    uint256 block_hash;
    // `block_hash` starts null and is an output of the lookup. The code below takes a hash that is
    // still null to mean that no block holds the transaction.
    const CTransactionRef tx{node::GetTransaction(block, node.mempool.get(), txid, chainman.m_blockman, block_hash)};
    if (!tx) throw NotFoundError(block, index_synced);
    if (verbosity <= 0) return EncodeHexTx(*tx);

    JsonValue result{JsonValue::Object};
    // A named block may lie on a stale branch, so the answer says whether it is in the active
    // chain. A block that the lookup found by itself gets no such member.
    if (block) {
        LOCK(cs_main);
        result.AppendMember("in_active_chain", chainman.ActiveChain().Contains(block));
    } else if (!block_hash.IsNull()) {
        LOCK(cs_main);
        // Fills in the block so that the undo step below also works for a transaction found
        // without a block argument.
        block = chainman.m_blockman.LookupBlockIndex(block_hash);
    } else if (node.mempool) {
        AddAdjustedSize(*node.mempool, txid, result);
    }

    // Without a block there is no undo data, so a mempool transaction at verbosity 2 gets the same
    // detail level as at verbosity 1. The optional must outlive the TxToJSON call, which receives
    // a pointer into it.
    const auto undo{verbosity >= 2 && block ? ReadSpentCoins(*tx, *block, chainman.m_blockman) : std::nullopt};
    TxToJSON(*tx, block_hash, result, chainman.ActiveChainstate(), undo ? &*undo : nullptr,
             undo ? TxVerbosity::SHOW_PREVOUTS : TxVerbosity::SHOW_DETAILS);
    return result;
}

// Shared by verbosity 1 and 2. "in_active_chain" and "vsize_adjusted" exclude each other, since
// the handler adds the first for a named block and the second when there is no block at all.
RPCResults WhereaboutsDoc()
{
    return {
        {ResultType::BOOL, "in_active_chain", RPCResult::OPTIONAL,
         "Whether specified block is in the active chain or not (only present with explicit \"blockhash\" argument)"},
        {ResultType::STR_HEX, "blockhash", RPCResult::OPTIONAL, "the block hash"},
        {ResultType::NUM, "vsize_adjusted", RPCResult::OPTIONAL,
         "Sigop-adjusted virtual size in bytes, present for mempool transactions."},
        {ResultType::NUM, "confirmations", RPCResult::OPTIONAL, "The confirmations"},
        {ResultType::NUM_UNIX_TIME, "blocktime", RPCResult::OPTIONAL,
         "The block time expressed in " + UNIX_EPOCH_TIME_TEXT},
        {ResultType::NUM, "time", RPCResult::OPTIONAL, "Same as \"blocktime\""},
        {ResultType::STR_HEX, "hex", "The serialized, hex-encoded data for 'txid'"},
    };
}

// Shortens the shared members to a reference to verbosity 1 and spells out what is new. The fee
// and the prevouts are optional because they need undo data, which a pruned block or a mempool
// transaction lacks.
RPCResults WithPrevoutsDoc()
{
    RPCResults members{ElideResults(WhereaboutsDoc(), "Same output as verbosity = 1")};
    members.emplace_back(ResultType::NUM, "fee", RPCResult::OPTIONAL,
                         "transaction fee in " + CURRENCY_UNIT + ", omitted if block undo data is not available");
    return Cat(std::move(members), TxDoc({.elision_mode = ElisionMode::WithoutSummary,
                                          .prevout = true,
                                          .prevout_optional = true,
                                          .vin_inner_elision = "Same vin fields as verbosity = 1"}));
}

// The three results follow the verbosity levels. "verbosity|verbose" gives one argument two names,
// and the handler asks for it by the first.
RPCMethod GetRawTransactionMethod()
{
    return {
        .name = "getrawtransaction",
        .description =
            "By default, this call only returns a transaction if it is in the mempool. If -txindex is enabled\n"
            "and no blockhash argument is passed, "
            "it will return the transaction if it is in the mempool or any block.\n"
            "If a blockhash argument is passed, it will return the transaction if\n"
            "the specified block is available and the transaction is in that block.\n\n"
            "Hint: Use gettransaction for wallet transactions.\n\n"
            "If verbosity is 0 or omitted, returns the serialized transaction as a hex-encoded string.\n"
            "If verbosity is 1, returns a JSON Object with information about the transaction.\n"
            "If verbosity is 2, returns a JSON Object with information about the transaction, "
            "including fee and prevout information.",
        .args =
            {
                {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
                {"verbosity|verbose",
                 ArgType::NUM,
                 RPCArg::Default{0},
                 "0 for hex-encoded data, 1 for a JSON object, and 2 for JSON object with fee and prevout",
                 {.no_type_check = true}},
                {"blockhash", ArgType::STR_HEX, RPCArg::OPTIONAL, "The block in which to look for the transaction"},
            },
        .results =
            {
                {"if verbosity is not set or set to 0", ResultType::STR, "data",
                 "The serialized transaction as a hex-encoded string for 'txid'"},
                {"if verbosity is set to 1", ResultType::OBJ, "", "",
                 Cat(WhereaboutsDoc(), TxDoc({.txid_field_doc = "The transaction id (same as provided)"}))},
                {"for verbosity = 2", ResultType::OBJ, "", "", WithPrevoutsDoc()},
            },
        .examples = CliUsageExample("getrawtransaction", R"("mytxid")") +
                    UsageExamples("getrawtransaction", R"("mytxid" 1)", R"("mytxid", 1)") +
                    CliUsageExample("getrawtransaction", R"("mytxid" 0 "myblockhash")") +
                    CliUsageExample("getrawtransaction", R"("mytxid" 1 "myblockhash")") +
                    CliUsageExample("getrawtransaction", R"("mytxid" 2 "myblockhash")"),
        .handler = GetRawTransaction,
    };
}

} // namespace

// Passes the function that builds the description, not a finished description.
void RegisterTxLookupRpcMethods(CRPCTable& table)
{
    table.Register(RAW_TRANSACTION_CATEGORY, {GetRawTransactionMethod});
}
