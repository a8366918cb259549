// Listing a wallet's descriptors, and importing descriptors into it with one rescan for the whole batch.

#include "interfaces/chain.h"
#include "interfaces/found_block.h"
#include "keys/pubkey.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "rpc/result_helpers.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "util/check.h"
#include "util/format.h"
#include "util/sync.h"
#include "util/text.h"
#include "wallet/db/database.h"
#include "wallet/db/walletdb.h"
#include "wallet/export.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

namespace wallet {
namespace {

/// The first and the exclusive last index of an imported range are stored as 32-bit numbers.
constexpr int64_t MAX_STORED_RANGE_END{std::numeric_limits<int32_t>::max()};

JsonValue ListDescriptors(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    const bool priv{call.request.params[0].IsTrue()};
    if (priv && wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Can't get private descriptor string for watch-only wallets");
    }
    if (priv) EnsureWalletIsUnlocked(*wallet);
    LOCK(wallet->cs_wallet);

    auto infos{GetActiveDescriptorStrings(*wallet, priv)};
    if (!infos) throw JSONRPCErrorObject(RPC_WALLET_ERROR, infos.error());
    std::sort(infos->begin(), infos->end(),
              [](const WalletDescInfo& a, const WalletDescInfo& b) { return a.descriptor < b.descriptor; });

    JsonValue descriptors{JsonValue::Array};
    for (const WalletDescInfo& info : *infos) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("desc", info.descriptor);
        entry.AppendMember("timestamp", info.creation_time);
        entry.AppendMember("active", info.active);
        if (info.internal) entry.AppendMember("internal", *info.internal);
        if (info.range) {
            JsonValue range{JsonValue::Array};
            range.Append(info.range->first);
            range.Append(info.range->second - 1);
            entry.AppendMember("range", std::move(range));
            entry.AppendMember("next", info.next_index);
            entry.AppendMember("next_index", info.next_index);
        }
        descriptors.Append(std::move(entry));
    }
    JsonValue result{JsonValue::Object};
    result.AppendMember("wallet_name", wallet->GetName());
    result.AppendMember("descriptors", std::move(descriptors));
    return result;
}

int64_t TimestampFromRequest(const JsonValue& request, int64_t now)
{
    if (!request.IsObject() || !request.HasMember("timestamp")) {
        throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Missing required timestamp field for key");
    }
    const JsonValue& timestamp{request["timestamp"]};
    if (timestamp.IsNumber()) return timestamp.GetInt<int64_t>();
    if (timestamp.IsString() && timestamp.GetString() == "now") return now;
    throw JSONRPCErrorObject(RPC_WRONG_TYPE,
                             strprintf("Expected number or \"now\" timestamp value for key. got type %s",
                                       JsonValueTypeName(timestamp.Kind())));
}

/// The range of a ranged descriptor: [start, end) and the next index, which equals the end once every index of the
/// range was handed out.
struct ImportRange {
    int64_t start{0};
    int64_t end{1};
    int64_t next_index{0};
    /// Whether the request gave the next index; otherwise a descriptor that the wallet holds keeps its own.
    bool next_index_given{false};
};

ImportRange ReadImportRange(const CWallet& wallet, const JsonValue& data, JsonValue& warnings)
{
    ImportRange range;
    if (data.HasMember("range")) {
        const auto [begin, end]{ParseRangeArg(data["range"])};
        // The exclusive end must fit the stored 32-bit field.
        if (end >= MAX_STORED_RANGE_END) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "End of range is too high");
        range.start = begin;
        range.end = end + 1;
    } else {
        warnings.Append("Range not given, using default keypool range");
        range.start = 0;
        range.end = std::clamp<int64_t>(wallet.m_keypool_size, 1, MAX_STORED_RANGE_END);
    }
    range.next_index = range.start;
    range.next_index_given = data.HasMember("next_index");
    if (range.next_index_given) {
        range.next_index = data["next_index"].GetInt<int64_t>();
        // The end itself is what the listing of a used-up range shows, and must import as it is listed.
        if (range.next_index < range.start || range.next_index > range.end) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "next_index is out of range");
        }
    }
    return range;
}

/// The wallet descriptor that a request adds for `desc`, one of its parsed descriptors.
WalletDescriptor MakeWalletDescriptor(std::shared_ptr<Descriptor> desc, int64_t timestamp, const ImportRange& range)
{
    const bool ranged{desc->IsRange()};
    return WalletDescriptor{std::move(desc), timestamp, static_cast<int32_t>(ranged ? range.start : 0),
                            static_cast<int32_t>(ranged ? range.end : 1), static_cast<int32_t>(range.next_index)};
}

/// Keeps the next index of a descriptor that the wallet holds already, unless the request gave one: going back to
/// the start would hand out again the addresses that were given before this import.
void KeepHeldNextIndex(const CWallet& wallet, WalletDescriptor& wallet_desc, const ImportRange& range)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    if (range.next_index_given || !wallet_desc.descriptor->IsRange()) return;
    if (const DescriptorScriptPubKeyMan * held{wallet.GetDescriptorScriptPubKeyMan(wallet_desc)}) {
        LOCK(held->cs_descriptor_manager);
        wallet_desc.next_index = std::max(wallet_desc.next_index, held->GetWalletDescriptor().next_index);
    }
}

/// A request's descriptors, parsed, with what the first top-up of each enters already expanded, all before the
/// wallet's lock is taken: a long hardened range takes many seconds to derive, and the wallet's readers and the
/// chain's events to it would wait for them. The import enters them under the lock.
struct PreparedRequest {
    std::vector<std::shared_ptr<Descriptor>> parsed;
    FlatSigningProvider keys;
    /// One for each of `parsed`.
    std::vector<DerivedAhead> derived;
};

/// What can be prepared of `data`; nothing for a request that its import would refuse before it adds anything, which
/// the import then refuses as usual. Throws `StopRequested` when the program stops meanwhile.
std::optional<PreparedRequest> PrepareRequest(CWallet& wallet, const JsonValue& data) LOCKS_EXCLUDED(wallet.cs_wallet)
{
    if (!data.IsObject() || !data.HasMember("desc") || !data["desc"].IsString()) return std::nullopt;
    PreparedRequest prepared;
    std::string error;
    auto parsed{Parse(data["desc"].GetString(), prepared.keys, error, /*require_checksum=*/true)};
    if (parsed.empty()) return std::nullopt;
    for (auto& desc : parsed)
        prepared.parsed.emplace_back(std::move(desc));
    ImportRange range;
    if (prepared.parsed.front()->IsRange()) {
        JsonValue warnings{JsonValue::Array};
        try {
            range = ReadImportRange(wallet, data, warnings);
        } catch (const JsonValue&) {
            return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    for (const std::shared_ptr<Descriptor>& desc : prepared.parsed) {
        // The creation time plays no part in what the descriptor expands to.
        WalletDescriptor wallet_desc{MakeWalletDescriptor(desc, /*timestamp=*/0, range)};
        WITH_LOCK(wallet.cs_wallet, KeepHeldNextIndex(wallet, wallet_desc, range));
        prepared.derived.push_back(
            DescriptorScriptPubKeyMan::DeriveImported(wallet, wallet_desc, wallet.m_keypool_size, prepared.keys));
    }
    return prepared;
}

/// Whether an unused() descriptor of the wallet holds the private key of `id`, which another would only repeat. A key
/// that only descriptors deriving from it hold may still be given one, as addhdkey gives it, so that the private
/// listing of a wallet imports whole in any order, its own sorted one among them.
bool UnusedDescriptorHoldsKey(const CWallet& wallet, const CKeyID& id) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    for (ScriptPubKeyMan* manager : wallet.GetAllScriptPubKeyMans()) {
        auto* const descriptor_manager{dynamic_cast<DescriptorScriptPubKeyMan*>(manager)};
        if (!descriptor_manager) continue;
        LOCK(descriptor_manager->cs_descriptor_manager);
        if (descriptor_manager->GetWalletDescriptor().descriptor->HasScripts()) continue;
        if (descriptor_manager->GetKey(id)) return true;
    }
    return false;
}

/// Adds the descriptors of one request, entering what `prepared` expanded of them when it is given, and sets `added`
/// once one of them is in the wallet. Throws the error object that the request's result reports.
void ImportDescriptorRequest(CWallet& wallet, const JsonValue& data, int64_t timestamp, JsonValue& warnings,
                             const PreparedRequest* prepared, bool& added) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    if (!data.HasMember("desc")) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Descriptor not found.");
    const std::string& descriptor{data["desc"].GetString()};
    const bool active{data.HasMember("active") && data["active"].GetBool()};
    const std::string label{LabelFromValue(data.HasMember("label") ? data["label"] : JsonValue{})};

    // Parsing the same text again gives the same descriptors and keys; what was expanded ahead serves only the
    // descriptors that it was expanded from.
    FlatSigningProvider parsed_keys;
    std::vector<std::shared_ptr<Descriptor>> parsed;
    if (prepared) {
        parsed = prepared->parsed;
    } else {
        std::string error;
        for (auto& desc : Parse(descriptor, parsed_keys, error, /*require_checksum=*/true))
            parsed.emplace_back(std::move(desc));
        if (parsed.empty()) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);
    }
    const FlatSigningProvider& keys{prepared ? prepared->keys : parsed_keys};
    std::optional<bool> internal;
    if (data.HasMember("internal")) {
        if (parsed.size() > 1) {
            throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                     "Cannot have multipath descriptor while also specifying 'internal'");
        }
        internal = data["internal"].GetBool();
    }

    const Descriptor& first{*parsed.at(0)};
    ImportRange range;
    if (first.IsRange()) {
        range = ReadImportRange(wallet, data, warnings);
    } else if (data.HasMember("range")) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor");
    }
    if (active && !first.IsRange())
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Active descriptors must be ranged");
    if (parsed.size() > 1 && data.HasMember("label")) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Multipath descriptors should not have a label");
    }
    if (first.IsRange() && data.HasMember("label")) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Ranged descriptors should not have a label");
    }
    bool desc_internal{internal.value_or(false)};
    if (desc_internal && data.HasMember("label")) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Internal addresses should not have a label");
    }
    if (active && !first.IsSingleType()) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Combo descriptors cannot be set to active");
    }
    const bool private_keys_disabled{wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)};
    if (private_keys_disabled && !keys.m_keys.empty()) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Cannot import private keys to a wallet with private keys disabled");
    }

    for (size_t i{0}; i < parsed.size(); ++i) {
        const std::shared_ptr<Descriptor>& desc{parsed[i]};
        if (parsed.size() == 2) {
            desc_internal = i == 1;
        } else if (parsed.size() > 2) {
            CheckNonFatal(!desc_internal);
        }

        std::vector<CScript> scripts;
        FlatSigningProvider expanded;
        if (!desc->Expand(0, keys, scripts, expanded)) {
            throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Cannot expand descriptor. Probably because of hardened "
                                                       "derivations without private keys provided");
        }
        for (const std::string& warning : desc->GetWarnings())
            warnings.Append(warning);

        if (!private_keys_disabled) {
            if (keys.m_keys.empty()) {
                throw JSONRPCErrorObject(RPC_WALLET_ERROR,
                                         "Cannot import descriptor without private keys to a wallet with private keys "
                                         "enabled");
            }
            if (!desc->HasAllPrivateKeys(keys)) {
                warnings.Append(
                    "Not all private keys provided. Some wallet functionality may return unexpected errors");
            }
        }

        if (!desc->HasScripts()) {
            if (private_keys_disabled) {
                throw JSONRPCErrorObject(RPC_WALLET_ERROR,
                                         "Cannot import unused() to wallet without private keys enabled");
            }
            std::set<CPubKey> pubkeys;
            std::set<CExtPubKey> ext_pubs;
            desc->GetPubKeys(pubkeys, ext_pubs);
            for (const CExtPubKey& ext_pub : ext_pubs)
                pubkeys.insert(ext_pub.pubkey);
            CheckNonFatal(pubkeys.size() == 1);
            if (UnusedDescriptorHoldsKey(wallet, pubkeys.begin()->GetID())) {
                throw JSONRPCErrorObject(RPC_WALLET_ERROR,
                                         "Cannot import an unused() descriptor when its private key is already in the "
                                         "wallet");
            }
        }

        WalletDescriptor wallet_desc{MakeWalletDescriptor(desc, timestamp, range)};
        KeepHeldNextIndex(wallet, wallet_desc, range);
        auto manager{wallet.AddWalletDescriptor(wallet_desc, keys, label, desc_internal,
                                                prepared ? &prepared->derived.at(i) : nullptr)};
        if (!manager) {
            throw JSONRPCErrorObject(RPC_WALLET_ERROR, strprintf("Could not add descriptor '%s': %s", descriptor,
                                                                 ResultErrorText(manager).untranslated));
        }
        added = true;
        const uint256 id{manager->get().GetID()};
        const std::optional<OutputType> type{desc->GetOutputType()};
        if (active) {
            if (!type) {
                warnings.Append("Unknown output type, cannot set descriptor to active.");
            } else {
                wallet.AddActiveScriptPubKeyMan(id, *type, desc_internal);
            }
        } else if (type) {
            wallet.DeactivateScriptPubKeyMan(id, *type, desc_internal);
        }
    }
}

/// Stores, before any descriptor is, a best block no later than the block that the import's rescan will start
/// from, so that a kill before the rescan has finished leaves the next start to scan what it had not. Returns that
/// block's height, which ends the hold; nothing when there is no such block, and no hold.
std::optional<int> HoldBestBlockForImport(CWallet& wallet, const JsonValue& requests, int64_t tip_time, int64_t now)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    int64_t lowest_timestamp{tip_time};
    for (const JsonValue& request : requests.GetValues()) {
        // A request without a valid time fails in its turn, after the ones before it were imported.
        try {
            lowest_timestamp = std::min(lowest_timestamp, std::max<int64_t>(TimestampFromRequest(request, now), 1));
        } catch (...) {
            break;
        }
    }
    int start_height;
    if (!wallet.chain().findFirstBlockWithTimeAndHeight(lowest_timestamp - TIMESTAMP_WINDOW, 0,
                                                        interfaces::FoundBlock{}.height(start_height))) {
        return std::nullopt;
    }
    if (!wallet.HoldBestBlockAt(start_height)) {
        const bilingual_str message{WithFullDiskCause(
            wallet.GetDatabase(),
            Untranslated("Error: Unable to write the wallet's best block before the rescan. Nothing was imported."),
            Translate("the wallet is as it was."))};
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, message.untranslated);
    }
    return start_height;
}

/// The error that ends an import whose request `failed`, counted from 0, could not be written: `failure`, and what
/// the requests before it, and what it had `added` of its own, left. Those stay in the wallet, and the scan, which
/// the call then does not reach, runs at the next load of the wallet from the best block that the import held back.
/// The requests are named by their place, as a descriptor's text may hold its private keys.
std::string ImportEndedByWrite(const std::string& failure, const JsonValue& response, size_t failed, bool added,
                               size_t count)
{
    std::vector<std::string> imported;
    for (size_t i{0}; i < response.size(); ++i) {
        if (response[i]["success"].IsTrue()) imported.push_back(NumberToText(i + 1));
    }
    if (added) imported.push_back(NumberToText(failed + 1));
    std::string message{failure};
    if (!message.ends_with('.')) message += '.';
    if (!imported.empty()) {
        message +=
            strprintf(" The descriptors of request%s %s of the %u are in the wallet%s, and the chain was not "
                      "scanned for them: their payments show once the wallet is loaded again, or after "
                      "rescanblockchain.",
                      imported.size() == 1 ? "" : "s", Join(imported, ", "), count,
                      added ? strprintf(", of request %u those that it added before the failure", failed + 1) : "");
    }
    if (failed + 1 < count) message += " The requests after it were not imported.";
    return message;
}

/// What an import whose scan of the chain `failure` ended answers, the requests in `response` imported: the scan is
/// the import's own work, so the node goes on, and the answer says what the wallet holds and how it gets the rest.
std::string ImportScanEnded(const CWallet& wallet, const std::string& failure, const JsonValue& response)
{
    std::vector<std::string> imported;
    for (size_t i{0}; i < response.size(); ++i) {
        if (response[i]["success"].IsTrue()) imported.push_back(NumberToText(i + 1));
    }
    const bool stopped{wallet.GetDatabase().WritesStopped().has_value()};
    // A scan that the full disk ended has said so already, naming the block and what it recorded of it, or the
    // mempool, and whether the wallet stopped writing: those words stand, as the disk's sentence here would take
    // their place.
    std::string message{
        stopped || IsToldAsFullDisk(failure)
            ? failure
            : WithFullDiskCause(wallet.GetDatabase(), Untranslated(failure), Untranslated("the scan ended there."))
                  .untranslated};
    if (!message.ends_with('.')) message += '.';
    message += strprintf(" The descriptors of request%s %s of the %u are in the wallet, and the scan of the chain for "
                         "their payments did not finish: they show once the wallet is loaded again%s.",
                         imported.size() == 1 ? "" : "s", Join(imported, ", "), response.size(),
                         stopped ? "" : ", or after rescanblockchain");
    return message;
}

/// `ProcessDescriptorImport`, entering what `prepared` expanded when it is given, and setting `added` once one of the
/// request's descriptors is in the wallet.
JsonValue ImportRequest(CWallet& wallet, const JsonValue& data, int64_t timestamp, const PreparedRequest* prepared,
                        bool& added) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    JsonValue warnings{JsonValue::Array};
    JsonValue result{JsonValue::Object};
    try {
        ImportDescriptorRequest(wallet, data, timestamp, warnings, prepared, added);
        result.AppendMember("success", true);
    } catch (const JsonValue& error) {
        result.AppendMember("success", false);
        result.AppendMember("error", error);
    }
    PushWarningsField(warnings, result);
    return result;
}

JsonValue ImportDescriptors(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    WalletRescanReserver reserver{*wallet};
    if (!reserver.reserve(/*with_passphrase=*/true)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
    }
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->m_relock_mutex);

    const JsonValue& requests{call.request.params[0]};
    // The relock mutex keeps the wallet unlocked from here on, so a locked one is refused before a long derivation.
    EnsureWalletIsUnlocked(*wallet);
    std::vector<std::optional<PreparedRequest>> prepared;
    for (const JsonValue& request : requests.GetValues())
        prepared.push_back(PrepareRequest(*wallet, request));

    JsonValue response{JsonValue::Array};
    int64_t lowest_timestamp{0};
    int64_t now{0};
    bool rescan{false};
    std::optional<int> held_from;
    {
        LOCK(wallet->cs_wallet);
        EnsureWalletIsUnlocked(*wallet);
        CheckNonFatal(wallet->chain().findBlock(wallet->GetLastBlockHash(),
                                                interfaces::FoundBlock{}.time(lowest_timestamp).medianTimePast(now)));
        held_from = HoldBestBlockForImport(*wallet, requests, lowest_timestamp, now);

        for (size_t i{0}; i < requests.size(); ++i) {
            const JsonValue& request{requests[i]};
            const int64_t timestamp{std::max<int64_t>(TimestampFromRequest(request, now), 1)};
            const FullDiskWatch watch;
            bool added{false};
            JsonValue result;
            try {
                result = ImportRequest(*wallet, request, timestamp, prepared[i] ? &*prepared[i] : nullptr, added);
            } catch (const NonFatalCheckError&) {
                throw;
            } catch (const std::runtime_error& failure) {
                // A write that failed, as on a full disk, ends the call with the requests before it imported: what
                // is kept of them, and how their payments come into the wallet, is told with the failure.
                // Once the wallet stopped its writes, the failure says so last, and the next start, which the
                // node's stop leads to, scans for them.
                if (dynamic_cast<const TxnStepFailed*>(&failure) == nullptr && !watch.FoundFull()) throw;
                if (wallet->GetDatabase().WritesStoppedAtCommit()) throw;
                throw JSONRPCErrorObject(RPC_GENERAL_ERROR,
                                         ImportEndedByWrite(failure.what(), response, i, added, requests.size()));
            }
            if (!rescan) rescan = result["success"].IsTrue();
            response.Append(std::move(result));
            lowest_timestamp = std::min(lowest_timestamp, timestamp);
        }
        wallet->ConnectScriptPubKeyManNotifiers();
        wallet->MarkDirty();
    }
    const auto release{[&] {
        if (held_from) WITH_LOCK(wallet->cs_wallet, wallet->ReleaseBestBlock(*held_from));
    }};
    if (!rescan) {
        release();
        return response;
    }

    bool left_chain{false};
    int64_t scanned_time{0};
    try {
        scanned_time = wallet->RescanFromTime(lowest_timestamp, reserver, &left_chain);
    } catch (const NonFatalCheckError&) {
        throw;
    } catch (const std::runtime_error& failure) {
        // The hold stays, so that the next load scans from it. A commit that may have reached the file has stopped
        // the node with its own words.
        if (wallet->GetDatabase().WritesStoppedAtCommit()) throw;
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, ImportScanEnded(*wallet, failure.what(), response));
    }
    // A scan that failed on a block it could not read is reported below and is not tried again at the next start;
    // one that was aborted keeps its hold, so that the next start finishes it, as does one that the stop of the node
    // ended by throwing past this.
    if (!wallet->IsAbortingRescan()) release();
    wallet->ResubmitWalletTransactions(node::BroadcastMethod::MEMPOOL_ONLY, /*force=*/true);
    if (wallet->IsAbortingRescan()) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Rescan aborted by user.");
    if (scanned_time <= lowest_timestamp) return response;

    // A node that loaded a snapshot may have pruned other blocks than those under the snapshot that it never had.
    interfaces::Chain& chain{wallet->chain()};
    int scan_start{0};
    chain.findFirstBlockWithTimeAndHeight(lowest_timestamp - TIMESTAMP_WINDOW, 0,
                                          interfaces::FoundBlock{}.height(scan_start));
    const bool pruned{chain.havePruned() && (!chain.hasAssumedValidChain() ||
                                             chain.havePrunedBlocks(scan_start, std::numeric_limits<int>::max()))};
    const std::vector<JsonValue> results{response.GetValues()};
    response = JsonValue{JsonValue::Array};
    for (size_t i{0}; i < results.size(); ++i) {
        const int64_t timestamp{TimestampFromRequest(requests[i], now)};
        if (scanned_time <= timestamp || results[i].HasMember("error")) {
            response.Append(results[i]);
            continue;
        }
        std::string message;
        if (left_chain) {
            // A reorganisation under the scan damages nothing, and the advice for damaged data would mislead.
            message = strprintf(
                "Rescan failed for descriptor with timestamp %d. The block from time %d, which is after or within %d "
                "seconds of key creation, left the chain while it was scanned, as the chain was reorganised, and the "
                "scan ended there. The descriptor is imported, but transactions and coins using this desc may not "
                "appear in the wallet until the chain is scanned again from that time (see rescanblockchain RPC).",
                timestamp, scanned_time - TIMESTAMP_WINDOW - 1, TIMESTAMP_WINDOW);
        } else {
            message = strprintf(
                "Rescan failed for descriptor with timestamp %d. There was an error reading a block from time %d, "
                "which is after or within %d seconds of key creation, and could contain transactions pertaining to the "
                "desc. As a result, transactions and coins using this desc may not appear in the wallet.",
                timestamp, scanned_time - TIMESTAMP_WINDOW - 1, TIMESTAMP_WINDOW);
            if (pruned) {
                message += " This error could be caused by pruning or data corruption (see quorvaned log for details) "
                           "and could be dealt with by downloading and rescanning the relevant blocks (see -reindex "
                           "option and rescanblockchain RPC).";
            } else if (chain.hasAssumedValidChain()) {
                message += " This error is likely caused by an in-progress assumeutxo background sync. Check logs or "
                           "getchainstates RPC for assumeutxo background sync progress and try again later.";
            } else {
                message += " This error could potentially caused by data corruption. If the issue persists you may "
                           "want to reindex (see -reindex option).";
            }
        }
        JsonValue failed{JsonValue::Object};
        failed.AppendMember("success", false);
        failed.AppendMember("error", JSONRPCErrorObject(RPC_GENERAL_ERROR, message));
        response.Append(std::move(failed));
    }
    return response;
}

} // namespace

JsonValue ProcessDescriptorImport(CWallet& wallet, const JsonValue& data, int64_t timestamp)
{
    AssertLockHeld(wallet.cs_wallet);
    bool added{false};
    return ImportRequest(wallet, data, timestamp, /*prepared=*/nullptr, added);
}

RPCMethod ListDescriptorsMethod()
{
    return {
        .name = "listdescriptors",
        .description = "List all descriptors present in a wallet.\n",
        .args = {{"private", ArgType::BOOL, RPCArg::Default{false}, "Show private descriptors."}},
        .results =
            {{ResultType::OBJ,
              "",
              "",
              {{ResultType::STR, "wallet_name", "Name of wallet this operation was performed on"},
               {ResultType::ARR,
                "descriptors",
                "Array of descriptor objects (sorted by descriptor string representation)",
                {{ResultType::OBJ,
                  "",
                  "",
                  {
                      {ResultType::STR, "desc", "Descriptor string representation"},
                      {ResultType::NUM, "timestamp", "The creation time of the descriptor"},
                      {ResultType::BOOL, "active",
                       "Whether this descriptor is currently used to generate new addresses"},
                      {ResultType::BOOL, "internal", RPCResult::OPTIONAL,
                       "True if this descriptor is used to generate change addresses. False if this descriptor is used "
                       "to generate receiving addresses; defined only for active descriptors"},
                      {ResultType::ARR_TUPLE,
                       "range",
                       RPCResult::OPTIONAL,
                       "Defined only for ranged descriptors",
                       {
                           {ResultType::NUM, "", "Range start inclusive"},
                           {ResultType::NUM, "", "Range end inclusive"},
                       }},
                      {ResultType::NUM, "next", RPCResult::OPTIONAL,
                       "Same as next_index field. Kept for compatibility reason."},
                      {ResultType::NUM, "next_index", RPCResult::OPTIONAL,
                       "The next index to generate addresses from; defined only for ranged descriptors"},
                  }}}}}}},
        .examples = UsageExamples("listdescriptors") + CliUsageExample("listdescriptors", "true") +
                    JsonRpcUsageExample("listdescriptors", "true"),
        .handler = ListDescriptors,
    };
}

RPCMethod ImportDescriptorsMethod()
{
    return {
        .name = "importdescriptors",
        .description =
            "Import descriptors. This will trigger a rescan of the blockchain based on the earliest timestamp of all "
            "descriptors being imported. Requires a new wallet backup.\nWhen importing descriptors with multipath key "
            "expressions, if the multipath specifier contains exactly two elements, the descriptor produced from the "
            "second element will be imported as an internal descriptor.\n\nNote: This call can take over an hour to "
            "complete if using an early timestamp; during that time, other rpc calls\nmay report that the imported "
            "keys, addresses or scripts exist but related transactions are still missing.\nThe rescan is "
            "significantly faster if block filters are available (using startup option \"-blockfilterindex=1\").\n",
        .args =
            {
                {"requests",
                 ArgType::ARR,
                 RPCArg::REQUIRED,
                 "Data to be imported",
                 {
                     {
                         "",
                         ArgType::OBJ,
                         RPCArg::OPTIONAL,
                         "",
                         {
                             {"desc", ArgType::STR, RPCArg::REQUIRED, "Descriptor to import."},
                             {"active", ArgType::BOOL, RPCArg::Default{false},
                              "Set this descriptor to be the active descriptor for the corresponding output "
                              "type/externality"},
                             {"range", ArgType::RANGE, RPCArg::OPTIONAL,
                              "If a ranged descriptor is used, this specifies the end or the range (in the form "
                              "[begin,end]) to import"},
                             {"next_index", ArgType::NUM, RPCArg::OPTIONAL,
                              "If a ranged descriptor is set to active, this specifies the next index to generate "
                              "addresses from"},
                             {"timestamp", ArgType::NUM, RPCArg::REQUIRED,
                              "Time from which to start rescanning the blockchain for this descriptor, in " +
                                  UNIX_EPOCH_TIME_TEXT +
                                  "\nUse the string \"now\" to substitute the current synced blockchain time.\n\"now\" "
                                  "can be specified to bypass scanning, for outputs which are known to never have been "
                                  "used, and\n0 can be specified to scan the entire blockchain. Blocks up to 2 hours "
                                  "before the earliest timestamp\nof all descriptors being imported will be scanned as "
                                  "well as the mempool.",
                              RPCArgOptions{.type_texts = {"timestamp | \"now\"", "integer / string"}}},
                             {"internal", ArgType::BOOL, RPCArg::Default{false},
                              "Whether matching outputs should be treated as not incoming payments (e.g. change)"},
                             {"label", ArgType::STR, RPCArg::Default{""},
                              "Label to assign to the address, only allowed with internal=false. Disabled for ranged "
                              "descriptors"},
                         },
                     },
                 },
                 RPCArgOptions{.oneline_description = "requests"}},
            },
        .results = {{ResultType::ARR,
                     "",
                     "Response is an array with the same size as the input that has the execution result",
                     {{ResultType::OBJ,
                       "",
                       "",
                       {
                           {ResultType::BOOL, "success", ""},
                           {ResultType::ARR, "warnings", RPCResult::OPTIONAL, "", {{ResultType::STR, "", ""}}},
                           {ResultType::OBJ,
                            "error",
                            RPCResult::OPTIONAL,
                            "",
                            {
                                {ResultType::NUM, "code", "JSONRPC error code"},
                                {ResultType::STR, "message", "JSONRPC error message"},
                            }},
                       }}}}},
        .examples = CliUsageExample(
                        "importdescriptors",
                        "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, \"internal\": true }, { "
                        "\"desc\": \"<my descriptor 2>\", \"label\": \"example 2\", \"timestamp\": 1455191480 }]'") +
                    CliUsageExample("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, "
                                                         "\"active\": true, \"range\": [0,100] }]'"),
        .handler = ImportDescriptors,
    };
}

} // namespace wallet
