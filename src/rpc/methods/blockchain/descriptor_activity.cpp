// The command that lists what descriptors have received and spent, in given blocks and in the mempool.

#include "common/json_forms.h"
#include "mempool/mempool.h"
#include "node/context.h"
#include "rpc/methods/blockchain/block_access.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/blockchain/scan.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/result_helpers.h"
#include "rpc/table.h"
#include "validation/chainstate_manager.h"

#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace {

/// The members that both kinds of event begin with. `block` is null for the mempool.
JsonValue BeginEvent(std::string_view type, const CTxOut& output, const CBlockIndex* block)
{
    JsonValue event{JsonValue::Object};
    event.AppendMember("type", type);
    event.AppendMember("amount", ValueFromAmount(output.nValue));
    // Both members are left out, rather than set to null, when there is no block. ActivityDoc
    // marks them as optional for this reason.
    if (block) {
        event.AppendMember("blockhash", block->GetBlockHash().GetHex());
        event.AppendMember("height", block->nHeight);
    }
    return event;
}

// The spent output has to be passed in because an input names only the outpoint it consumes, not
// the amount or script found there. AddBlock takes it from undo data, AddMempool from
// FindSpentOutput.
JsonValue DescriptorSpendToJSON(const CTransaction& tx, size_t input_index, const CTxOut& spent,
                                const CBlockIndex* block)
{
    const COutPoint& prevout{tx.vin[input_index].prevout};
    auto event = BeginEvent("spend", spent, block);
    event.AppendMember("spend_txid", tx.GetHash().GetHex());
    event.AppendMember("spend_vin", input_index);
    event.AppendMember("prevout_txid", prevout.hash.GetHex());
    event.AppendMember("prevout_vout", prevout.n);
    event.AppendMember("prevout_spk", OutputScriptJson(spent.scriptPubKey));
    return event;
}

JsonValue DescriptorReceiveToJSON(const CTransaction& tx, size_t output_index, const CBlockIndex* block)
{
    const CTxOut& output{tx.vout[output_index]};
    auto event = BeginEvent("receive", output, block);
    event.AppendMember("txid", tx.GetHash().GetHex());
    event.AppendMember("vout", output_index);
    event.AppendMember("output_spk", OutputScriptJson(output.scriptPubKey));
    return event;
}

/// The output that an input of a mempool transaction spends.
CTxOut FindSpentOutput(const COutPoint& prevout, const CCoinsView& coins, const CTxMemPool& mempool)
{
    // An unconfirmed transaction spends either a confirmed coin, found in the coins view, or an
    // output of another mempool transaction, which that view does not hold. The view is therefore
    // asked first and the mempool serves as the fallback. The caller must hold the locks of both,
    // so that a parent cannot move from one to the other between the two lookups.
    if (auto coin{coins.PeekCoin(prevout)}) return std::move(coin->out);
    const CTransactionRef parent{CheckNonFatal(mempool.get(prevout.hash))};
    // The index must be checked before the parent's outputs are accessed, since operator[] does no
    // check. With two outputs, 0 and 1 pass and 2 throws.
    if (prevout.n >= parent->vout.size()) throw std::runtime_error{"Invalid output index"};
    return parent->vout[prevout.n];
}

/// Collects the events of a set of scripts in the order in which it is shown the transactions.
class ActivityLog
{
public:
    explicit ActivityLog(std::set<CScript> watched) : m_watched{std::move(watched)} {}

    // Events follow the order of the block, and within a transaction its spends come before its
    // receipts. If a watched output is created and spent in the same block, the receive is listed
    // first, because a parent precedes its child in a block.
    void AddBlock(const node::BlockManager& blockman, const CBlockIndex& entry)
    {
        const CBlock block{ReadBlockOrThrow(blockman, entry)};
        const CBlockUndo undo{ReadUndoOrThrow(blockman, entry)};
        for (size_t position{0}; position < block.vtx.size(); ++position) {
            const CTransaction& tx{*block.vtx[position]};
            // A coinbase input spends no earlier output and has no undo record. The test sits in
            // the loop condition, so only the inputs are skipped and AddReceipts still sees the
            // coinbase outputs.
            for (size_t index{0}; !tx.IsCoinBase() && index < tx.vin.size(); ++index) {
                // Undo data has no entry for the coinbase, so it lags the transaction list by one:
                // the transaction at position 1 uses tx_undos[0], and the one at position 3 uses
                // tx_undos[2]. Both at() calls throw if the undo data is shorter than the block
                // implies.
                AddSpend(tx, index, undo.tx_undos.at(position - 1).spent_coins.at(index).out, &entry);
            }
            AddReceipts(tx, &entry);
        }
    }

    void AddMempool(const ChainstateManager& chainman, const CTxMemPool& mempool)
    {
        // Both locks are held for the whole walk, so the coins view and the mempool describe the
        // same moment. FindSpentOutput relies on that for every input.
        LOCK2(cs_main, mempool.cs);
        const CCoinsView& coins{chainman.ActiveChainstate().CoinsTip()};
        for (const MempoolEntryInfo& info : mempool.infoAll()) {
            const CTransaction& tx{*info.tx};
            // No coinbase test is needed here, unlike in AddBlock, because a mempool does not hold
            // coinbase transactions.
            for (size_t index{0}; index < tx.vin.size(); ++index) {
                AddSpend(tx, index, FindSpentOutput(tx.vin[index].prevout, coins, mempool), /*block=*/nullptr);
            }
            AddReceipts(tx, /*block=*/nullptr);
        }
    }

    // Callable only on an rvalue, since it moves the events out. The log should not be used for
    // collecting afterwards.
    JsonValue TakeEvents() && { return std::move(m_events); }

private:
    // A spend counts when the script of the output being consumed is watched. The comparison is on
    // the exact script, and the scripts of the spending transaction's own outputs play no part
    // here.
    void AddSpend(const CTransaction& tx, size_t input_index, const CTxOut& spent, const CBlockIndex* block)
    {
        if (m_watched.contains(spent.scriptPubKey))
            m_events.Append(DescriptorSpendToJSON(tx, input_index, spent, block));
    }

    void AddReceipts(const CTransaction& tx, const CBlockIndex* block)
    {
        // Each matching output gives its own event, so a transaction that pays one watched script
        // twice is listed twice, with different "vout" values.
        for (size_t index{0}; index < tx.vout.size(); ++index) {
            if (m_watched.contains(tx.vout[index].scriptPubKey))
                m_events.Append(DescriptorReceiveToJSON(tx, index, block));
        }
    }

    const std::set<CScript> m_watched;
    JsonValue m_events{JsonValue::Array};
};

/// By height.
std::map<int, const CBlockIndex*> SelectBlocks(const JsonValue& hashes, ChainstateManager& chainman)
{
    // The active chain has one block per height, so the height is a unique key. Sorting by it
    // makes the order of the request irrelevant, and a repeated hash is dropped by emplace: blocks
    // at heights 120, 100 and 120 become 100, 120.
    std::map<int, const CBlockIndex*> blocks;
    LOCK(cs_main);
    for (const JsonValue& hash : hashes.GetValues()) {
        // One hash that cannot be parsed or is not in the active chain fails the whole command,
        // before any block has been read.
        const CBlockIndex& entry{LookupActiveBlockOrThrow(chainman, ParseHashValue(hash, "blockhash"))};
        blocks.emplace(entry.nHeight, &entry);
    }
    return blocks;
}

// Resolves the blocks and expands the descriptors first, so that bad arguments fail before the
// slow disk reads. The events then come out by ascending height, with the unconfirmed ones at the
// end.
JsonValue GetDescriptorActivity(const RPCCall& call)
{
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    ChainstateManager& chainman{EnsureNodeChainman(node)};
    const auto blocks{SelectBlocks(call.Arg("blockhashes"), chainman)};

    ActivityLog activity{ExpandScanObjects(call.Arg("scanobjects"))};
    for (const auto& [height, entry] : blocks) {
        // Reading many blocks can take minutes, so the command can be interrupted before each one.
        node.rpc_interruption_point();
        activity.AddBlock(chainman.m_blockman, *entry);
    }
    // The mempool is asked for only when the caller wants it, so a request that declines it does
    // not depend on the node having one.
    if (call.ArgValue<bool>("include_mempool")) activity.AddMempool(chainman, EnsureNodeMempool(node));

    JsonValue result{JsonValue::Object};
    result.AppendMember("activity", std::move(activity).TakeEvents());
    return result;
}

RPCResult ActivityDoc()
{
    // Keep this list in step with BeginEvent and DescriptorSpendToJSON, and the next one with
    // DescriptorReceiveToJSON. Type checking is off for the array, so a mismatch would not be
    // reported by it.
    const RPCResults spend{
        {ResultType::STR, "type", "always 'spend'"},
        {ResultType::AMOUNT, "amount", "The total amount in " + CURRENCY_UNIT + " of the spent output"},
        {ResultType::STR_HEX, "blockhash", RPCResult::OPTIONAL,
         "The blockhash this spend appears in (omitted if unconfirmed)"},
        {ResultType::NUM, "height", RPCResult::OPTIONAL, "Height of the spend (omitted if unconfirmed)"},
        {ResultType::STR_HEX, "spend_txid", "The txid of the spending transaction"},
        {ResultType::NUM, "spend_vin", "The input index of the spend"},
        {ResultType::STR_HEX, "prevout_txid", "The txid of the prevout"},
        {ResultType::NUM, "prevout_vout", "The vout of the prevout"},
        {ResultType::OBJ, "prevout_spk", "", ScriptPubKeyDoc()},
    };
    const RPCResults receive{
        {ResultType::STR, "type", "always 'receive'"},
        {ResultType::AMOUNT, "amount", "The total amount in " + CURRENCY_UNIT + " of the new output"},
        {ResultType::STR_HEX, "blockhash", RPCResult::OPTIONAL,
         "The block that this receive is in (omitted if unconfirmed)"},
        {ResultType::NUM, "height", RPCResult::OPTIONAL, "The height of the receive (omitted if unconfirmed)"},
        {ResultType::STR_HEX, "txid", "The txid of the receiving transaction"},
        {ResultType::NUM, "vout", "The vout of the receiving output"},
        {ResultType::OBJ, "output_spk", "", ScriptPubKeyDoc()},
    };
    // The elements are of two shapes in any mixture, which is why the array opts out of the type
    // check.
    return {ResultType::ARR,
            "activity",
            "events",
            {{ResultType::OBJ, "", "", spend}, {ResultType::OBJ, "", "", receive}},
            {.no_type_check = true}};
}

// The argument names must equal the strings that GetDescriptorActivity looks up.
RPCMethod GetDescriptorActivityMethod()
{
    return {
        .name = "getdescriptoractivity",
        .description =
            "Get spend and receive activity associated with a set of descriptors for a set of blocks. This command pairs well with the `relevant_blocks` output of `scanblocks()`.\n"
            "This call may take several minutes. If you encounter timeouts, try specifying no RPC timeout (quorvane-cli -rpcclienttimeout=0)",
        .args =
            {
                {"blockhashes",
                 ArgType::ARR,
                 RPCArg::REQUIRED,
                 "The list of blockhashes to examine for activity. Order doesn't matter. Must be along main chain or an error is thrown.\n",
                 {{"blockhash", ArgType::STR_HEX, RPCArg::OPTIONAL, "A valid blockhash"}}},
                ScanObjectsArg(
                    RPCArg::REQUIRED,
                    "The list of descriptors (scan objects) to examine for activity. Every scan object is either a string descriptor or an object:"),
                {"include_mempool", ArgType::BOOL, RPCArg::Default{true}, "Whether to include unconfirmed activity"},
            },
        .results = {{ResultType::OBJ, "", "", {ActivityDoc()}}},
        .examples = CliUsageExample("getdescriptoractivity",
                                    "'[" + EXAMPLE_BLOCK_HASH + "]' '[\"addr(" + EXAMPLE_ADDRESSES[0] + ")\"]'"),
        .handler = GetDescriptorActivity,
    };
}

} // namespace

void RegisterDescriptorActivityRpcMethods(CRPCTable& table)
{
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {GetDescriptorActivityMethod});
}
