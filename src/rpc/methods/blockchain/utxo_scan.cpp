// The command that searches the unspent outputs for descriptors.

#include "common/json_forms.h"
#include "node/context.h"
#include "rpc/methods/blockchain/blockchain.h"
#include "rpc/methods/blockchain/help.h"
#include "rpc/methods/blockchain/scan.h"
#include "rpc/methods/blockchain/utxo_access.h"
#include "rpc/methods/node_access.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "script/descriptor/checksum.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "util/encodings.h"
#include "util/format.h"
#include "validation/chainstate_manager.h"

#include <cmath>
#include <map>
#include <utility>

namespace {

// Both steps count coins read. As 8192 is 32 times 256, progress is set 32 times for each look at
// the abort request.
constexpr int64_t COINS_PER_PROGRESS_UPDATE{256};
constexpr int64_t COINS_PER_ABORT_CHECK{8192};

// Shared by concurrent calls of the command: the scanning one sets the progress and polls for an
// abort, while another reads the progress.
ScanSlot g_utxo_scan;

/// The scripts to look for, each with the descriptor that is reported for it.
using Needles = std::map<CScript, std::string>;

// What a scan found, even if it ended early: `completed` then stays false and the other two hold
// what was reached. The map sorts the coins by outpoint, which fixes their order in the result.
struct Findings {
    bool completed{false};
    int64_t coins_read{0};
    std::map<COutPoint, Coin> coins;
};

// Expands the scan objects into exact scripts, so that a coin can be tested with one lookup. An
// object such as combo(), which stands for several scripts, adds an entry for each of them.
Needles CollectNeedles(const JsonValue& scan_objects)
{
    Needles needles;
    for (const JsonValue& scan_object : scan_objects.GetValues()) {
        // Each object gets its own provider, which the expansion fills and the inference below
        // then uses to describe the script by its keys.
        FlatSigningProvider provider;
        for (const CScript& script : ExpandScanObject(scan_object, provider)) {
            // A script that several objects produce keeps the descriptor of the first, as
            // `emplace` does not overwrite.
            needles.emplace(script, InferDescriptor(script, provider)->ToString());
        }
    }
    return needles;
}

/// Coins come in the order of their txids, which are spread evenly.
int PercentPassed(const Txid& txid)
{
    // The first two bytes form a number from 0 to 65535. The bytes 0x40 0x00 give 16384, which is
    // 25 percent. Rounding lets 0xff 0xff yield 100 shortly before the end.
    const int prefix{txid.data()[0] << 8 | txid.data()[1]};
    return static_cast<int>(std::lround(prefix * 100.0 / 0x10000));
}

// Walks all the coins once and keeps those whose script is among the needles. It needs no lock,
// since the cursor does not follow later blocks.
Findings FindCoins(CCoinsViewCursor& cursor, const Needles& needles, const std::function<void()>& interruption_point)
{
    Findings findings;
    COutPoint outpoint;
    Coin coin;
    for (; cursor.Valid(); cursor.Next()) {
        // An unreadable coin ends the scan without an exception. The caller gets what was found so
        // far, marked as not completed.
        if (!cursor.GetKey(outpoint) || !cursor.GetValue(coin)) return findings;
        if (++findings.coins_read % COINS_PER_ABORT_CHECK == 0) {
            // If this throws, the findings are lost with the call, whereas an abort request
            // returns them as a partial result.
            interruption_point();
            if (g_utxo_scan.AbortRequested()) return findings;
        }
        if (findings.coins_read % COINS_PER_PROGRESS_UPDATE == 0) g_utxo_scan.SetProgress(PercentPassed(outpoint.hash));
        // Scripts are compared as a whole, byte for byte. The coin is copied into the findings
        // because the next pass reuses the variable.
        if (needles.contains(coin.out.scriptPubKey)) findings.coins.emplace(outpoint, coin);
    }
    // Only a walk to the end comes here. A set of fewer than 256 coins gets its first progress
    // update at this point.
    g_utxo_scan.SetProgress(100);
    findings.completed = true;
    return findings;
}

JsonValue UnspentToJSON(const COutPoint& outpoint, const Coin& coin, const std::string& descriptor,
                        const CBlockIndex& tip)
{
    // The ancestor lies on the branch of `tip`, so the block hash stays right for this scan even
    // if the active chain has since switched to another branch. A coin above the tip has no such
    // ancestor and fails the check.
    const CBlockIndex& origin{*CheckNonFatal(tip.GetAncestor(coin.nHeight))};
    JsonValue result{JsonValue::Object};
    result.AppendMember("txid", outpoint.hash.GetHex());
    result.AppendMember("vout", outpoint.n);
    result.AppendMember("scriptPubKey", HexStr(coin.out.scriptPubKey));
    result.AppendMember("desc", descriptor);
    result.AppendMember("amount", ValueFromAmount(coin.out.nValue));
    result.AppendMember("coinbase", coin.IsCoinBase());
    result.AppendMember("height", origin.nHeight);
    result.AppendMember("blockhash", origin.GetBlockHash().GetHex());
    // With the tip at 100, a coin created at height 98 has 3 confirmations, and one from the tip
    // itself has 1.
    result.AppendMember("confirmations", tip.nHeight - origin.nHeight + 1);
    return result;
}

JsonValue FindingsToJSON(const Findings& findings, const Needles& needles, const CBlockIndex& tip)
{
    JsonValue unspents{JsonValue::Array};
    CAmount total{0};
    for (const auto& [outpoint, coin] : findings.coins) {
        // The lookup cannot miss as long as these are the needles that the scan used, since a coin
        // is kept only if its script is one of them.
        unspents.Append(UnspentToJSON(outpoint, coin, needles.at(coin.out.scriptPubKey), tip));
        total += coin.out.nValue;
    }

    JsonValue result{JsonValue::Object};
    result.AppendMember("success", findings.completed);
    result.AppendMember("txouts", findings.coins_read);
    result.AppendMember("height", tip.nHeight);
    result.AppendMember("bestblock", tip.GetBlockHash().GetHex());
    result.AppendMember("unspents", std::move(unspents));
    result.AppendMember("total_amount", ValueFromAmount(total));
    return result;
}

JsonValue RunScan(const RPCCall& call, const JsonValue& scan_objects)
{
    // The objects are expanded before the lock is taken, so an invalid one is refused without
    // flushing the coins.
    const Needles needles{CollectNeedles(scan_objects)};
    const node::NodeContext& node{EnsureAnyNodeContext(call.context)};
    const ChainstateManager& chainman{EnsureNodeChainman(node)};

    std::unique_ptr<CCoinsViewCursor> cursor;
    const CBlockIndex* tip{nullptr};
    {
        // The cursor and the tip are taken under one lock, so that heights and confirmations refer
        // to the block whose coins are scanned. The lock is released before the long walk, and the
        // node can connect blocks meanwhile.
        LOCK(cs_main);
        cursor = OpenCursorAtTip(chainman.ActiveChainstate());
        tip = CheckNonFatal(chainman.ActiveTip());
    }
    return FindingsToJSON(FindCoins(*cursor, needles, node.rpc_interruption_point), needles, *tip);
}

JsonValue DescribeProgress()
{
    JsonValue result{JsonValue::Object};
    result.AppendMember("progress", g_utxo_scan.Progress());
    return result;
}

JsonValue ScanTxOutSet(const RPCCall& call)
{
    // The bound copy of the call becomes the first argument of `RunScan`, and the slot supplies
    // the scan objects as the second.
    return g_utxo_scan.Serve(call, std::bind_front(RunScan, call), DescribeProgress);
}

std::string ScanDescription()
{
    constexpr std::pair<const char*, const char*> DESCRIPTOR_EXAMPLES[]{
        {"addr(<address>)", "Outputs whose output script corresponds to the specified address (does not include P2PK)"},
        {"raw(<hex script>)", "Outputs whose output script equals the specified hex-encoded bytes"},
        {"combo(<pubkey>)", "P2PK, P2PKH, P2WPKH, and P2SH-P2WPKH outputs for the given pubkey"},
        {"pkh(<pubkey>)", "P2PKH outputs for the given pubkey"},
        {"sh(multi(<n>,<pubkey>,<pubkey>,...))", "P2SH-multisig outputs for the given threshold and pubkeys"},
        {"tr(<pubkey>)", "P2TR"},
        {"tr(<pubkey>,{pk(<pubkey>)})", "P2TR with single fallback pubkey in tapscript"},
        {"rawtr(<pubkey>)", "P2TR with the specified key as output key rather than inner"},
        {"wsh(and_v(v:pk(<pubkey>),after(2)))", "P2WSH miniscript with mandatory pubkey and a timelock"},
    };
    std::string text{"Scans the unspent transaction output set for entries that match certain output descriptors.\n"
                     "Examples of output descriptors are:\n"};
    // The forms are padded to 37 columns so that the meanings line up. The longest form has 36
    // characters, so a longer one would need a wider column.
    for (const auto& [form, meaning] : DESCRIPTOR_EXAMPLES)
        text += strprintf("    %-37s%s\n", form, meaning);
    return text +
           "\nA <pubkey> is either a fixed public key in hexadecimal, or an extended public or private key. Path elements,\n"
           "separated by \"/\", may follow an extended key, and a final \"/*\" (unhardened), \"/*'\" or \"/*h\" (hardened) stands for\n"
           "all child keys.\n"
           "In the latter case, a range needs to be specified by below if different from 1000."
           "\n"
           "For more on output descriptors, see doc/descriptors.md.\n";
}

// The names have to match those that `FindingsToJSON` and `UnspentToJSON` append. The results of
// an abort and of a status query come from shared helpers.
RPCResults ScanResults()
{
    const RPCResults unspent{
        {ResultType::STR_HEX, "txid", "The transaction id"},
        {ResultType::NUM, "vout", "The vout value"},
        {ResultType::STR_HEX, "scriptPubKey", "The output script"},
        {ResultType::STR, "desc", "A specialized descriptor for the matched output script"},
        {ResultType::AMOUNT, "amount", "The total amount in " + CURRENCY_UNIT + " of the unspent output"},
        {ResultType::BOOL, "coinbase", "Whether this is a coinbase output"},
        {ResultType::NUM, "height", "Height of the unspent transaction output"},
        {ResultType::STR_HEX, "blockhash", "Blockhash of the unspent transaction output"},
        {ResultType::NUM, "confirmations",
         "Number of confirmations of the unspent transaction output when the scan was done"},
    };
    const RPCResults findings{
        {ResultType::BOOL, "success", "Whether the scan was completed"},
        {ResultType::NUM, "txouts", "The number of unspent transaction outputs scanned"},
        {ResultType::NUM, "height", "The block height at which the scan was done"},
        {ResultType::STR_HEX, "bestblock", "The hash of the block at the tip of the chain"},
        {ResultType::ARR, "unspents", "", {{ResultType::OBJ, "", "", unspent}}},
        {ResultType::AMOUNT, "total_amount", "The total amount of all found unspent outputs in " + CURRENCY_UNIT},
    };
    return {
        {"when action=='start'; only returns after scan completes", ResultType::OBJ, "", "", findings},
        ScanAbortResult(),
        ScanStatusProgressResult(),
        ScanStatusIdleResult(),
    };
}

RPCMethod ScanTxOutSetMethod()
{
    // The checksum is computed here instead of being written out, so it always fits the example
    // descriptor. The array is put in single quotes for the command line and stands bare in the
    // JSON-RPC call.
    const std::string scan_objects{strprintf(R"(["%s"])", AddDescriptorChecksum("raw(51024e73)"))};
    return {
        .name = "scantxoutset",
        .description = ScanDescription(),
        .args = {ScanActionArg(), ScanObjectsArg()},
        .results = ScanResults(),
        .examples = UsageExamples("scantxoutset", "start '" + scan_objects + "'", "\"start\", " + scan_objects) +
                    UsageExamples("scantxoutset", "status", "\"status\"") +
                    UsageExamples("scantxoutset", "abort", "\"abort\""),
        .handler = ScanTxOutSet,
    };
}

} // namespace

// Hands over the function that describes the command, and with it the handler, which has internal
// linkage.
void RegisterUtxoScanRpcMethods(CRPCTable& table)
{
    table.Register(BLOCKCHAIN_RPC_CATEGORY, {ScanTxOutSetMethod});
}
