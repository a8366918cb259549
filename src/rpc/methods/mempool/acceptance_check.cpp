// The dry run of the mempool's rules.

#include "mempool/accept.h"
#include "rpc/methods/mempool/commands.h"
#include "rpc/methods/mempool/common.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "validation/chainstate_manager.h"

namespace {

PackageMempoolAcceptResult TryAcceptance(ChainstateManager& chainman, CTxMemPool& pool, const Package& package)
{
    LOCK(cs_main);
    if (package.size() > 1) {
        return ProcessNewPackage(chainman.ActiveChainstate(), pool, package, /*test_accept=*/true,
                                 /*client_maxfeerate=*/std::nullopt);
    }
    const CTransactionRef& tx{package.front()};
    PackageMempoolAcceptResult outcome;
    outcome.m_tx_results.emplace(tx->GetWitnessHash(), chainman.ProcessTransaction(tx, /*test_accept=*/true));
    return outcome;
}

void AddRejection(const TxValidationState& state, JsonValue& out)
{
    out.AppendMember("allowed", false);
    if (state.GetResult() == TxValidationResult::TX_MISSING_INPUTS) {
        out.AppendMember("reject-reason", "missing-inputs");
        return;
    }
    out.AppendMember("reject-reason", state.GetRejectReason());
    out.AppendMember("reject-details", state.ToString());
}

/// Returns false for a transaction that only the client's limit refuses.
bool AddVerdict(const CTransaction& tx, const MempoolAcceptResult& tx_result, const CFeeRate& max_fee_rate,
                JsonValue& out)
{
    CheckNonFatal(tx_result.m_result_type != MempoolAcceptResult::ResultType::MEMPOOL_ENTRY);
    if (tx_result.m_result_type != MempoolAcceptResult::ResultType::VALID) {
        AddRejection(tx_result.m_state, out);
        return true;
    }

    const CAmount max_fee{max_fee_rate.GetFee(tx_result.m_vsize.value())};
    const bool within_limit{max_fee == 0 || tx_result.m_base_fees.value() <= max_fee};
    out.AppendMember("allowed", within_limit);
    if (within_limit) {
        AddSizesAndFees(tx, tx_result, out);
    } else {
        out.AppendMember("reject-reason", "max-fee-exceeded");
    }
    return within_limit;
}

JsonValue TestMempoolAccept(const RPCCall& call)
{
    const auto& raw_transactions{ParsePackageList(call.Arg("rawtxs"))};
    const CFeeRate max_fee_rate{ParseMaxFeeRateArg(call.Arg("maxfeerate"))};
    Package package;
    for (const JsonValue& hex : raw_transactions)
        package.push_back(MakeTransactionRef(DecodePackageMember(hex)));

    CTxMemPool& pool{EnsureAnyNodeMempool(call.context)};
    const PackageMempoolAcceptResult outcome{TryAcceptance(EnsureAnyNodeChainman(call.context), pool, package)};

    JsonValue verdicts{JsonValue::Array};
    // Later transactions were judged as if the earlier ones had entered, which one over the client's limit would not.
    bool verdicts_hold{true};
    for (const CTransactionRef& tx : package) {
        JsonValue verdict{IdentifyTransaction(*tx)};
        if (outcome.m_state.GetResult() == PackageValidationResult::PACKAGE_POLICY) {
            verdict.AppendMember("package-error", outcome.m_state.ToString());
        }
        const auto judged{outcome.m_tx_results.find(tx->GetWitnessHash())};
        if (verdicts_hold && judged != outcome.m_tx_results.end()) {
            verdicts_hold = AddVerdict(*tx, judged->second, max_fee_rate, verdict);
        }
        verdicts.Append(std::move(verdict));
    }
    return verdicts;
}

RPCResults VerdictDoc()
{
    const RPCResults fees{
        {ResultType::AMOUNT, "base", "transaction fee in " + CURRENCY_UNIT},
        {ResultType::AMOUNT, "effective-feerate",
         "the effective feerate in " + CURRENCY_UNIT +
             " per KvB. May differ from the base feerate if, for example, there are modified fees from"
             " prioritisetransaction or a package feerate was used."},
        {ResultType::ARR,
         "effective-includes",
         "transactions whose fees and vsizes are included in effective-feerate.",
         {{ResultType::STR_HEX, "", "transaction wtxid in hex"}}},
    };
    return {
        TxidDoc(),
        WtxidDoc(),
        {ResultType::STR, "package-error", RPCResult::OPTIONAL,
         "Package validation error, if any (only possible if rawtxs had more than 1 transaction)."},
        {ResultType::BOOL, "allowed", RPCResult::OPTIONAL,
         "Whether this tx would be accepted to the mempool and pass client-specified maxfeerate. "
         "If not present, the tx was not fully validated due to a failure in another tx in the "
         "list."},
        {ResultType::NUM, "vsize_adjusted", RPCResult::OPTIONAL,
         "Maximum of sigop-adjusted size (-bytespersigop) and virtual transaction size as defined "
         "in ZQP 141 (only present when 'allowed' is true)."},
        DeprecatedVsizeDoc(RPCResult::OPTIONAL),
        {ResultType::NUM, "vsize_zqp141", RPCResult::OPTIONAL,
         "Virtual transaction size as defined in ZQP 141.\n"
         "This is different from actual serialized size for witness transactions as witness data "
         "is discounted (only present when 'allowed' is true)."},
        {ResultType::OBJ, "fees", RPCResult::OPTIONAL, "Transaction fees (only present if 'allowed' is true)", fees},
        {ResultType::STR, "reject-reason", RPCResult::OPTIONAL,
         "Rejection reason (only present when 'allowed' is false)"},
        {ResultType::STR, "reject-details", RPCResult::OPTIONAL,
         "Rejection details (only present when 'allowed' is false and rejection details exist)"},
    };
}

RPCMethod TestMempoolAcceptMethod()
{
    return {
        .name = "testmempoolaccept",
        .description = "Returns result of mempool acceptance tests indicating if raw transaction(s) (serialized,"
                       " hex-encoded) would be accepted by mempool.\n\n"
                       "If multiple transactions are passed in, parents must come before children and package "
                       "policies apply: the transactions cannot conflict with any mempool transactions or each "
                       "other.\n\n"
                       "If one transaction fails, other transactions may not be fully validated (the 'allowed' "
                       "key will be blank).\n\n"
                       "The maximum number of transactions allowed is " +
                       std::to_string(MAX_PACKAGE_COUNT) +
                       ".\n\n"
                       "This checks if transactions violate the consensus or policy rules.\n\n"
                       "See sendrawtransaction call.\n",
        .args =
            {
                {"rawtxs",
                 ArgType::ARR,
                 RPCArg::REQUIRED,
                 "An array of hex strings of raw transactions.",
                 {{"rawtx", ArgType::STR_HEX, RPCArg::OPTIONAL, ""}}},
                MaxFeeRateArg(),
            },
        .results = {{ResultType::ARR,
                     "",
                     "The result of the mempool acceptance test for each raw transaction in the input array.\n"
                     "Returns results for each transaction in the same order they were passed in.\n"
                     "Transactions that cannot be fully validated due to failures in other transactions will "
                     "not contain an 'allowed' result.\n",
                     {{ResultType::OBJ, "", "", VerdictDoc()}}}},
        .examples = SigningExamples() + "\nTest acceptance of the transaction (signed hex)\n" +
                    CliUsageExample("testmempoolaccept", R"('["signedhex"]')") + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("testmempoolaccept", R"(["signedhex"])"),
        .handler = TestMempoolAccept,
    };
}

} // namespace

void RegisterAcceptanceTestRpcMethods(CRPCTable& table)
{
    table.Register("rawtransactions", {TestMempoolAcceptMethod});
}
