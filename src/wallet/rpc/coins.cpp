// What the wallet holds: its balance split by how far each part can be trusted, its unspent outputs, and the outputs
// that the caller keeps out of automatic coin selection.

#include "common/json_forms.h"
#include "crypto/ripemd160.h"
#include "interfaces/chain.h"
#include "keys/key_io.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "script/descriptor/descriptor.h"
#include "util/encodings.h"
#include "util/money_text.h"
#include "util/sync.h"
#include "wallet/db/database.h"
#include "wallet/keys/flags.h"
#include "wallet/receive.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/spend/coincontrol.h"
#include "wallet/spend/spend.h"
#include "wallet/wallet.h"

namespace wallet {
namespace {

JsonValue GetBalanceHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);

    if (const auto dummy{call.MaybeArg<std::string>("dummy")}; dummy && *dummy != "*") {
        throw JSONRPCErrorObject(RPC_DEPRECATED, "dummy first argument must be excluded or set to \"*\".");
    }
    const int min_depth{call.ArgValue<int>("minconf")};
    const bool avoid_reuse{GetAvoidReuseFlag(*wallet, call.request.params[3])};
    return ValueFromAmount(GetBalance(*wallet, min_depth, avoid_reuse).trusted);
}

JsonValue GetBalancesHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);

    const Balance balance{GetBalance(*wallet, /*min_depth=*/0, /*avoid_reuse=*/true, /*include_nonmempool=*/true)};
    JsonValue mine{JsonValue::Object};
    mine.AppendMember("trusted", ValueFromAmount(balance.trusted));
    mine.AppendMember("untrusted_pending", ValueFromAmount(balance.untrusted_pending));
    mine.AppendMember("immature", ValueFromAmount(balance.immature));
    mine.AppendMember("nonmempool", ValueFromAmount(balance.nonmempool));
    if (wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) mine.AppendMember("used", ValueFromAmount(balance.used));

    JsonValue reply{JsonValue::Object};
    reply.AppendMember("mine", std::move(mine));
    AppendLastProcessedBlock(reply, *wallet);
    return reply;
}

/// What a failed unlock left: every lock as it was.
constexpr TranslatableLiteral NOTHING_UNLOCKED{Translate("no output was unlocked, and the wallet is as it was.")};

JsonValue LockUnspentHandler(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);

    const JsonValue& params{call.request.params};
    const bool unlock{params[0].GetBool()};
    const bool persistent{!params[2].IsNull() && params[2].GetBool()};

    if (params[1].IsNull()) {
        if (unlock && !wallet->UnlockAllCoins()) {
            throw JSONRPCErrorObject(
                RPC_WALLET_ERROR,
                WithFullDiskCause(wallet->GetDatabase(), Untranslated("Unlocking coins failed"), NOTHING_UNLOCKED)
                    .untranslated);
        }
        return true;
    }

    // Every output is checked before any is changed, so that a refused list changes nothing.
    std::vector<COutPoint> outputs;
    for (const JsonValue& entry : params[1].GetArray().GetValues()) {
        const JsonValue& output{entry.GetObject()};
        CheckObjectFieldTypes(output, {{"txid", JsonValue::String}, {"vout", JsonValue::Number}});
        const Txid txid{Txid::FromUint256(ParseHashField(output, "txid"))};
        const int vout{output["vout"].GetInt<int>()};
        if (vout < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, vout cannot be negative");
        const CWalletTx* wtx{wallet->GetWalletTx(txid)};
        if (!wtx) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, unknown transaction");
        if (static_cast<size_t>(vout) >= wtx->GetCanonicalTx()->vout.size()) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, vout index out of bounds");
        }
        const COutPoint outpoint{txid, static_cast<uint32_t>(vout)};
        if (wallet->IsSpent(outpoint)) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, expected unspent output");
        }
        const bool locked{wallet->IsLockedCoin(outpoint)};
        if (unlock && !locked) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, expected locked output");
        }
        if (!unlock && locked && !persistent) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, output already locked");
        }
        outputs.push_back(outpoint);
    }

    // The listed outputs change together or not at all, so that a failed write leaves every lock as it was.
    if (unlock && !wallet->UnlockCoins(outputs)) {
        throw JSONRPCErrorObject(
            RPC_WALLET_ERROR,
            WithFullDiskCause(wallet->GetDatabase(), Untranslated("Unlocking coin failed"), NOTHING_UNLOCKED)
                .untranslated);
    }
    if (!unlock && !wallet->LockCoins(outputs, persistent)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR,
                                 WithFullDiskCause(wallet->GetDatabase(), Untranslated("Locking coin failed"),
                                                   Translate("no output was locked, and the wallet is as it was."))
                                     .untranslated);
    }
    return true;
}

JsonValue ListLockUnspentHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    LOCK(wallet->cs_wallet);
    std::vector<COutPoint> outputs;
    wallet->ListLockedCoins(outputs);
    JsonValue list{JsonValue::Array};
    for (const COutPoint& outpoint : outputs) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("txid", outpoint.hash.GetHex());
        entry.AppendMember("vout", static_cast<int64_t>(outpoint.n));
        list.Append(std::move(entry));
    }
    return list;
}

/// The id under which a witness script is kept: the RIPEMD-160 of its SHA-256.
CScriptID WitnessScriptId(const WitnessV0ScriptHash& hash)
{
    uint160 id;
    CRIPEMD160().Write(hash.begin(), hash.size()).Finalize(id.begin());
    return CScriptID{id};
}

/// Adds "redeemScript" and "witnessScript" for an output whose scripts the wallet knows.
void PushSpendingScripts(const SigningProvider& provider, const CScript& script, const CTxDestination& dest,
                         JsonValue& entry)
{
    CScript known;
    if (script.IsPayToScriptHash()) {
        if (!provider.GetCScript(ToScriptID(std::get<ScriptHash>(dest)), known)) return;
        entry.AppendMember("redeemScript", HexStr(known));
        CTxDestination inner;
        CScript witness_script;
        if (known.IsPayToWitnessScriptHash() && ExtractDestination(known, inner) &&
            provider.GetCScript(WitnessScriptId(std::get<WitnessV0ScriptHash>(inner)), witness_script)) {
            entry.AppendMember("witnessScript", HexStr(witness_script));
        }
    } else if (script.IsPayToWitnessScriptHash()) {
        if (provider.GetCScript(WitnessScriptId(std::get<WitnessV0ScriptHash>(dest)), known)) {
            entry.AppendMember("witnessScript", HexStr(known));
        }
    }
}

JsonValue ListUnspentHandler(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    const JsonValue& params{call.request.params};
    const int min_depth{params[0].IsNull() ? 1 : params[0].GetInt<int>()};
    const int max_depth{params[1].IsNull() ? DEFAULT_MAX_DEPTH : params[1].GetInt<int>()};

    std::set<CTxDestination> destinations;
    if (!params[2].IsNull()) {
        for (const JsonValue& text : params[2].GetArray().GetValues()) {
            const CTxDestination dest{DecodeDestination(text.GetString())};
            if (!IsValidDestination(dest)) {
                throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvane address: " + text.GetString());
            }
            if (!destinations.insert(dest).second) {
                throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                         "Invalid parameter, duplicated address: " + text.GetString());
            }
        }
    }
    const bool include_unsafe{params[3].IsNull() || params[3].GetBool()};

    CoinFilterParams filter{.min_amount = 0};
    if (!params[4].IsNull()) {
        const JsonValue& query{params[4].GetObject()};
        CheckObjectFieldTypes(query,
                              {{"minimumAmount", ExpectedFieldType{}},
                               {"maximumAmount", ExpectedFieldType{}},
                               {"minimumSumAmount", ExpectedFieldType{}},
                               {"maximumCount", JsonValue::Number},
                               {"include_immature_coinbase", JsonValue::Bool}},
                              /*allow_null=*/true, /*strict=*/true);
        if (query.HasMember("minimumAmount")) filter.min_amount = ParseAmountValue(query["minimumAmount"]);
        if (query.HasMember("maximumAmount")) filter.max_amount = ParseAmountValue(query["maximumAmount"]);
        if (query.HasMember("minimumSumAmount")) filter.min_sum_amount = ParseAmountValue(query["minimumSumAmount"]);
        if (query.HasMember("maximumCount")) {
            filter.max_count = static_cast<uint64_t>(query["maximumCount"].GetInt<int64_t>());
        }
        if (query.HasMember("include_immature_coinbase")) {
            filter.include_immature_coinbase = query["include_immature_coinbase"].GetBool();
        }
    }

    wallet->BlockUntilSyncedToCurrentChain();
    CCoinControl coin_control;
    coin_control.m_avoid_address_reuse = false;
    coin_control.m_min_depth = min_depth;
    coin_control.m_max_depth = max_depth;
    coin_control.m_include_unsafe_inputs = include_unsafe;
    filter.check_truc_version = false;
    std::vector<COutput> coins;
    {
        LOCK(wallet->cs_wallet);
        coins = AvailableCoins(*wallet, &coin_control, std::nullopt, filter).All();
    }

    LOCK(wallet->cs_wallet);
    const bool avoid_reuse{wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)};
    JsonValue list{JsonValue::Array};
    for (const COutput& coin : coins) {
        const CScript& script{coin.txout.scriptPubKey};
        CTxDestination dest;
        const bool has_address{ExtractDestination(script, dest)};
        const bool reused{avoid_reuse && wallet->IsUsedDestinationScript(script)};
        if (!destinations.empty() && (!has_address || !destinations.contains(dest))) continue;

        JsonValue entry{JsonValue::Object};
        entry.AppendMember("txid", coin.outpoint.hash.GetHex());
        entry.AppendMember("vout", static_cast<int64_t>(coin.outpoint.n));
        const std::unique_ptr<SigningProvider> provider{wallet->GetSolvingProvider(script)};
        if (has_address) {
            entry.AppendMember("address", EncodeDestination(dest));
            if (const auto* address{wallet->FindAddressBookEntry(dest)}) {
                entry.AppendMember("label", address->GetLabel());
            }
            if (provider) PushSpendingScripts(*provider, script, dest, entry);
        }
        entry.AppendMember("scriptPubKey", HexStr(script));
        entry.AppendMember("amount", ValueFromAmount(coin.txout.nValue));
        entry.AppendMember("confirmations", coin.depth);
        if (coin.depth == 0) {
            size_t ancestors;
            size_t cluster_count;
            size_t ancestor_vsize;
            CAmount ancestor_fees;
            wallet->chain().getTransactionAncestry(coin.outpoint.hash, ancestors, cluster_count, &ancestor_vsize,
                                                   &ancestor_fees);
            if (ancestors != 0) {
                entry.AppendMember("ancestorcount", static_cast<uint64_t>(ancestors));
                entry.AppendMember("ancestorsize", static_cast<uint64_t>(ancestor_vsize));
                entry.AppendMember("ancestorfees", ancestor_fees);
            }
        }
        entry.AppendMember("spendable", true);
        entry.AppendMember("solvable", coin.solvable);
        if (coin.solvable && provider) entry.AppendMember("desc", InferDescriptor(script, *provider)->ToString());
        PushParentDescriptors(*wallet, script, entry);
        if (avoid_reuse) entry.AppendMember("reused", reused);
        entry.AppendMember("safe", coin.safe);
        list.Append(std::move(entry));
    }
    return list;
}

const std::string SAMPLE_OUTPUTS{
    R"([{"txid":"dfd37bdc6d6d1804fdd2f38f6a37b785b305f78320d226a21b233a6b9c2709e0","vout":1}])"};

/// The outputs as one quoted word of the command line; a JSON-RPC call takes them as they stand.
std::string SampleOutputsWord()
{
    return JsonValue{SAMPLE_OUTPUTS}.Write();
}

/// The examples that both locking commands show: list, lock, list the locks, unlock.
std::string LockRoundTripExamples()
{
    return "\nList the unspent transactions\n" + CliUsageExample("listunspent", "") +
           "\nLock an unspent transaction\n" + CliUsageExample("lockunspent", "false " + SampleOutputsWord()) +
           "\nList the locked transactions\n" + CliUsageExample("listlockunspent", "") +
           "\nUnlock the transaction again\n" + CliUsageExample("lockunspent", "true " + SampleOutputsWord());
}

} // namespace

RPCMethod GetBalanceMethod()
{
    return {
        .name = "getbalance",
        .description = "Returns the total available balance.\nThe available balance is what the wallet considers "
                       "currently spendable, and is\nthus affected by options which limit spendability such as "
                       "-spendzeroconfchange.\n",
        .args =
            {
                {"dummy", ArgType::STR, RPCArg::OPTIONAL,
                 "Remains for backward compatibility. Must be excluded or set to \"*\".",
                 RPCArgOptions{.placeholder = true}},
                {"minconf", ArgType::NUM, RPCArg::Default{0},
                 "Only include transactions confirmed at least this many times."},
                {"include_watchonly", ArgType::BOOL, RPCArg::Default{false}, "No longer used"},
                {"avoid_reuse", ArgType::BOOL, RPCArg::Default{true},
                 "(only available if avoid_reuse wallet flag is set) Do not include balance in dirty outputs; "
                 "addresses are considered dirty if they have previously been used in a transaction."},
            },
        .results = {{ResultType::AMOUNT, "amount",
                     "The total amount in " + CURRENCY_UNIT + " received for this wallet."}},
        .examples = "\nThe total amount in the wallet with 0 or more confirmations\n" +
                    CliUsageExample("getbalance", "") +
                    "\nThe total amount in the wallet with at least 6 confirmations\n" +
                    CliUsageExample("getbalance", "\"*\" 6") + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("getbalance", "\"*\", 6"),
        .handler = GetBalanceHandler,
    };
}

RPCMethod GetBalancesMethod()
{
    return {
        .name = "getbalances",
        .description = "Returns an object with all balances in " + CURRENCY_UNIT + ".\n",
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::OBJ,
                          "mine",
                          "balances from outputs that the wallet can sign",
                          {
                              {ResultType::AMOUNT, "trusted",
                               "trusted balance (outputs created by the wallet or confirmed outputs)"},
                              {ResultType::AMOUNT, "untrusted_pending",
                               "untrusted pending balance (outputs created by others that are in the mempool)"},
                              {ResultType::AMOUNT, "immature", "balance from immature coinbase outputs"},
                              {ResultType::AMOUNT, "nonmempool",
                               "sum of coins that are spent by transactions not in the mempool (usually an "
                               "over-estimate due to not accounting for change or spends that conflict with each "
                               "other)"},
                              {ResultType::AMOUNT, "used", RPCResult::OPTIONAL,
                               "(only present if avoid_reuse is set) balance from coins sent to addresses that were "
                               "previously spent from (potentially privacy violating)"},
                          }},
                         LastProcessedBlockDoc(),
                     }}},
        .examples = UsageExamples("getbalances"),
        .handler = GetBalancesHandler,
    };
}

RPCMethod LockUnspentMethod()
{
    return {
        .name = "lockunspent",
        .description =
            "Updates list of temporarily unspendable outputs.\nLocks (unlock=false) or unlocks (unlock=true) the given "
            "transaction outputs.\nIf no transaction outputs are specified when unlocking then all current locked "
            "transaction outputs are unlocked.\nA locked transaction output will not be chosen by automatic coin "
            "selection, when spending quorvanes.\nManually selected coins are automatically unlocked.\nLocks are kept "
            "in memory only, unless persistent=true: then they are written to the wallet\ndatabase and loaded again "
            "when the node starts. Locks kept in memory only are lost\nwhen the node stops or fails. Unlocking will "
            "clear both persistent and not.\nSee the listunspent call for the outputs that can be locked.\n",
        .args =
            {
                {"unlock", ArgType::BOOL, RPCArg::REQUIRED,
                 "Whether to unlock (true) or lock (false) the specified transactions"},
                {"transactions",
                 ArgType::ARR,
                 RPCArg::Default{JsonValue{JsonValue::Array}},
                 "The transaction outputs and within each, the txid (string) vout (numeric).",
                 {{"",
                   ArgType::OBJ,
                   RPCArg::OPTIONAL,
                   "",
                   {
                       {"txid", ArgType::STR_HEX, RPCArg::REQUIRED, "The transaction id"},
                       {"vout", ArgType::NUM, RPCArg::REQUIRED, "The output number"},
                   }}}},
                {"persistent", ArgType::BOOL, RPCArg::Default{false},
                 "Whether to write/erase this lock in the wallet database, or keep the change in memory only. "
                 "Ignored for unlocking."},
            },
        .results = {{ResultType::BOOL, "", "Whether the command was successful or not"}},
        .examples = LockRoundTripExamples() + "\nLock the transaction persistently in the wallet database\n" +
                    CliUsageExample("lockunspent", "false " + SampleOutputsWord() + " true") +
                    "\nAs a JSON-RPC call\n" + JsonRpcUsageExample("lockunspent", "false, " + SAMPLE_OUTPUTS),
        .handler = LockUnspentHandler,
    };
}

RPCMethod ListLockUnspentMethod()
{
    return {
        .name = "listlockunspent",
        .description = "Returns list of temporarily unspendable outputs.\nSee the lockunspent call to lock and unlock "
                       "transactions for spending.\n",
        .results = {{ResultType::ARR,
                     "",
                     "",
                     {{ResultType::OBJ,
                       "",
                       "",
                       {
                           {ResultType::STR_HEX, "txid", "The transaction id locked"},
                           {ResultType::NUM, "vout", "The vout value"},
                       }}}}},
        .examples = LockRoundTripExamples() + "\nAs a JSON-RPC call\n" + JsonRpcUsageExample("listlockunspent", ""),
        .handler = ListLockUnspentHandler,
    };
}

RPCMethod ListUnspentMethod()
{
    const std::string addresses{"\"[\\\"" + EXAMPLE_ADDRESSES[0] + "\\\",\\\"" + EXAMPLE_ADDRESSES[1] + "\\\"]\""};
    return {
        .name = "listunspent",
        .description = "Returns array of unspent transaction outputs\nwith between minconf and maxconf (inclusive) "
                       "confirmations.\nOptionally filter to only include txouts paid to specified addresses.\n",
        .args =
            {
                {"minconf", ArgType::NUM, RPCArg::Default{1}, "The minimum confirmations to filter"},
                {"maxconf", ArgType::NUM, RPCArg::Default{DEFAULT_MAX_DEPTH}, "The maximum confirmations to filter"},
                {"addresses",
                 ArgType::ARR,
                 RPCArg::Default{JsonValue{JsonValue::Array}},
                 "The quorvane addresses to filter",
                 {{"address", ArgType::STR, RPCArg::OPTIONAL, "quorvane address"}}},
                {"include_unsafe", ArgType::BOOL, RPCArg::Default{true},
                 "Include outputs that are not safe to spend\nSee description of \"safe\" attribute below."},
                {"query_options",
                 ArgType::OBJ_NAMED_PARAMS,
                 RPCArg::OPTIONAL,
                 "",
                 {
                     {"minimumAmount", ArgType::AMOUNT, RPCArg::Default{FormatAmount(0)},
                      "Minimum value of each UTXO in " + CURRENCY_UNIT},
                     {"maximumAmount", ArgType::AMOUNT, RPCArg::DefaultText{"unlimited"},
                      "Maximum value of each UTXO in " + CURRENCY_UNIT},
                     {"maximumCount", ArgType::NUM, RPCArg::DefaultText{"unlimited"}, "Maximum number of UTXOs"},
                     {"minimumSumAmount", ArgType::AMOUNT, RPCArg::DefaultText{"unlimited"},
                      "Minimum sum value of all UTXOs in " + CURRENCY_UNIT},
                     {"include_immature_coinbase", ArgType::BOOL, RPCArg::Default{false},
                      "Include immature coinbase UTXOs"},
                 },
                 RPCArgOptions{.oneline_description = "query_options"}},
            },
        .results = {{ResultType::ARR,
                     "",
                     "",
                     {{ResultType::OBJ,
                       "",
                       "",
                       {
                           {ResultType::STR_HEX, "txid", "the transaction id"},
                           {ResultType::NUM, "vout", "the vout value"},
                           {ResultType::STR, "address", RPCResult::OPTIONAL, "the quorvane address"},
                           {ResultType::STR, "label", RPCResult::OPTIONAL,
                            "The associated label, or \"\" for the default label"},
                           {ResultType::STR_HEX, "scriptPubKey", "the output script"},
                           {ResultType::AMOUNT, "amount", "the transaction output amount in " + CURRENCY_UNIT},
                           {ResultType::NUM, "confirmations", "The number of confirmations"},
                           {ResultType::NUM, "ancestorcount", RPCResult::OPTIONAL,
                            "The number of in-mempool ancestor transactions, including this one (if transaction is in "
                            "the mempool)"},
                           {ResultType::NUM, "ancestorsize", RPCResult::OPTIONAL,
                            "The virtual transaction size of in-mempool ancestors, including this one (if transaction "
                            "is in the mempool)"},
                           {ResultType::NUM, "ancestorfees", RPCResult::OPTIONAL,
                            "The total fees of in-mempool ancestors (including this one) with fee deltas used for "
                            "mining priority in " +
                                CURRENCY_ATOM + " (if transaction is in the mempool)"},
                           {ResultType::STR_HEX, "redeemScript", RPCResult::OPTIONAL,
                            "The redeem script if the output script is P2SH"},
                           {ResultType::STR, "witnessScript", RPCResult::OPTIONAL,
                            "witness script if the output script is P2WSH or P2SH-P2WSH"},
                           {ResultType::BOOL, "spendable", "(DEPRECATED) Always true"},
                           {ResultType::BOOL, "solvable",
                            "Whether we know how to spend this output, ignoring the lack of keys"},
                           {ResultType::BOOL, "reused", RPCResult::OPTIONAL,
                            "(only present if avoid_reuse is set) Whether this output is reused/dirty (sent to an "
                            "address that was previously spent from)"},
                           {ResultType::STR, "desc", RPCResult::OPTIONAL,
                            "(only when solvable) A descriptor for spending this output"},
                           {ResultType::ARR,
                            "parent_descs",
                            "List of parent descriptors for the output script of this coin.",
                            {{ResultType::STR, "desc", "The descriptor string."}}},
                           {ResultType::BOOL, "safe",
                            "Whether this output is considered safe to spend.\nUnconfirmed transactions from outside "
                            "keys and unconfirmed replacement transactions\nare considered unsafe and are not eligible "
                            "for spending by fundrawtransaction and sendtoaddress."},
                       }}}}},
        .examples = CliUsageExample("listunspent", "") + CliUsageExample("listunspent", "6 9999999 " + addresses) +
                    JsonRpcUsageExample("listunspent", "6, 9999999, [\"" + EXAMPLE_ADDRESSES[0] + "\",\"" +
                                                           EXAMPLE_ADDRESSES[1] + "\"]") +
                    CliUsageExample("listunspent", "6 9999999 '[]' true '{ \"minimumAmount\": 0.005 }'") +
                    JsonRpcUsageExample("listunspent", "6, 9999999, [] , true, { \"minimumAmount\": 0.005 } "),
        .handler = ListUnspentHandler,
    };
}

} // namespace wallet
