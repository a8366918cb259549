// The transactions that wait for their parents.

#include "common/hex_forms.h"
#include "consensus/weight.h"
#include "peer/orphanage.h"
#include "peer/peer_manager.h"
#include "policy/policy.h"
#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/mempool/common.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "util/format.h"

namespace {

// Lists the transactions that the peer manager holds as orphans, in one of three levels of detail.
// The handler checks the requested level first, then walks the list once and appends a bare txid
// or an object for an orphan. The object builder and the result documentation take the same
// with_hex switch, so levels 1 and 2 differ by the hex member alone, and a change to one function
// needs the same change in the other. The order of the enumerators counts: the first and the last
// serve as bounds of the range check, and their values are what the client sends.
enum Verbosity { TXIDS, DETAILS, DETAILS_AND_HEX };

// Extends the object from IdentifyTransaction, so the identifying members come first and the
// optional hex comes last, in the order that OrphanEntryResultDoc lists them.
JsonValue OrphanEntryToJSON(const node::OrphanEntry& orphan, bool with_hex)
{
    const CTransaction& tx{*orphan.m_transaction};
    JsonValue announcers{JsonValue::Array};
    for (const NodeId peer : orphan.m_announcers)
        announcers.Append(peer);

    JsonValue entry{IdentifyTransaction(tx)};
    entry.AppendMember("bytes", tx.ComputeTotalSize());
    entry.AppendMember("vsize", GetVirtualTransactionSize(tx));
    // The same call as for vsize, so the two members carry equal numbers; the older name is
    // documented as deprecated.
    entry.AppendMember("vsize_zqp141", GetVirtualTransactionSize(tx));
    entry.AppendMember("weight", GetTransactionWeight(tx));
    entry.AppendMember("from", std::move(announcers));
    if (with_hex) entry.AppendMember("hex", EncodeHexTx(tx));
    return entry;
}

RPCResult OrphanEntryResultDoc(bool with_hex)
{
    RPCResults members{
        TxidDoc(),
        WtxidDoc(),
        {ResultType::NUM, "bytes", "The serialized transaction size in bytes"},
        {ResultType::NUM, "vsize",
         "(DEPRECATED) use vsize_zqp141 instead. The virtual transaction size as defined in ZQP "
         "141. This is different from actual serialized size for witness transactions as witness "
         "data is discounted."},
        {ResultType::NUM, "vsize_zqp141",
         "The virtual transaction size as defined in ZQP 141. This is different from actual "
         "serialized size for witness transactions as witness data is discounted."},
        {ResultType::NUM, "weight", "The transaction weight as defined in ZQP 141."},
        {ResultType::ARR, "from", "", {{ResultType::NUM, "peer_id", "Peer ID"}}},
    };
    if (with_hex) members.push_back(TxHexDoc());
    return {ResultType::OBJ, "", "", std::move(members)};
}

JsonValue GetOrphanTxs(const RPCCall& call)
{
    PeerManager& peerman{EnsureNodePeerman(EnsureAnyNodeContext(call.context))};
    const int verbosity{ParseVerbosityArg(call.Arg("verbosity"), TXIDS, /*allow_bool=*/false)};
    // Past this check anything but TXIDS is one of the two object forms, which the loop relies on.
    // A value of 3 or -1 ends here with an error that names it.
    if (verbosity < TXIDS || verbosity > DETAILS_AND_HEX) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid verbosity value %d", verbosity));
    }

    JsonValue orphans{JsonValue::Array};
    for (const node::OrphanEntry& orphan : peerman.ListOrphanTransactions()) {
        if (verbosity == TXIDS) {
            // Repeats are kept: two orphans with the same txid but different witnesses give the
            // same string twice.
            orphans.Append(orphan.m_transaction->GetHash().GetHex());
        } else {
            orphans.Append(OrphanEntryToJSON(orphan, verbosity == DETAILS_AND_HEX));
        }
    }
    return orphans;
}

RPCMethod GetOrphanTxsMethod()
{
    // The three result forms stand for levels 0, 1 and 2, and the default is taken from the enum
    // so that it follows the fallback used in the handler.
    return {
        .name = "getorphantxs",
        .description = "Shows transactions in the tx orphanage.\n\n"
                       "EXPERIMENTAL warning: this call may be changed in future releases.\n",
        .args = {{"verbosity",
                  ArgType::NUM,
                  RPCArg::Default{int{TXIDS}},
                  "0 for an array of txids (may contain duplicates), 1 for an array of objects with tx "
                  "details, and 2 for details from (1) and tx hex",
                  {.no_type_check = true}}},
        .results =
            {
                {"for verbose = 0", ResultType::ARR, "", "", {TxidDoc()}},
                {"for verbose = 1", ResultType::ARR, "", "", {OrphanEntryResultDoc(/*with_hex=*/false)}},
                {"for verbose = 2", ResultType::ARR, "", "", {OrphanEntryResultDoc(/*with_hex=*/true)}},
            },
        .examples = UsageExamples("getorphantxs", "2", "2"),
        .handler = GetOrphanTxs,
    };
}

} // namespace

void RegisterOrphanRpcMethods(CRPCTable& table)
{
    table.Register(HIDDEN_RPC_CATEGORY, {GetOrphanTxsMethod});
}
