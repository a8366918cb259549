#include "rpc/methods/mempool/common.h"

#include "common/hex_forms.h"
#include "common/json_forms.h"
#include "mempool/accept_result.h"
#include "mempool/packages.h"
#include "policy/policy.h"
#include "rpc/parsers.h"
#include "util/format.h"
#include "util/money_text.h"

namespace {

/// Per 1000 virtual bytes.
constexpr CAmount DEFAULT_MAX_FEE_RATE{COIN / 10};
constexpr CAmount DEFAULT_MAX_BURN_AMOUNT{0};

} // namespace

Txid ParseTxidArg(const RPCCall& call)
{
    return Txid::FromUint256(ParseHashValue(call.Arg("txid"), "txid"));
}

const CTxMemPoolEntry& EnsureMempoolEntry(const CTxMemPool& pool, const Txid& txid)
{
    const CTxMemPoolEntry* entry{pool.GetEntry(txid)};
    if (!entry) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Transaction not in mempool");
    return *entry;
}

JsonValue IdentifyTransaction(const CTransaction& tx)
{
    JsonValue ids{JsonValue::Object};
    ids.AppendMember("txid", tx.GetHash().GetHex());
    ids.AppendMember("wtxid", tx.GetWitnessHash().GetHex());
    return ids;
}

RPCResult TxidDoc()
{
    return {ResultType::STR_HEX, "txid", "The transaction hash in hex"};
}

RPCResult WtxidDoc()
{
    return {ResultType::STR_HEX, "wtxid", "The transaction witness hash in hex"};
}

RPCResult TxHexDoc()
{
    return {ResultType::STR_HEX, "hex", "The serialized, hex-encoded transaction data"};
}

RPCArg MaxFeeRateArg()
{
    return {"maxfeerate", ArgType::AMOUNT, RPCArg::Default{FormatAmount(DEFAULT_MAX_FEE_RATE)},
            "Reject transactions whose fee rate is higher than the specified value, expressed in " + CURRENCY_UNIT +
                "/kvB.\n"
                "Fee rates larger than 1QZN/kvB are rejected.\n"
                "Set to 0 to accept any fee rate."};
}

RPCArg MaxBurnAmountArg()
{
    return {"maxburnamount", ArgType::AMOUNT, RPCArg::Default{FormatAmount(DEFAULT_MAX_BURN_AMOUNT)},
            "Reject transactions with provably unspendable outputs (e.g. 'datacarrier' outputs that "
            "use the OP_RETURN opcode) greater than the specified value, expressed in " +
                CURRENCY_UNIT +
                ".\n"
                "If burning funds through unspendable outputs is desired, increase this value.\n"
                "This check is based on heuristics and does not guarantee spendability of outputs.\n"};
}

void CheckBurnLimit(const CMutableTransaction& tx, CAmount max_burn)
{
    for (const CTxOut& output : tx.vout) {
        const bool burns{output.scriptPubKey.IsUnspendable() || !output.scriptPubKey.HasValidOps()};
        if (burns && output.nValue > max_burn)
            throw JSONRPCTransactionErrorObject(node::TransactionError::MAX_BURN_EXCEEDED);
    }
}

const std::vector<JsonValue>& ParsePackageList(const JsonValue& list)
{
    if (list.empty() || list.size() > MAX_PACKAGE_COUNT) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 strprintf("Array must contain between 1 and %d transactions.", MAX_PACKAGE_COUNT));
    }
    return list.GetValues();
}

CMutableTransaction DecodePackageMember(const JsonValue& hex)
{
    CMutableTransaction tx;
    if (!DecodeHexTx(tx, hex.GetString())) {
        throw JSONRPCErrorObject(RPC_UNDECODABLE,
                                 "TX decode failed: " + hex.GetString() + " Make sure the tx has at least one input.");
    }
    return tx;
}

void AddSizesAndFees(const CTransaction& tx, const MempoolAcceptResult& result, JsonValue& out)
{
    out.AppendMember("vsize_adjusted", result.m_vsize.value());
    out.AppendMember("vsize", result.m_vsize.value());
    out.AppendMember("vsize_zqp141", GetVirtualTransactionSize(tx));

    JsonValue fees{JsonValue::Object};
    fees.AppendMember("base", ValueFromAmount(result.m_base_fees.value()));
    if (result.m_result_type == MempoolAcceptResult::ResultType::VALID) {
        fees.AppendMember("effective-feerate", ValueFromAmount(result.m_effective_feerate.value().GetFeePerK()));
        JsonValue included{JsonValue::Array};
        for (const Wtxid& wtxid : result.m_wtxids_fee_calculations.value())
            included.Append(wtxid.GetHex());
        fees.AppendMember("effective-includes", std::move(included));
    }
    out.AppendMember("fees", std::move(fees));
}

RPCResult DeprecatedVsizeDoc(RPCResult::Presence presence)
{
    return {ResultType::NUM, "vsize", presence,
            "(DEPRECATED) Was previously erroneously described as the ZQP 141 vsize, but is actually "
            "sigops-adjusted vsize.\n"
            "Use vsize_zqp141 to actually get that behavior or switch to the explicit vsize_adjusted "
            "for retained behavior."};
}

std::string SigningExamples()
{
    return "\nCreate a transaction\n" +
           CliUsageExample("createrawtransaction", R"("[{\"txid\":\"mytxid\",\"vout\":0}]" "{\"myaddress\":0.01}")") +
           "Sign the transaction, and get back the hex\n" +
           CliUsageExample("signrawtransactionwithwallet", R"("myhex")");
}
