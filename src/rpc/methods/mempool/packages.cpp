// The submission of a child together with its parents.

#include "mempool/accept.h"
#include "node/transaction.h"
#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/mempool/common.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

#include <set>

namespace {

// Takes a child and its parents as raw transactions, offers them to the mempool as one package,
// relays the members found there and reports on them one by one. The handler parses the arguments
// and applies the burn limit and the topology rule before it touches the pool, so bad input
// changes nothing. The parsed package then goes unchanged through submission, relay and report,
// and the report finds a member's result by its witness hash. Submission holds cs_main, but relay
// runs after that lock is gone, so it has to look into the pool again.
Package ParsePackage(const std::vector<JsonValue>& raw_transactions, CAmount max_burn)
{
    Package txns;
    for (const JsonValue& hex : raw_transactions) {
        CMutableTransaction tx{DecodePackageMember(hex)};
        // Must come before the next line, which moves the transaction away.
        CheckBurnLimit(tx, max_burn);
        txns.push_back(MakeTransactionRef(std::move(tx)));
    }
    // An empty list counts as an internal error here, not as a mistake of the client, so
    // ParsePackageList has to refuse it earlier.
    CheckNonFatal(!txns.empty());
    // A lone transaction skips the topology rule. For A, B, C the last one is the child: C may
    // spend A and B, but if B also spends A the package is refused.
    if (txns.size() > 1 && !IsChildWithParentsTree(txns)) {
        throw JSONRPCTransactionErrorObject(
            node::TransactionError::INVALID_PACKAGE,
            "package topology disallowed. not child-with-parents or parents depend on each other.");
    }
    return txns;
}

/// Submits the package and checks that the outcome adds up, before a block can take its members out of the pool again.
PackageMempoolAcceptResult Submit(Chainstate& chainstate, CTxMemPool& mempool, const Package& txns,
                                  const CFeeRate& max_fee_rate)
{
    // A rate of zero means that the client sets no limit. It has to become an empty optional,
    // because a zero handed on as a limit would be a cap of zero.
    const auto client_limit{max_fee_rate == CFeeRate{} ? std::nullopt : std::optional{max_fee_rate}};
    LOCK(cs_main);
    auto package_result{ProcessNewPackage(chainstate, mempool, txns, /*test_accept=*/false, client_limit)};
    switch (package_result.m_state.GetResult()) {
    // Unset means that nothing failed for the package as a whole. Then there must be a result per
    // member, and its txid must be in the pool. The look goes by txid, so a member whose twin with
    // another witness is already there passes too.
    case PackageValidationResult::PACKAGE_RESULT_UNSET:
        CheckNonFatal(package_result.m_tx_results.size() == txns.size());
        for (const CTransactionRef& tx : txns)
            CheckNonFatal(mempool.exists(tx->GetHash()));
        break;
    case PackageValidationResult::PACKAGE_POLICY:
    case PackageValidationResult::PACKAGE_TX:
        // A refused package is still a normal return. For three members there are three results or
        // none; PackageResultToJSON depends on this when it meets a member without a result.
        CheckNonFatal(package_result.m_tx_results.size() == txns.size() || package_result.m_tx_results.empty());
        break;
    case PackageValidationResult::PACKAGE_MEMPOOL_ERROR:
        // Throwing skips the relay and the report, so the client gets one error in place of
        // results per member.
        throw JSONRPCTransactionErrorObject(node::TransactionError::MEMPOOL_ERROR,
                                            package_result.m_state.GetRejectReason());
    }
    return package_result;
}

/// Announces the members that are in the pool.
void Relay(node::NodeContext& node, const CTxMemPool& pool, const Package& package)
{
    size_t relayed{0};
    for (const CTransactionRef& tx : package) {
        // Refused members are passed over, not treated as errors. If a parent got in and its child
        // did not, the parent is still relayed.
        if (!pool.exists(tx->GetHash())) continue;
        std::string reason;
        // The client's fee rate limit was already applied during submission, so it is not handed
        // on here.
        const auto outcome{node::BroadcastTransaction(
            node, tx, reason, /*max_fee=*/0, node::BroadcastMethod::MEMPOOL_AND_RELAY, /*wait_for_listeners=*/true)};
        if (outcome != node::TransactionError::OK) {
            // A block may have come since the look into the pool, and then nothing is left to relay.
            if (!pool.exists(tx->GetHash())) continue;
            // Earlier broadcasts are not undone, and the count tells the client how far it got: if
            // the third of three pooled members fails, the message says 2. The exception also
            // replaces the whole report, although nothing here takes accepted members out of the
            // pool.
            throw JSONRPCTransactionErrorObject(
                outcome, strprintf("transaction broadcast failed: %s (%d transactions were broadcast successfully)",
                                   reason, relayed));
        }
        ++relayed;
    }
}

// Writes the members that fit the outcome of one transaction. The set is shared by the calls for
// the whole package, so a transaction that is reported as replaced by two members is listed once.
void AddMemberResult(const CTransaction& tx, const MempoolAcceptResult& result, JsonValue& out,
                     std::set<Txid>& replaced)
{
    using enum MempoolAcceptResult::ResultType;
    switch (result.m_result_type) {
    // value() throws on an empty optional, so this outcome must come with the other wtxid set.
    case DIFFERENT_WITNESS: out.AppendMember("other-wtxid", result.m_other_wtxid.value().GetHex()); break;
    case INVALID: out.AppendMember("error", result.m_state.ToString()); break;
    case VALID:
    // A transaction that was in the pool before is reported with sizes and fees just like a newly
    // accepted one.
    case MEMPOOL_ENTRY:
        AddSizesAndFees(tx, result, out);
        for (const CTransactionRef& evicted : result.m_replaced_transactions)
            replaced.insert(evicted->GetHash());
        break;
    }
}

JsonValue PackageResultToJSON(const Package& package, const PackageMempoolAcceptResult& package_result)
{
    JsonValue members{JsonValue::Object};
    std::set<Txid> replaced;
    for (const CTransactionRef& tx : package) {
        JsonValue member{JsonValue::Object};
        member.AppendMember("txid", tx->GetHash().GetHex());
        // The lookup goes by wtxid because a txid does not cover the witness and cannot tell two
        // such variants apart.
        const auto judged{package_result.m_tx_results.find(tx->GetWitnessHash())};
        if (judged != package_result.m_tx_results.end()) {
            AddMemberResult(*tx, judged->second, member, replaced);
        } else {
            // A missing result is legal just when there are no results at all, that is, when the
            // package was refused before its members were judged. A partly filled map is an
            // internal error.
            CheckNonFatal(package_result.m_tx_results.empty());
            member.AppendMember("error", "package-not-validated");
        }
        members.SetMember(tx->GetWitnessHash().GetHex(), std::move(member));
    }
    JsonValue replaced_txids{JsonValue::Array};
    // The txids come out in the order of the set, which has nothing to do with the order of the
    // package.
    for (const Txid& txid : replaced)
        replaced_txids.Append(txid.GetHex());

    const PackageValidationState& state{package_result.m_state};
    JsonValue result{JsonValue::Object};
    // Submit has by now confirmed that the txids of the package were in the pool, so "success"
    // speaks for the members as well.
    result.AppendMember("package_msg", state.GetResult() == PackageValidationResult::PACKAGE_RESULT_UNSET
                                           ? "success"
                                           : state.ToString());
    result.AppendMember("tx-results", std::move(members));
    result.AppendMember("replaced-transactions", std::move(replaced_txids));
    return result;
}

JsonValue SubmitPackage(const RPCCall& call)
{
    const auto& raw_transactions{ParsePackageList(call.Arg("package"))};
    const CFeeRate max_fee_rate{ParseMaxFeeRateArg(call.Arg("maxfeerate"))};
    const Package package{ParsePackage(raw_transactions, ParseAmountValue(call.Arg("maxburnamount")))};

    node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    CTxMemPool& pool{EnsureNodeMempool(node)};
    const auto outcome{Submit(EnsureNodeChainman(node).ActiveChainstate(), pool, package, max_fee_rate)};
    // Submit released cs_main when it returned. That matters because the broadcast waits for
    // listeners, and waiting with the lock held could deadlock with a listener that needs it.
    Relay(node, pool, package);
    return PackageResultToJSON(package, outcome);
}

// Apart from the txid the members are optional, since AddMemberResult writes a different set per
// outcome: the other wtxid, an error, or sizes and fees.
RPCResults MemberDoc()
{
    const RPCResults fees{
        {ResultType::AMOUNT, "base", "transaction fee in " + CURRENCY_UNIT},
        {ResultType::AMOUNT, "effective-feerate", RPCResult::OPTIONAL,
         "if the transaction was not already in the mempool, the effective feerate in " + CURRENCY_UNIT +
             " per KvB. For example, the package feerate and/or feerate with modified fees from "
             "prioritisetransaction."},
        {ResultType::ARR,
         "effective-includes",
         RPCResult::OPTIONAL,
         "if effective-feerate is provided, the wtxids of the transactions whose fees and vsizes "
         "are included in effective-feerate.",
         {{ResultType::STR_HEX, "", "transaction wtxid in hex"}}},
    };
    return {
        TxidDoc(),
        {ResultType::STR_HEX, "other-wtxid", RPCResult::OPTIONAL,
         "The wtxid of a different transaction with the same txid but different witness found in "
         "the mempool. This means the submitted transaction was ignored."},
        {ResultType::NUM, "vsize_adjusted", RPCResult::OPTIONAL,
         "Maximum of sigop-adjusted size (-bytespersigop) and virtual transaction size as defined "
         "in ZQP 141."},
        DeprecatedVsizeDoc(RPCResult::OPTIONAL),
        {ResultType::NUM, "vsize_zqp141", RPCResult::OPTIONAL, "Virtual transaction size as defined in ZQP 141."},
        {ResultType::OBJ, "fees", RPCResult::OPTIONAL, "Transaction fees", fees},
        {ResultType::STR, "error", RPCResult::OPTIONAL,
         "Error string if rejected from mempool, or \"package-not-validated\" when the package "
         "aborts before any per-tx processing."},
    };
}

// The keys of tx-results are wtxids and not fixed names, hence OBJ_ANY_KEYS; "wtxid" merely labels
// the key in the help text.
RPCResults PackageResultDoc()
{
    return {
        {ResultType::STR, "package_msg",
         "The transaction package result message. \"success\" indicates all transactions were "
         "accepted into or are already in the mempool."},
        {ResultType::OBJ_ANY_KEYS,
         "tx-results",
         "The transaction results keyed by wtxid. An entry is returned for every submitted wtxid.",
         {{ResultType::OBJ, "wtxid", "transaction wtxid", MemberDoc()}}},
        {ResultType::ARR,
         "replaced-transactions",
         RPCResult::OPTIONAL,
         "List of txids of replaced transactions",
         {{ResultType::STR_HEX, "", "The transaction id"}}},
    };
}

// The handler fetches its arguments by name, so the names declared here and in the shared argument
// helpers must stay equal to those in SubmitPackage. The second example shows a single
// transaction, which needs no parents beside it.
RPCMethod SubmitPackageMethod()
{
    return {
        .name = "submitpackage",
        .description = "Submit a package of raw transactions (serialized, hex-encoded) to local node.\n"
                       "The package will be validated according to consensus and mempool policy rules. If any "
                       "transaction passes, it will be accepted to mempool.\n"
                       "This RPC is experimental and the interface may be unstable. Refer to "
                       "doc/policy/packages.md for documentation on package policies.\n"
                       "Warning: successful submission does not mean the transactions will propagate throughout "
                       "the network.\n",
        .args =
            {
                {"package",
                 ArgType::ARR,
                 RPCArg::REQUIRED,
                 "An array of raw transactions.\n"
                 "The package must consist of a transaction with (some, all, or none of) its unconfirmed "
                 "parents. A single transaction is permitted.\n"
                 "None of the parents may depend on each other. Parents that are already in mempool do not"
                 " need to be present in the package.\n"
                 "The package must be topologically sorted, with the child being the last element in the "
                 "array if there are multiple elements.",
                 {{"rawtx", ArgType::STR_HEX, RPCArg::OPTIONAL, ""}}},
                MaxFeeRateArg(),
                MaxBurnAmountArg(),
            },
        .results = {{ResultType::OBJ, "", "", PackageResultDoc()}},
        .examples = JsonRpcUsageExample("submitpackage", R"(["raw-parent-tx-1", "raw-parent-tx-2", "raw-child-tx"])") +
                    CliUsageExample("submitpackage", R"('["raw-tx-without-unconfirmed-parents"]')"),
        .handler = SubmitPackage,
    };
}

} // namespace

void RegisterPackageRpcMethods(CRPCTable& table)
{
    table.Register("rawtransactions", {SubmitPackageMethod});
}
