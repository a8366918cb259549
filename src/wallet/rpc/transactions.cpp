// The wallet's history: one transaction in full (gettransaction), the latest page of entries (listtransactions),
// and everything since a block, with what a reorganisation took away (listsinceblock).

#include "wallet/rpc/transactions.h"

#include "common/hex_forms.h"
#include "common/json_forms.h"
#include "interfaces/chain.h"
#include "interfaces/found_block.h"
#include "keys/key_io.h"
#include "primitives/block.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "rpc/tx_doc.h"
#include "util/check.h"
#include "util/sync.h"
#include "wallet/receive.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/transaction.h"
#include "wallet/wallet.h"

#include <list>

namespace wallet {

namespace {

/// The chain's answers about whether a transaction may be replaced, as it numbers them.
constexpr int RBF_UNKNOWN{0};
// An answer that is neither of these two values leaves the reported text at "no" in
// WalletTxToJSON.
constexpr int RBF_REPLACEABLE{1};

// Takes any range whose elements have GetHex(), so sets and vectors of hashes both work. An empty
// range gives an empty array, which is why the conflict fields of an entry are present even when
// there are no conflicts.
JsonValue HexList(const auto& hashes)
{
    JsonValue list{JsonValue::Array};
    for (const auto& hash : hashes)
        list.Append(hash.GetHex());
    return list;
}

} // namespace

// Adds the facts that belong to the whole transaction, not to one output, to an object the caller
// has already begun. GetTransactionHandler calls it once for the top level of its reply, while
// ListTransactions calls it for each output entry in long form, so the same values repeat across
// the entries of one transaction. The caller must hold cs_wallet. Fields added here need a
// matching line in TransactionDescriptionString.
void WalletTxToJSON(const CWallet& wallet, const CWalletTx& wtx, JsonValue& entry)
{
    AssertLockHeld(wallet.cs_wallet);
    interfaces::Chain& chain{wallet.chain()};
    // Positive for a confirmed transaction, zero for an unconfirmed one and negative for one that
    // conflicts with a block in the chain. The replaceability test further down relies on this
    // sign.
    const int depth{wallet.GetTxDepthInMainChain(wtx)};
    entry.SetMember("confirmations", depth);
    if (wtx.IsCoinBase()) entry.SetMember("generated", true);
    // The block fields and "trusted" exclude each other: a confirmed transaction gets the four
    // block fields, and one in any other state gets "trusted" instead.
    if (const auto* conf{wtx.state<TxStateConfirmed>()}) {
        entry.SetMember("blockhash", conf->confirmed_block_hash.GetHex());
        entry.SetMember("blockheight", conf->confirmed_block_height);
        entry.SetMember("blockindex", conf->confirmed_block_index);
        int64_t block_time;
        // block_time has no value until findBlock fills it through the FoundBlock request, so the
        // result has to be checked before the time is read. The wallet holds this block as
        // confirmed, so a failed lookup means the wallet and the chain disagree, not that the user
        // gave bad input.
        CheckNonFatal(chain.findBlock(conf->confirmed_block_hash, interfaces::FoundBlock().time(block_time)));
        entry.SetMember("blocktime", block_time);
    } else {
        entry.SetMember("trusted", CachedTxIsTrusted(wallet, wtx));
    }
    entry.SetMember("txid", wtx.GetHash().GetHex());
    entry.SetMember("wtxid", wtx.GetWitnessHash().GetHex());
    JsonValue alternates{JsonValue::Array};
    // m_txs is keyed by wtxid and holds the variants that share this txid but differ in witness
    // data. The variant already reported as "wtxid" is left out, so with variants A, B and C and A
    // in use, the list is B and C.
    for (const auto& [wtxid, tx] : wtx.m_txs) {
        if (wtxid != wtx.GetWitnessHash()) alternates.Append(wtxid.GetHex());
    }
    entry.SetMember("alternate_wtxids", std::move(alternates));
    entry.SetMember("walletconflicts", HexList(wallet.GetConflictingTxids(wtx)));
    entry.SetMember("mempoolconflicts", HexList(wtx.m_mempool_conflicts));
    entry.SetMember("time", wtx.GetTxTime());
    entry.SetMember("timereceived", static_cast<int64_t>(wtx.m_time_received));

    // The field appears only when the node has this deprecated name switched on. Clients must
    // therefore cope with its absence.
    if (chain.rpcEnableDeprecated("zqp125")) {
        std::string replaceable{"no"};
        // A transaction with at least one confirmation can no longer be replaced, so the chain is
        // not asked and the answer stays "no". Unconfirmed and conflicted ones, at depth 0 or
        // below, are looked up.
        if (depth <= 0) {
            const int answer{static_cast<int>(chain.isRBFOptIn(*wtx.GetCanonicalTx()))};
            if (answer == RBF_UNKNOWN) replaceable = "unknown";
            if (answer == RBF_REPLACEABLE) replaceable = "yes";
        }
        entry.SetMember("zqp125-replaceable", replaceable);
    }
    // These four are optional values, and an unset one leaves its field out of the entry
    // altogether instead of giving an empty string.
    if (wtx.m_comment) entry.SetMember("comment", *wtx.m_comment);
    if (wtx.m_comment_to) entry.SetMember("to", *wtx.m_comment_to);
    if (wtx.m_replaces_txid) entry.SetMember("replaces_txid", wtx.m_replaces_txid->GetHex());
    if (wtx.m_replaced_by_txid) entry.SetMember("replaced_by_txid", wtx.m_replaced_by_txid->GetHex());
}

// Leaves "address" out when the output has no valid destination, as with OP_RETURN data, so an
// entry may carry an amount and a "vout" but no address.
void PushAddressField(JsonValue& entry, const CTxDestination& dest)
{
    if (IsValidDestination(dest)) entry.SetMember("address", EncodeDestination(dest));
}

// Appends one entry per output to entries, the sent outputs first and then the received ones. An
// output the wallet pays to itself can be in both lists and then gives two entries. A label
// restricts the result to received outputs, min_depth applies to received outputs only, and
// long_form adds the fields of WalletTxToJSON to each entry. Existing elements of entries are
// kept, which lets callers gather many transactions into one array. The caller must hold
// cs_wallet.
void ListTransactions(const CWallet& wallet, const CWalletTx& wtx, int min_depth, bool long_form, JsonValue& entries,
                      const std::optional<std::string>& label, bool include_change)
{
    AssertLockHeld(wallet.cs_wallet);
    CAmount fee;
    std::list<COutputEntry> received;
    std::list<COutputEntry> sent;
    // Fills both lists and the fee, which has no value before this call.
    wtx.GetAmounts(wallet, received, sent, fee, include_change);

    // Labels name the wallet's receiving side in this filter, so a given label suppresses all send
    // entries, even those whose destination has that label in the address book.
    if (!label) {
        for (const COutputEntry& output : sent) {
            JsonValue entry{JsonValue::Object};
            PushAddressField(entry, output.destination);
            entry.SetMember("category", "send");
            entry.SetMember("amount", ValueFromAmount(-output.amount));
            if (const auto* address{wallet.FindAddressBookEntry(output.destination)}) {
                entry.SetMember("label", address->GetLabel());
            }
            entry.SetMember("vout", output.vout);
            // The fee is that of the whole transaction and is repeated on each send entry. A
            // transaction with two sent outputs and a fee of 0.001 shows -0.001 twice, so adding
            // up the entries would count the fee double.
            entry.SetMember("fee", ValueFromAmount(-fee));
            if (long_form) WalletTxToJSON(wallet, wtx, entry);
            entry.SetMember("abandoned", wtx.isAbandoned());
            entries.Append(std::move(entry));
        }
    }

    if (received.empty()) return;
    const int depth{wallet.GetTxDepthInMainChain(wtx)};
    // With a min_depth of 0, a conflicted transaction at depth -3 keeps the send entries added
    // above but gets no receive entries. Passing a very low limit, as the "removed" list does,
    // lets those through.
    if (depth < min_depth) return;
    for (const COutputEntry& output : received) {
        const auto* address{wallet.FindAddressBookEntry(output.destination)};
        // An output without an address book entry is compared as if its label were empty. The null
        // pointer is kept apart from that, so that the entry below gets a "label" field only when
        // the address book really has an entry.
        const std::string output_label{address ? address->GetLabel() : std::string{}};
        if (label && output_label != *label) continue;

        JsonValue entry{JsonValue::Object};
        PushAddressField(entry, output.destination);
        // The output index refers to the canonical transaction, the variant that WalletTxToJSON
        // also consults. The at() call throws on an index out of range instead of reading past the
        // end.
        PushParentDescriptors(wallet, wtx.GetCanonicalTx()->vout.at(output.vout).scriptPubKey, entry);
        if (wtx.IsCoinBase()) {
            // The order of the tests matters: depth is looked at first, so a coinbase outside the
            // main chain is "orphan" and never reaches the maturity test. At depth 0 it is
            // "orphan", at depth 1 "immature", and once the wallet no longer counts it as immature
            // it becomes "generate".
            entry.SetMember("category", depth < 1                          ? "orphan"
                                        : wallet.IsTxImmatureCoinBase(wtx) ? "immature"
                                                                           : "generate");
        } else {
            entry.SetMember("category", "receive");
        }
        entry.SetMember("amount", ValueFromAmount(output.amount));
        if (address) entry.SetMember("label", output_label);
        entry.SetMember("vout", output.vout);
        entry.SetMember("abandoned", wtx.isAbandoned());
        if (long_form) WalletTxToJSON(wallet, wtx, entry);
        entries.Append(std::move(entry));
    }
}

// Documents the fields WalletTxToJSON writes, plus "parent_descs", which ListTransactions adds to
// received outputs. The list is built afresh on each call and returned by value, so callers may
// move the elements into their own lists. It feeds the help of all three methods, so a change here
// shows up in each of them.
RPCResults TransactionDescriptionString()
{
    return {
        {ResultType::NUM, "confirmations",
         "The number of confirmations for the transaction. Negative confirmations means the\ntransaction "
         "conflicted that many blocks ago."},
        {ResultType::BOOL, "generated", RPCResult::OPTIONAL,
         "Only present if the transaction's only input is a coinbase one."},
        {ResultType::BOOL, "trusted", RPCResult::OPTIONAL,
         "Whether we consider the transaction to be trusted and safe to spend from.\nOnly present when the "
         "transaction has 0 confirmations (or negative confirmations, if conflicted)."},
        {ResultType::STR_HEX, "blockhash", RPCResult::OPTIONAL, "The block hash containing the transaction."},
        {ResultType::NUM, "blockheight", RPCResult::OPTIONAL, "The block height containing the transaction."},
        {ResultType::NUM, "blockindex", RPCResult::OPTIONAL,
         "The index of the transaction in the block that includes it."},
        {ResultType::NUM_UNIX_TIME, "blocktime", RPCResult::OPTIONAL,
         "The block time expressed in " + UNIX_EPOCH_TIME_TEXT + "."},
        {ResultType::STR_HEX, "txid", "The transaction id."},
        {ResultType::STR_HEX, "wtxid", "The hash of serialized transaction, including witness data."},
        {ResultType::ARR,
         "alternate_wtxids",
         "The wtxids of transactions with different witness data but the same txid.",
         {{ResultType::STR_HEX, "wtxid", "The witness transaction id."}}},
        {ResultType::ARR,
         "walletconflicts",
         "Confirmed transactions that have been detected by the wallet to conflict with this transaction.",
         {{ResultType::STR_HEX, "txid", "The transaction id."}}},
        {ResultType::STR_HEX, "replaced_by_txid", RPCResult::OPTIONAL,
         "Only if 'category' is 'send'. The txid if this tx was replaced."},
        {ResultType::STR_HEX, "replaces_txid", RPCResult::OPTIONAL,
         "Only if 'category' is 'send'. The txid if this tx replaces another."},
        {ResultType::ARR,
         "mempoolconflicts",
         "Transactions in the mempool that directly conflict with either this transaction or an ancestor "
         "transaction",
         {{ResultType::STR_HEX, "txid", "The transaction id."}}},
        {ResultType::STR, "to", RPCResult::OPTIONAL, "If a comment to is associated with the transaction."},
        {ResultType::NUM_UNIX_TIME, "time", "The transaction time expressed in " + UNIX_EPOCH_TIME_TEXT + "."},
        {ResultType::NUM_UNIX_TIME, "timereceived", "The time received expressed in " + UNIX_EPOCH_TIME_TEXT + "."},
        {ResultType::STR, "comment", RPCResult::OPTIONAL,
         "If a comment is associated with the transaction, only present if not empty."},
        {ResultType::STR, "zqp125-replaceable", RPCResult::OPTIONAL,
         "(\"yes|no|unknown\") (DEPRECATED) Whether this transaction signals ZQP125 replaceability or has an "
         "unconfirmed ancestor signaling ZQP125 replaceability.\nMay be unknown for unconfirmed transactions not in "
         "the mempool because their unconfirmed ancestors are unknown."},
        {ResultType::ARR,
         "parent_descs",
         RPCResult::OPTIONAL,
         "Only if 'category' is 'receive'. List of parent descriptors for the output script of this coin.",
         {{ResultType::STR, "desc", "The descriptor string."}}},
    };
}

namespace {

// Shared by the list entries and the "details" of gettransaction. The names must match the strings
// ListTransactions puts in "category".
const std::string CATEGORY_TEXT{"The transaction category.\n"
                                "\"send\"                  Transactions sent.\n"
                                "\"receive\"               Non-coinbase transactions received.\n"
                                "\"generate\"              Coinbase transactions received with more than 100 "
                                "confirmations.\n"
                                "\"immature\"              Coinbase transactions received with 100 or fewer "
                                "confirmations.\n"
                                "\"orphan\"                Orphaned coinbase transactions received."};
const std::string ABANDONED_TEXT{"'true' if the transaction has been abandoned (inputs are respendable)."};
const std::string LABEL_TEXT{"A comment for the address/transaction, if any"};

/// The documentation of one entry of listtransactions and listsinceblock, which differ only in where "label" is.
RPCResults ListEntryDescription(bool label_last)
{
    RPCResults fields{
        {ResultType::STR, "address", RPCResult::OPTIONAL,
         "The quorvane address of the transaction (not returned if the output does not have an address, e.g. "
         "OP_RETURN null data)."},
        {ResultType::STR, "category", CATEGORY_TEXT},
        {ResultType::AMOUNT, "amount",
         "The amount in " + CURRENCY_UNIT +
             ". This is negative for the 'send' category, and is positive\nfor all other categories"},
    };
    // Built once and inserted at one of two places: right after "amount" for listtransactions, or
    // at the very end for listsinceblock.
    const RPCResult label{ResultType::STR, "label", RPCResult::OPTIONAL, LABEL_TEXT};
    if (!label_last) fields.push_back(label);
    fields.push_back({ResultType::NUM, "vout", "the vout value"});
    fields.push_back({ResultType::AMOUNT, "fee", RPCResult::OPTIONAL,
                      "The amount of the fee in " + CURRENCY_UNIT +
                          ". This is negative and only available for the\n'send' category of transactions."});
    // The returned temporary lives until the loop ends, so moving its elements out is valid.
    for (RPCResult& field : TransactionDescriptionString())
        fields.push_back(std::move(field));
    fields.push_back({ResultType::BOOL, "abandoned", ABANDONED_TEXT});
    if (label_last) fields.push_back(label);
    return fields;
}

// Collects entries from the newest transaction backwards until there are enough for the page, then
// copies the wanted slice out in reverse, so the reply runs from oldest to newest. "skip"
// therefore counts entries from the newest end, and both it and "count" count entries, not
// transactions.
JsonValue ListTransactionsHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // Waits before cs_wallet is taken, as the other two handlers also do. Keep that order: the
    // wallet needs its lock to process blocks, so waiting while holding it can deadlock.
    wallet->BlockUntilSyncedToCurrentChain();

    std::optional<std::string> label;
    const JsonValue& label_value{call.request.params[0]};
    // A missing label and "*" both leave the filter unset, which lists everything. An empty string
    // is neither, and is refused below.
    if (!label_value.IsNull() && label_value.GetString() != "*") {
        label = LabelFromValue(label_value);
        if (label->empty()) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Label argument must be a valid label name or \"*\".");
        }
    }
    // Counted in 64 bits, so that a count and a skip near the top of their range cannot overflow when added.
    const int64_t count{call.ArgValue<int>("count")};
    const int64_t skip{call.ArgValue<int>("skip")};
    // Both values must be non-negative for the slice arithmetic below to stay in range. A count of
    // zero is allowed and gives an empty page.
    if (count < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Negative count");
    if (skip < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Negative from");

    // Belongs to this call alone, so the lock is needed only while it is being filled and the page
    // can be cut after its release.
    JsonValue newest_first{JsonValue::Array};
    {
        LOCK(wallet->cs_wallet);
        for (auto it{wallet->m_ordered_txs.rbegin()}; it != wallet->m_ordered_txs.rend(); ++it) {
            ListTransactions(*wallet, *it->second, 0, true, newest_first, label);
            // Tested after a whole transaction has been added, so the array can overshoot. With a
            // count of 10, no skip and 9 entries collected, a transaction of four entries brings
            // it to 13, and the slice below cuts off the last three. A page may thus begin or end
            // in the middle of a transaction. With a label that few outputs carry, the loop may
            // run through the whole wallet.
            if (static_cast<int64_t>(newest_first.size()) >= count + skip) break;
        }
    }

    const int64_t collected{static_cast<int64_t>(newest_first.size())};
    // Clamping keeps the slice inside what was collected. With 25 entries, a skip of 20 and a
    // count of 10, first is 20 and taken is 5, so indexes 24 down to 20 are copied. With a skip of
    // 30, first is 25 and taken is 0, and the page is empty.
    const int64_t first{std::min(skip, collected)};
    const int64_t taken{std::min(count, collected - first)};
    JsonValue page{JsonValue::Array};
    // The index must be signed: when first is 0 it ends at -1, and it starts there when nothing
    // was collected. The reversal also applies within a transaction, so its receive entries come
    // before its send entries in the page.
    for (int64_t i{first + taken - 1}; i >= first; --i)
        page.Append(newest_first[static_cast<size_t>(i)]);
    return page;
}

// Reports the net effect of one transaction on the wallet, the shared transaction fields, a short
// entry per output and the raw hex, with the decoded form on request. The lock is held to the end
// because wtx points into the wallet and because the depth, the amounts and the last processed
// block have to describe the same moment.
JsonValue GetTransactionHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);

    const Txid txid{Txid::FromUint256(ParseHashValue(call.request.params[0], "txid"))};
    const bool verbose{call.ArgValue<bool>("verbose")};
    const CWalletTx* wtx{wallet->GetWalletTx(txid)};
    if (!wtx) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    const CTransaction& tx{*wtx->GetCanonicalTx()};

    const CAmount credit{CachedTxGetCredit(*wallet, *wtx, /*avoid_reuse=*/false)};
    const CAmount debit{CachedTxGetDebit(*wallet, *wtx, /*avoid_reuse=*/false)};
    const bool from_me{CachedTxIsFromMe(*wallet, *wtx)};
    // The total of all outputs matters only when the wallet funded the transaction. It stays 0
    // otherwise, and the amount below does not use it then.
    const CAmount value_out{from_me ? tx.GetValueOut() : 0};

    JsonValue reply{JsonValue::Object};
    // Leaves the fee out of the amount for the wallet's own spends. With inputs of 10, a payment
    // of 7, change of 2.9 and a fee of 0.1, credit is 2.9, debit 10 and value_out 9.9: the amount
    // is 2.9 - 9.9 = -7 and the fee is 9.9 - 10 = -0.1. For a plain incoming payment of 5, debit
    // is 0 and the amount is 5.
    reply.SetMember("amount", ValueFromAmount(from_me ? credit - value_out : credit - debit));
    if (from_me) reply.SetMember("fee", ValueFromAmount(value_out - debit));
    WalletTxToJSON(*wallet, *wtx, reply);
    JsonValue details{JsonValue::Array};
    // Short form, since the line above the array has already put the transaction's own fields at
    // the top level. The minimum depth of 0 means that a conflicted transaction shows no receive
    // entries here.
    ListTransactions(*wallet, *wtx, 0, false, details, std::nullopt);
    reply.SetMember("details", std::move(details));
    reply.SetMember("hex", EncodeHexTx(tx));
    if (verbose) {
        JsonValue decoded{JsonValue::Object};
        // The callback marks the wallet's change outputs in the decoded form. It carries its own
        // lock annotation because Clang's thread safety analysis checks a lambda body as a
        // separate function and does not see that cs_wallet is held around the call.
        TxToJsonValue(tx, uint256{}, decoded, /*include_hex=*/false, /*undo=*/nullptr, TxVerbosity::SHOW_DETAILS,
                      [&](const CTxOut& txout)
                          EXCLUSIVE_LOCKS_REQUIRED(wallet->cs_wallet) { return OutputIsChange(*wallet, txout); });
        reply.SetMember("decoded", std::move(decoded));
    }
    AppendLastProcessedBlock(reply, *wallet);
    return reply;
}

// Builds three results against one wallet tip: entries newer than the fork with the requested
// block, entries from blocks on the requested block's abandoned branch, and the block hash to pass
// in next time. The wallet's last block is read several times, so the lock must cover the whole
// function for these to agree.
JsonValue ListSinceBlockHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);
    const JsonValue& params{call.request.params};
    interfaces::Chain& chain{wallet->chain()};

    // Set together with requested_height or not at all, so the test of requested_height further
    // down is enough to allow reading depth_limit as well. Both stay unset when no block is given,
    // and then nothing is filtered by depth.
    std::optional<int> depth_limit;
    std::optional<int> requested_height;
    uint256 requested_block;
    if (!params[0].IsNull() && !params[0].GetString().empty()) {
        requested_block = ParseHashValue(params[0], "blockhash");
        int fork_height;
        int height;
        // The first height is that of the common ancestor, the second that of the requested block.
        // They are equal when the requested block is still in the wallet's chain.
        if (!chain.findCommonAncestor(requested_block, wallet->GetLastBlockHash(),
                                      interfaces::FoundBlock().height(fork_height),
                                      interfaces::FoundBlock().height(height))) {
            throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
        }
        requested_height = height;
        // One more than the deepest depth to include. With the tip at 100 and the fork at 97 the
        // limit is 4: a transaction in block 98 has depth 3 and is listed, while one in block 97
        // has depth 4 and is not.
        depth_limit = wallet->GetLastBlockHeight() + 1 - fork_height;
    }
    int target_confirmations{1};
    if (!params[1].IsNull()) {
        target_confirmations = params[1].GetInt<int>();
        if (target_confirmations < 1) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter");
    }
    // The null tests set the defaults here, true for include_removed and false for include_change,
    // and must agree with those declared in ListSinceBlockMethod.
    const bool include_removed{params[3].IsNull() || params[3].GetBool()};
    const bool include_change{!params[4].IsNull() && params[4].GetBool()};
    std::optional<std::string> label;
    if (!params[5].IsNull()) label = LabelFromValue(params[5]);

    JsonValue transactions{JsonValue::Array};
    for (const auto& [txid, wtx] : wallet->mapWallet) {
        // The absolute value treats conflicts like confirmations: at depth -3 the conflicting
        // block is as recent as one at depth 3, so the transaction passes a limit of 4.
        // Unconfirmed ones, at depth 0, pass any limit, as it is at least 1. The entries follow
        // the order of mapWallet and are not sorted by time.
        if (!depth_limit || std::abs(wallet->GetTxDepthInMainChain(wtx)) < *depth_limit) {
            ListTransactions(*wallet, wtx, 0, true, transactions, label, include_change);
        }
    }

    JsonValue removed{JsonValue::Array};
    // Without a requested block there is no branch to walk, and "removed" stays an empty array.
    if (include_removed && requested_height) {
        // Walk the requested block's branch down to the fork, newest block first.
        const int fork_height{wallet->GetLastBlockHeight() + 1 - *depth_limit};
        uint256 block_hash{requested_block};
        // Stops above the fork, whose block both branches share. With the requested block at 99
        // and the fork at 97, blocks 99 and 98 are read. If the requested block is still in the
        // main chain, the two heights are equal and no block is read.
        for (int height{*requested_height}; height > fork_height; --height) {
            CBlock block;
            // The chain may know a block whose data it cannot supply, for instance on a pruned
            // node, so the block itself is tested too. The whole call fails then, instead of
            // returning a partial "removed" list.
            if (!chain.findBlock(block_hash, interfaces::FoundBlock().data(block)) || block.IsNull()) {
                throw JSONRPCErrorObject(RPC_INTERNAL_ERROR, "Can't read block from disk");
            }
            for (const CTransactionRef& tx : block.vtx) {
                if (const CWalletTx * wtx{wallet->GetWalletTx(tx->GetHash())}) {
                    // The very low limit lets through receive entries of transactions that are now
                    // conflicted and so have a negative depth. The entries show the wallet's
                    // current state, so a transaction confirmed again on the main chain appears
                    // with its present confirmations.
                    ListTransactions(*wallet, *wtx, -100000000, true, removed, label, include_change);
                }
            }
            block_hash = block.hashPrevBlock;
        }
    }

    // Keeps the height asked for below from going under 0. With the tip at 100, a target of 1
    // gives height 100 and a target of 6 gives 95; a target of 200 is cut to 101 and gives height
    // 0, the genesis block.
    target_confirmations = std::min(target_confirmations, wallet->GetLastBlockHeight() + 1);
    uint256 last_block;
    CheckNonFatal(chain.findAncestorByHeight(wallet->GetLastBlockHash(),
                                             wallet->GetLastBlockHeight() + 1 - target_confirmations,
                                             interfaces::FoundBlock().hash(last_block)));

    JsonValue reply{JsonValue::Object};
    reply.AppendMember("transactions", std::move(transactions));
    // Left out only when the caller declined it, so an empty array means that nothing was found to
    // report.
    if (include_removed) reply.AppendMember("removed", std::move(removed));
    reply.AppendMember("lastblock", last_block.GetHex());
    return reply;
}

} // namespace

// The names "count" and "skip" are what ListTransactionsHandler looks up, and it has no fallback
// values of its own. The label is read by position, so it must remain the first argument.
RPCMethod ListTransactionsMethod()
{
    return {
        .name = "listtransactions",
        .description =
            "If a label name is provided, this will return only incoming transactions paying to addresses with the "
            "specified label.\nReturns up to 'count' most recent transactions ordered from oldest to newest while "
            "skipping the first number of \ntransactions specified in the 'skip' argument. A transaction can have "
            "multiple entries in this RPC response. \nFor instance, a wallet transaction that pays three addresses "
            "\u2014 one wallet-owned and two external \u2014 will produce \nfour entries. The payment to the "
            "wallet-owned address appears both as a send entry and as a receive entry. \nAs a result, the RPC "
            "response will contain one entry in the receive category and three entries in the send category.\n",
        .args =
            {
                {"label", ArgType::STR, RPCArg::OPTIONAL,
                 "If set, should be a valid label name to return only incoming transactions\nwith the specified "
                 "label, or \"*\" to disable filtering and return all transactions."},
                {"count", ArgType::NUM, RPCArg::Default{10}, "The number of transactions to return"},
                {"skip", ArgType::NUM, RPCArg::Default{0}, "The number of transactions to skip"},
                {"include_watchonly", ArgType::BOOL, RPCArg::Default{false}, "(DEPRECATED) No longer used"},
            },
        .results = {{ResultType::ARR, "", "", {{ResultType::OBJ, "", "", ListEntryDescription(/*label_last=*/false)}}}},
        .examples = "\nList the most recent 10 transactions in the systems\n" +
                    CliUsageExample("listtransactions", "") + "\nList transactions 100 to 120\n" +
                    CliUsageExample("listtransactions", "\"*\" 20 100") + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("listtransactions", "\"*\", 20, 100"),
        .handler = ListTransactionsHandler,
    };
}

// The result fields are listed in the order in which GetTransactionHandler writes them. The unused
// include_watchonly argument still holds the second position: without it, "verbose" would move for
// callers who pass arguments by position.
RPCMethod GetTransactionMethod()
{
    const std::string amount_text{"The amount in " + CURRENCY_UNIT};
    RPCResults fields{
        {ResultType::AMOUNT, "amount", amount_text},
        {ResultType::AMOUNT, "fee", RPCResult::OPTIONAL,
         "The amount of the fee in " + CURRENCY_UNIT +
             ". This is negative and only available for the\n'send' category of transactions."},
    };
    for (RPCResult& field : TransactionDescriptionString())
        fields.push_back(std::move(field));
    // Describes the short form of ListTransactions, so the fields from
    // TransactionDescriptionString are not repeated inside each element.
    fields.push_back(
        {ResultType::ARR,
         "details",
         "",
         {{ResultType::OBJ,
           "",
           "",
           {
               {ResultType::STR, "address", RPCResult::OPTIONAL, "The quorvane address involved in the transaction."},
               {ResultType::STR, "category", CATEGORY_TEXT},
               {ResultType::AMOUNT, "amount", amount_text},
               {ResultType::STR, "label", RPCResult::OPTIONAL, LABEL_TEXT},
               {ResultType::NUM, "vout", "the vout value"},
               {ResultType::AMOUNT, "fee", RPCResult::OPTIONAL,
                "The amount of the fee in " + CURRENCY_UNIT +
                    ". This is negative and only available for the \n'send' category of transactions."},
               {ResultType::BOOL, "abandoned", ABANDONED_TEXT},
               {ResultType::ARR,
                "parent_descs",
                RPCResult::OPTIONAL,
                "Only if 'category' is 'receive'. List of parent descriptors for the output script of this coin.",
                {{ResultType::STR, "desc", "The descriptor string."}}},
           }}}});
    fields.push_back({ResultType::STR_HEX, "hex", "Raw data for transaction"});
    // The ischange option documents the mark that the handler's callback produces.
    fields.push_back({ResultType::OBJ, "decoded", RPCResult::OPTIONAL,
                      "The decoded transaction (only present when `verbose` is passed)",
                      TxDoc({.txid_field_doc = "The transaction id", .ischange = true})});
    fields.push_back(LastProcessedBlockDoc());

    // The quotes are part of the string, because the JSON-RPC example needs the id as a JSON
    // string.
    const std::string txid{"\"1f86616737d7337c582fd3014b4583a31c5374fcd3198928da2eb2135138eed5\""};
    return {
        .name = "gettransaction",
        .description = "Get detailed information about in-wallet transaction <txid>\n",
        .args =
            {
                {"txid", ArgType::STR, RPCArg::REQUIRED, "The transaction id"},
                {"include_watchonly", ArgType::BOOL, RPCArg::Default{false}, "(DEPRECATED) No longer used"},
                {"verbose", ArgType::BOOL, RPCArg::Default{false},
                 "Whether to include a `decoded` field containing the decoded transaction (equivalent to RPC "
                 "decoderawtransaction)"},
            },
        .results = {{ResultType::OBJ, "", "", fields}},
        .examples = CliUsageExample("gettransaction", txid) + CliUsageExample("gettransaction", txid + " true") +
                    CliUsageExample("gettransaction", txid + " false true") +
                    JsonRpcUsageExample("gettransaction", txid),
        .handler = GetTransactionHandler,
    };
}

// ListSinceBlockHandler reads its arguments by position, using 0, 1, 3, 4 and 5. The unused
// include_watchonly argument fills position 2, so removing or reordering an argument here means
// changing the indexes there.
RPCMethod ListSinceBlockMethod()
{
    // Serves both arrays of the result, as the handler fills "transactions" and "removed" through
    // ListTransactions in the same long form.
    const RPCResults entry{ListEntryDescription(/*label_last=*/true)};

    const std::string block{"\"00000000e87c6eb09ae764aa9dfa63fee8249d1ac0626fc3dbe92657eaa49f7d\""};
    return {
        .name = "listsinceblock",
        .description = "Get all transactions in blocks since block [blockhash], or all transactions if omitted.\nIf "
                       "\"blockhash\" is no longer a part of the main chain, transactions from the fork point onward "
                       "are included.\nAdditionally, if include_removed is set, transactions affecting the wallet "
                       "which were removed are returned in the \"removed\" array.\n",
        .args =
            {
                {"blockhash", ArgType::STR, RPCArg::OPTIONAL,
                 "If set, the block hash to list transactions since, otherwise list all transactions."},
                {"target_confirmations", ArgType::NUM, RPCArg::Default{1},
                 "Return the nth block hash from the main chain. e.g. 1 would mean the best block hash. Note: this "
                 "is not used as a filter, but only affects [lastblock] in the return value"},
                {"include_watchonly", ArgType::BOOL, RPCArg::Default{false}, "(DEPRECATED) No longer used"},
                {"include_removed", ArgType::BOOL, RPCArg::Default{true},
                 "Show transactions that were removed due to a reorg in the \"removed\" array\n(not guaranteed to "
                 "work on pruned nodes)"},
                {"include_change", ArgType::BOOL, RPCArg::Default{false}, "Also add entries for change outputs.\n"},
                {"label", ArgType::STR, RPCArg::OPTIONAL,
                 "Return only incoming transactions paying to addresses with the specified label.\n"},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::ARR, "transactions", "", {{ResultType::OBJ, "", "", entry}}},
                         {ResultType::ARR,
                          "removed",
                          RPCResult::OPTIONAL,
                          "<structure is the same as \"transactions\" above, only present if include_removed=true>\n"
                          "Note: transactions that were re-added in the active chain will appear as-is in this array, "
                          "and may thus have a positive confirmation count.",
                          {{ResultType::OBJ, "", "", entry}}},
                         {ResultType::STR_HEX, "lastblock",
                          "The hash of the block (target_confirmations-1) from the best block on the main chain, or "
                          "the genesis hash if the referenced block does not exist yet. This is typically used to "
                          "feed back into listsinceblock the next time you call it. So you would generally use a "
                          "target_confirmations of say 6, so you will be continually re-notified of transactions "
                          "until they've reached 6 confirmations plus any new ones"},
                     }}},
        .examples = CliUsageExample("listsinceblock", "") + CliUsageExample("listsinceblock", block + " 6") +
                    JsonRpcUsageExample("listsinceblock", block + ", 6"),
        .handler = ListSinceBlockHandler,
    };
}

} // namespace wallet
