// What the wallet's addresses and labels have received: one sum (getreceivedbyaddress, getreceivedbylabel), or a
// tally for each (listreceivedbyaddress, listreceivedbylabel).

#include "common/json_forms.h"
#include "keys/key_io.h"
#include "rpc/method.h"
#include "util/sync.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

#include <limits>
#include <map>
#include <set>

namespace wallet {
namespace {

/// Marks a tally that no payment reached.
constexpr int NO_CONFIRMATIONS{std::numeric_limits<int>::max()};

/// Whether a transaction's payments count at `depth` for `min_depth`: never an unconfirmed coinbase, and an immature
/// one only when asked for.
bool CountsAsReceived(const CWallet& wallet, const CWalletTx& wtx, int depth, int min_depth, bool include_immature)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // Applies to every kind of transaction. With min_depth 1, an unconfirmed payment at depth 0 is
    // left out; with min_depth 0 it counts.
    if (depth < min_depth) return false;
    // Matters when min_depth is 0 or less. A coinbase exists only as part of its block, so one
    // with no confirmations is not a pending payment that may still confirm.
    if (wtx.IsCoinBase() && depth < 1) return false;
    return include_immature || !wallet.IsTxImmatureCoinBase(wtx);
}

// Turns the address, or all addresses under the label, into a set of the wallet's own scripts,
// then adds up every counted output that pays one of them. This is a gross sum: later spending of
// those outputs does not reduce it.
CAmount GetReceived(const CWallet& wallet, const JsonValue& params, bool by_label)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    std::vector<CTxDestination> destinations;
    if (by_label) {
        const std::string label{LabelFromValue(params[0])};
        destinations = wallet.ListAddrBookAddresses(CWallet::AddrBookFilter{label});
        // An unknown label is an error and not a sum of zero, so a mistyped label is noticed.
        if (destinations.empty()) throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Label not found in wallet");
    } else {
        const CTxDestination dest{DecodeDestination(params[0].GetString())};
        if (!IsValidDestination(dest)) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvane address");
        destinations.push_back(dest);
    }
    // A set gives a quick lookup for each output and holds a script once, however many
    // destinations lead to it.
    std::set<CScript> scripts;
    for (const CTxDestination& dest : destinations) {
        const CScript script{GetScriptForDestination(dest)};
        // The address book can also label addresses that belong to others, and payments to those
        // are not receipts, so their scripts are dropped here.
        if (wallet.IsMine(script)) scripts.insert(script);
    }
    // Reached for a valid address that is not the wallet's, and also for a label whose addresses
    // all belong to others.
    if (scripts.empty()) throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Address not found in wallet");

    const int min_depth{params[1].IsNull() ? 1 : params[1].GetInt<int>()};
    const bool include_immature{!params[2].IsNull() && params[2].GetBool()};
    CAmount sum{0};
    // Walks every transaction in the wallet, so the cost grows with its history and not with the
    // number of addresses asked for.
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        if (!CountsAsReceived(wallet, wtx, wallet.GetTxDepthInMainChain(wtx), min_depth, include_immature)) continue;
        for (const CTxOut& output : wtx.GetCanonicalTx()->vout) {
            // Outputs are tested one by one, so a transaction paying 5 and 3 to two addresses of
            // the same label adds 8, while its change to another script adds nothing.
            if (scripts.contains(output.scriptPubKey)) sum += output.nValue;
        }
    }
    return sum;
}

JsonValue GetReceivedHandler(const RPCCall& call, bool by_label)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // Waits before taking the lock, so that the sum covers the blocks the wallet has just caught
    // up with.
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);
    return ValueFromAmount(GetReceived(*wallet, call.request.params, by_label));
}

// What one address or one label has received. The listing fills these per address first and then,
// when grouping by label, merges them.
struct ReceivedTally {
    CAmount amount{0};
    // Starts at the largest int so that std::min replaces it with the first real depth. Payments
    // at depths 12 and 3 leave 3, the depth of the most recent one.
    int confirmations{NO_CONFIRMATIONS};
    std::vector<uint256> txids;
};

// Works in two passes: the first tallies payments per address from the transactions, the second
// goes through the address book to decide which addresses are shown and under what label. An
// address with payments but no address book entry therefore does not appear.
JsonValue ListReceived(const CWallet& wallet, const JsonValue& params, bool by_label, bool include_immature)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    const int min_depth{params[0].IsNull() ? 1 : params[0].GetInt<int>()};
    const bool include_empty{!params[1].IsNull() && params[1].GetBool()};
    std::optional<CTxDestination> filter;
    // Only the listing by address has a filter. In the listing by label, position 3 holds the
    // immature coinbase flag, a boolean, so by_label must be tested before the value is read as a
    // string.
    if (!by_label && !params[3].IsNull() && !params[3].GetString().empty()) {
        if (!IsValidDestinationString(params[3].GetString())) {
            throw JSONRPCErrorObject(RPC_WALLET_ERROR, "address_filter parameter was invalid");
        }
        filter = DecodeDestination(params[3].GetString());
    }

    std::map<CTxDestination, ReceivedTally> by_destination;
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        const int depth{wallet.GetTxDepthInMainChain(wtx)};
        if (!CountsAsReceived(wallet, wtx, depth, min_depth, include_immature)) continue;
        for (const CTxOut& output : wtx.GetCanonicalTx()->vout) {
            CTxDestination dest;
            // Some scripts have no address form, data outputs for example, and cannot be listed
            // under one.
            if (!ExtractDestination(output.scriptPubKey, dest)) continue;
            if (filter && dest != *filter) continue;
            // Sent transactions are in the wallet too, and this drops their outputs to other
            // people. Change passes this test and is tallied, but is left out later by the visit
            // below.
            if (!wallet.IsMine(dest)) continue;
            // The first payment to an address creates its tally with amount 0 and no
            // confirmations, so no separate insert is needed.
            ReceivedTally& tally{by_destination[dest]};
            tally.amount += output.nValue;
            tally.confirmations = std::min(tally.confirmations, depth);
            // Runs once per output, so a transaction that pays the same address in two outputs
            // adds its id twice.
            tally.txids.push_back(txid.ToUint256());
        }
    }

    JsonValue reply{JsonValue::Array};
    // Filled by the visits only when grouping by label; otherwise it stays empty and the last loop
    // adds nothing.
    std::map<std::string, ReceivedTally> by_label_tally;
    // Handles one address book entry: it either appends a row to the reply or merges the tally
    // into its label. The lock annotation is repeated because Clang's thread safety analysis does
    // not carry the enclosing function's annotation into a lambda.
    const auto visit{[&](const CTxDestination& dest, const std::string& label,
                         bool is_change) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet) {
        if (is_change) return;
        const auto found{by_destination.find(dest)};
        // An address without payments is shown only on request, and then only if it is the
        // wallet's own, which keeps labelled addresses of other people out of the list.
        if (found == by_destination.end() && !(include_empty && wallet.IsMine(dest))) return;
        // Stands in for an address without payments. It is declared before the reference that may
        // bind to it, so it lives as long as that reference.
        const ReceivedTally none;
        const ReceivedTally& tally{found == by_destination.end() ? none : found->second};
        if (by_label) {
            ReceivedTally& total{by_label_tally[label]};
            total.amount += tally.amount;
            // Keeps the depth of the label's most recent payment. If one address received 2 at
            // depth 10 and another 3 at depth 4, the label shows 5 and 4. An address without
            // payments carries the largest int and so changes nothing.
            total.confirmations = std::min(total.confirmations, tally.confirmations);
            return;
        }
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("address", EncodeDestination(dest));
        entry.AppendMember("amount", ValueFromAmount(tally.amount));
        // The marker must not reach the caller, so an address without payments shows 0, the same
        // number as one whose latest payment is unconfirmed.
        entry.AppendMember("confirmations", tally.confirmations == NO_CONFIRMATIONS ? 0 : tally.confirmations);
        entry.AppendMember("label", label);
        JsonValue txids{JsonValue::Array};
        for (const uint256& txid : tally.txids)
            txids.Append(txid.GetHex());
        entry.AppendMember("txids", std::move(txids));
        reply.Append(std::move(entry));
    }};
    // With a filter, one lookup replaces the walk through the address book. If the address has no
    // entry the reply is an empty array and not an error.
    if (filter) {
        if (const auto* entry{wallet.FindAddressBookEntry(*filter)})
            visit(*filter, entry->GetLabel(), entry->IsChange());
    } else {
        wallet.ForEachAddrBookEntry([&](const CTxDestination& dest, const std::string& label, bool is_change,
                                        const std::optional<AddressPurpose>&)
                                        EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet) { visit(dest, label, is_change); });
    }

    // Rows can be written only now, once every address of a label has been merged. The map yields
    // them sorted by label.
    for (const auto& [label, tally] : by_label_tally) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("amount", ValueFromAmount(tally.amount));
        entry.AppendMember("confirmations", tally.confirmations == NO_CONFIRMATIONS ? 0 : tally.confirmations);
        entry.AppendMember("label", label);
        reply.Append(std::move(entry));
    }
    return reply;
}

// Shared by both listing commands. It reads the one argument whose position differs between them
// and leaves the others to ListReceived.
JsonValue ListReceivedHandler(const RPCCall& call, bool by_label)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    // The address listing has address_filter at position 3, which pushes this flag to 4; the label
    // listing has no filter, so the flag is at 3. These indexes must follow the order built in
    // ListReceivedArgs.
    const JsonValue& immature{call.request.params[by_label ? 3 : 4]};
    const bool include_immature{!immature.IsNull() && immature.GetBool()};
    LOCK(wallet->cs_wallet);
    return ListReceived(*wallet, call.request.params, by_label, include_immature);
}

const std::string MINCONF_TEXT{"Only include transactions confirmed at least this many times."};
const std::string IMMATURE_TEXT{"Include immature coinbase transactions."};
const std::string CONFIRMATIONS_TEXT{"The number of confirmations of the most recent transaction included"};
const std::string LABEL_TEXT{"The label of the receiving address. The default label is \"\""};

} // namespace

RPCMethod GetReceivedByAddressMethod()
{
    // Includes the quotes, so the examples only append the further arguments: after a space for
    // the command line, after a comma for JSON-RPC.
    const std::string address{"\"" + EXAMPLE_ADDRESSES[0] + "\""};
    return {
        .name = "getreceivedbyaddress",
        .description = "Returns the total amount received by the given address in transactions with at least minconf "
                       "confirmations.\n",
        .args =
            {
                {"address", ArgType::STR, RPCArg::REQUIRED, "The quorvane address for transactions."},
                {"minconf", ArgType::NUM, RPCArg::Default{1}, MINCONF_TEXT},
                {"include_immature_coinbase", ArgType::BOOL, RPCArg::Default{false}, IMMATURE_TEXT},
            },
        .results = {{ResultType::AMOUNT, "amount",
                     "The total amount in " + CURRENCY_UNIT + " received at this address."}},
        .examples = "\nThe amount from transactions with at least 1 confirmation\n" +
                    CliUsageExample("getreceivedbyaddress", address) +
                    "\nThe amount including unconfirmed transactions, zero confirmations\n" +
                    CliUsageExample("getreceivedbyaddress", address + " 0") +
                    "\nThe amount with at least 6 confirmations\n" +
                    CliUsageExample("getreceivedbyaddress", address + " 6") +
                    "\nThe amount with at least 6 confirmations including immature coinbase outputs\n" +
                    CliUsageExample("getreceivedbyaddress", address + " 6 true") + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("getreceivedbyaddress", address + ", 6"),
        .handler = [](const RPCCall& call) { return GetReceivedHandler(call, /*by_label=*/false); },
    };
}

RPCMethod GetReceivedByLabelMethod()
{
    // Takes the same arguments as the address form except for the first, which is what lets both
    // share one handler that reads minconf at 1 and the immature flag at 2.
    return {
        .name = "getreceivedbylabel",
        .description = "Returns the total amount received by addresses with <label> in transactions with at least "
                       "[minconf] confirmations.\n",
        .args =
            {
                {"label", ArgType::STR, RPCArg::REQUIRED, "The selected label, may be the default label using \"\"."},
                {"minconf", ArgType::NUM, RPCArg::Default{1}, MINCONF_TEXT},
                {"include_immature_coinbase", ArgType::BOOL, RPCArg::Default{false}, IMMATURE_TEXT},
            },
        .results = {{ResultType::AMOUNT, "amount",
                     "The total amount in " + CURRENCY_UNIT + " received for this label."}},
        .examples = "\nAmount received by the default label with at least 1 confirmation\n" +
                    CliUsageExample("getreceivedbylabel", "\"\"") +
                    "\nAmount received at the tabby label including unconfirmed amounts with zero confirmations\n" +
                    CliUsageExample("getreceivedbylabel", "\"tabby\" 0") +
                    "\nThe amount with at least 6 confirmations\n" +
                    CliUsageExample("getreceivedbylabel", "\"tabby\" 6") +
                    "\nThe amount with at least 6 confirmations including immature coinbase outputs\n" +
                    CliUsageExample("getreceivedbylabel", "\"tabby\" 6 true") + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("getreceivedbylabel", "\"tabby\", 6, true"),
        .handler = [](const RPCCall& call) { return GetReceivedHandler(call, /*by_label=*/true); },
    };
}

namespace {

/// The arguments of the two listing commands, which differ only in what they group by and in the address filter.
std::vector<RPCArg> ListReceivedArgs(bool by_label)
{
    // The deprecated third argument is read by neither listing, but it holds position 2, and
    // removing it would shift the arguments after it.
    std::vector<RPCArg> args{
        {"minconf", ArgType::NUM, RPCArg::Default{1},
         "The minimum number of confirmations before payments are included."},
        {"include_empty", ArgType::BOOL, RPCArg::Default{false},
         std::string{"Whether to include "} + (by_label ? "labels" : "addresses") +
             " that haven't received any payments."},
        {"include_watchonly", ArgType::BOOL, RPCArg::Default{false}, "(DEPRECATED) No longer used"},
    };
    // Inserted before the immature flag, so the order is part of the interface: five arguments
    // when listing by address, four when listing by label.
    if (!by_label) {
        args.push_back({"address_filter", ArgType::STR, RPCArg::OPTIONAL,
                        "If present and non-empty, only return information on this address."});
    }
    args.push_back({"include_immature_coinbase", ArgType::BOOL, RPCArg::Default{false}, IMMATURE_TEXT});
    return args;
}

} // namespace

RPCMethod ListReceivedByAddressMethod()
{
    // The fields described here mirror the rows that visit appends, including the txids, which the
    // listing by label does not return.
    return {
        .name = "listreceivedbyaddress",
        .description = "List balances by receiving address.\n",
        .args = ListReceivedArgs(/*by_label=*/false),
        .results = {{ResultType::ARR,
                     "",
                     "",
                     {{ResultType::OBJ,
                       "",
                       "",
                       {
                           {ResultType::STR, "address", "The receiving address"},
                           {ResultType::AMOUNT, "amount",
                            "The total amount in " + CURRENCY_UNIT + " received by the address"},
                           {ResultType::NUM, "confirmations", CONFIRMATIONS_TEXT},
                           {ResultType::STR, "label", LABEL_TEXT},
                           {ResultType::ARR,
                            "txids",
                            "",
                            {{ResultType::STR_HEX, "txid", "The ids of transactions received with the address"}}},
                       }}}}},
        .examples =
            CliUsageExample("listreceivedbyaddress", "") + CliUsageExample("listreceivedbyaddress", "6 true") +
            CliUsageExample("listreceivedbyaddress", "6 true true \"\" true") +
            JsonRpcUsageExample("listreceivedbyaddress", "6, true, true") +
            JsonRpcUsageExample("listreceivedbyaddress", "6, true, true, \"" + EXAMPLE_ADDRESSES[0] + "\", true"),
        .handler = [](const RPCCall& call) { return ListReceivedHandler(call, /*by_label=*/false); },
    };
}

RPCMethod ListReceivedByLabelMethod()
{
    // The rows come from the merged label tallies, so they carry no address and no transaction
    // ids. With include_empty, a label whose own addresses received nothing is listed with amount
    // 0 and 0 confirmations.
    return {
        .name = "listreceivedbylabel",
        .description = "List received transactions by label.\n",
        .args = ListReceivedArgs(/*by_label=*/true),
        .results = {{ResultType::ARR,
                     "",
                     "",
                     {{ResultType::OBJ,
                       "",
                       "",
                       {
                           {ResultType::AMOUNT, "amount", "The total amount received by addresses with this label"},
                           {ResultType::NUM, "confirmations", CONFIRMATIONS_TEXT},
                           {ResultType::STR, "label", LABEL_TEXT},
                       }}}}},
        .examples = CliUsageExample("listreceivedbylabel", "") + CliUsageExample("listreceivedbylabel", "6 true") +
                    JsonRpcUsageExample("listreceivedbylabel", "6, true, true, true"),
        .handler = [](const RPCCall& call) { return ListReceivedHandler(call, /*by_label=*/true); },
    };
}

} // namespace wallet
