// By how much a list of raw transactions would change the wallet's balance, were they signed and sent in order.

#include "coins/coin.h"
#include "common/hex_forms.h"
#include "common/json_forms.h"
#include "interfaces/chain.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "util/sync.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

#include <map>
#include <set>

namespace wallet {
namespace {

// Keeps a running balance over the list: inputs lower it and outputs paying the wallet raise it.
// Order matters, because a transaction may spend outputs of those before it but not of those after
// it. The wallet is held as const, and the changes are kept in local variables.
JsonValue SimulateRawTransaction(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    LOCK(wallet->cs_wallet);

    CAmount delta{0};
    // What each output made by an earlier transaction of the list is worth to the wallet, until a later one spends it.
    std::map<COutPoint, CAmount> created_outputs;
    std::set<COutPoint> spent_outpoints;
    for (const JsonValue& element : call.request.params[0].GetArray().GetValues()) {
        CMutableTransaction tx;
        if (!DecodeHexTx(tx, element.GetString(), /*try_without_witness=*/true, /*try_with_witness=*/true)) {
            throw JSONRPCErrorObject(RPC_UNDECODABLE, "Transaction hex string decoding failure.");
        }

        // Maps each distinct outpoint to an empty coin, which findCoins fills in where it knows
        // the output. One that stays empty reads as spent below.
        std::map<COutPoint, Coin> input_coins;
        for (const CTxIn& input : tx.vin)
            input_coins.emplace(input.prevout, Coin{});
        wallet->chain().findCoins(input_coins);

        for (const CTxIn& input : tx.vin) {
            const COutPoint& outpoint{input.prevout};
            // The set spans the whole list, so it catches a repeat within one transaction as well
            // as between two.
            if (spent_outpoints.contains(outpoint)) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                         "Transaction(s) are spending the same output more than once");
            }
            // Looked up before the chain's answer is used, since an output made earlier in the
            // list need not exist on the chain. If the first transaction pays the wallet 5 and the
            // second spends that output, delta goes up by 5 and back down by 5.
            if (const auto created{created_outputs.find(outpoint)}; created != created_outputs.end()) {
                delta -= created->second;
                created_outputs.erase(created);
            } else if (input_coins.at(outpoint).IsSpent()) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                         "One or more transaction inputs are missing or have been spent already");
            } else {
                delta -= wallet->GetInputDebit(input);
            }
            spent_outpoints.insert(outpoint);
        }

        const Txid txid{tx.GetHash()};
        for (uint32_t n{0}; n < tx.vout.size(); ++n) {
            // Outputs to others are recorded with 0 instead of being skipped, so that a later
            // spend of one is recognised and not reported as missing.
            const CAmount amount{wallet->IsMine(tx.vout[n]) ? tx.vout[n].nValue : 0};
            created_outputs.insert_or_assign(COutPoint{txid, n}, amount);
            delta += amount;
        }
    }

    JsonValue result{JsonValue::Object};
    result.AppendMember("balance_change", ValueFromAmount(delta));
    return result;
}

} // namespace

// The handler reads the array in params[0] alone; the options object is accepted but has no
// effect.
RPCMethod SimulateRawTransactionMethod()
{
    return {
        .name = "simulaterawtransaction",
        .description =
            "Calculate the balance change resulting in the signing and broadcasting of the given transaction(s).\n",
        .args =
            {
                {"rawtxs",
                 ArgType::ARR,
                 RPCArg::REQUIRED,
                 "An array of hex strings of raw transactions.\n",
                 {{"rawtx", ArgType::STR_HEX, RPCArg::OPTIONAL, ""}}},
                {"options",
                 ArgType::OBJ_NAMED_PARAMS,
                 RPCArg::OPTIONAL,
                 "",
                 {{"include_watchonly", ArgType::BOOL, RPCArg::Default{false}, "(DEPRECATED) No longer used"}}},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::AMOUNT, "balance_change", "The wallet balance change (negative means decrease)."}}}},
        .examples = UsageExamples("simulaterawtransaction", "'[\"myhex\"]'", "[\"myhex\"]"),
        .handler = SimulateRawTransaction,
    };
}

} // namespace wallet
