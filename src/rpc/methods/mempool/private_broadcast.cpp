// The queue of our own transactions that are being sent over anonymous connections.

#include "peer/private_broadcast.h"
#include "common/hex_forms.h"
#include "peer/peer_manager.h"
#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/mempool/common.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "util/build_settings.h"
#include "util/format.h"

namespace {

// Shows the queue of privately broadcast transactions and lets the operator take transactions out
// of it. Both handlers reach the peer manager through one gate that throws while the feature is
// off, so a disabled queue is an error and never looks like an empty one. The queue itself stays
// with the peer manager; the handlers turn what it returns into JSON. Both answers describe a
// transaction through the same helper, so an entry seen in the listing can be recognized among the
// removed ones.
PeerManager& EnsurePrivateBroadcast(const RPCCall& call)
{
    PeerManager& peerman{EnsureNodePeerman(EnsureAnyNodeContext(call.context))};
    if (!peerman.GetManagerStatus().private_broadcast) {
        throw JSONRPCErrorObject(
            RPC_METHOD_NOT_FOUND,
            strprintf("Private broadcast is not enabled. Ensure you're running %s with -privatebroadcast=1.",
                      build::PRODUCT_NAME));
    }
    return peerman;
}

// Shared by the listing and the abort, and matched by the TxidDoc, WtxidDoc and TxHexDoc entries
// in both result documents; a new member here needs a line in each of them.
JsonValue TransactionToJSON(const CTransaction& tx)
{
    JsonValue described{IdentifyTransaction(tx)};
    described.AppendMember("hex", EncodeHexTx(tx));
    return described;
}

// Describes one send to one peer, with times in whole seconds since the epoch.
JsonValue SendToJSON(const PrivateBroadcastTxInfo::PeerInfo& peer)
{
    JsonValue send{JsonValue::Object};
    send.AppendMember("address", peer.address.ToStringAddrPort());
    send.AppendMember("sent", TicksSinceEpoch<std::chrono::seconds>(peer.sent));
    // Left out, not written as null or 0, until the peer has acknowledged the transaction, so a
    // client can test for the mere presence of the member.
    if (peer.received) send.AppendMember("received", TicksSinceEpoch<std::chrono::seconds>(*peer.received));
    return send;
}

JsonValue GetPrivateBroadcastInfo(const RPCCall& call)
{
    JsonValue transactions{JsonValue::Array};
    // The gate runs once, before the first step of the loop, and returns a reference to the node's
    // own peer manager, so the loop does not depend on a temporary manager.
    for (const PrivateBroadcastTxInfo& queued : EnsurePrivateBroadcast(call).ListPrivateBroadcasts()) {
        JsonValue peers{JsonValue::Array};
        for (const auto& peer : queued.peers)
            peers.Append(SendToJSON(peer));

        JsonValue entry{TransactionToJSON(*queued.tx)};
        entry.AppendMember("time_added", TicksSinceEpoch<std::chrono::seconds>(queued.time_added));
        // Entries with 0 attempts left are not filtered out, which lets a client see the
        // transactions that ran out of attempts together with the peers they were sent to.
        entry.AppendMember("attempts_remaining", queued.attempts_remaining);
        // An entry that has not been sent to anyone yet gets an empty array.
        entry.AppendMember("peers", std::move(peers));
        transactions.Append(std::move(entry));
    }
    JsonValue result{JsonValue::Object};
    result.AppendMember("transactions", std::move(transactions));
    return result;
}

// Built from the inside out: a send is an element of "peers", an entry is an element of
// "transactions". The names and the optional mark on "received" mirror what the handler and
// SendToJSON write.
RPCResult QueueDoc()
{
    const RPCResults send{
        {ResultType::STR, "address", "The address of the peer to which the transaction was sent"},
        {ResultType::NUM_UNIX_TIME, "sent",
         "The time this transaction was picked for sending to this peer via private broadcast "
         "(seconds since epoch)"},
        {ResultType::NUM_UNIX_TIME, "received", RPCResult::OPTIONAL,
         "The time this peer acknowledged reception of the transaction (seconds since epoch)"},
    };
    const RPCResults entry{
        TxidDoc(),
        WtxidDoc(),
        TxHexDoc(),
        {ResultType::NUM_UNIX_TIME, "time_added",
         "The time this transaction was added to the private broadcast queue (seconds since epoch)"},
        {ResultType::NUM, "attempts_remaining",
         "The number of additional private broadcast send attempts allowed for this transaction"},
        {ResultType::ARR,
         "peers",
         "Per-peer send and acknowledgment information for this transaction",
         {{ResultType::OBJ, "", "", send}}},
    };
    return {ResultType::ARR, "transactions", "", {{ResultType::OBJ, "", "", entry}}};
}

// Takes no arguments, so the examples are the bare call. The outer object holds the single member
// that QueueDoc describes.
RPCMethod GetPrivateBroadcastInfoMethod()
{
    return {
        .name = "getprivatebroadcastinfo",
        .description = "Returns information about transactions tracked for private broadcast.\n"
                       "Transactions that have reached the send-attempt limit remain in the result with "
                       "attempts_remaining=0.\n"
                       "This method is only available when running with -privatebroadcast enabled.\n",
        .results = {{ResultType::OBJ, "", "", {QueueDoc()}}},
        .examples = UsageExamples("getprivatebroadcastinfo"),
        .handler = GetPrivateBroadcastInfo,
    };
}

JsonValue AbortPrivateBroadcast(const RPCCall& call)
{
    // Comes before the id is parsed, so with the feature off the client is told about that even if
    // the id is malformed as well.
    PeerManager& peerman{EnsurePrivateBroadcast(call)};
    JsonValue removed{JsonValue::Array};
    // This call both removes and returns the matches, so they are out of the queue before any JSON
    // is made. A txid can match several variants that differ in their witness, and then one
    // request removes them all; a wtxid picks out one variant. The hex in the answer leaves the
    // client a copy of what was dropped.
    for (const CTransactionRef& tx : peerman.CancelPrivateBroadcast(ParseHashValue(call.Arg("id"), "id"))) {
        removed.Append(TransactionToJSON(*tx));
    }
    // No match is an error and not an empty list, so a normal answer names at least one
    // transaction. Repeating a successful abort therefore fails, unless the transaction was queued
    // again in between.
    if (removed.empty())
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                 "Transaction not in private broadcast queue. Check getprivatebroadcastinfo.");

    JsonValue result{JsonValue::Object};
    result.AppendMember("removed_transactions", std::move(removed));
    return result;
}

RPCResult RemovedTransactionsDoc()
{
    return {ResultType::ARR,
            "removed_transactions",
            "Transactions removed from the private broadcast queue",
            {{ResultType::OBJ, "", "", {TxidDoc(), WtxidDoc(), TxHexDoc()}}}};
}

// The id is described as matching txids and wtxids alike, which is why the result is an array even
// for one id.
RPCMethod AbortPrivateBroadcastMethod()
{
    return {
        .name = "abortprivatebroadcast",
        .description = "Abort private broadcast attempts for a transaction currently being privately broadcast.\n"
                       "The transaction will be removed from the private broadcast queue.\n"
                       "This method is only available when running with -privatebroadcast enabled.\n",
        .args = {{"id", ArgType::STR_HEX, RPCArg::REQUIRED,
                  "A transaction identifier to abort. It will be matched against both txid and wtxid for "
                  "all transactions in the private broadcast queue.\n"
                  "If the provided id matches a txid that corresponds to multiple transactions with "
                  "different wtxids, multiple transactions will be removed and returned."}},
        .results = {{ResultType::OBJ, "", "", {RemovedTransactionsDoc()}}},
        .examples = UsageExamples("abortprivatebroadcast", R"("id")", R"("id")"),
        .handler = AbortPrivateBroadcast,
    };
}

} // namespace

// Registers both methods whether or not the feature is on; the check happens on each call, in
// EnsurePrivateBroadcast.
void RegisterPrivateBroadcastRpcMethods(CRPCTable& table)
{
    table.Register("rawtransactions", {GetPrivateBroadcastInfoMethod, AbortPrivateBroadcastMethod});
}
