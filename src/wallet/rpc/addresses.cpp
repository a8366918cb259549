// Handing out addresses, labelling them, and what the address book and the chain say about them.

#include "common/json_forms.h"
#include "keys/key_io.h"
#include "keys/output_type.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "util/amount.h"
#include "util/check.h"
#include "util/format.h"
#include "util/sync.h"
#include "wallet/db/database.h"
#include "wallet/receive.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <set>

namespace wallet {
namespace {

// Only a null argument selects the fallback. Any other value has to name a type that
// ParseOutputType knows, so a misspelt type fails the call instead of quietly giving an address of
// the default type.
OutputType ParseAddressTypeArg(const JsonValue& value, OutputType fallback)
{
    if (value.IsNull()) return fallback;
    const auto parsed{ParseOutputType(value.GetString())};
    if (!parsed) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Unknown address type '%s'", value.GetString()));
    }
    return *parsed;
}

// Receive addresses ask with `internal` false and change addresses with true. Both callers run
// this under cs_wallet and before they read their arguments, so a wallet without keys reports that
// first, even when the arguments are bad too.
void RefuseWithoutKeys(const CWallet& wallet, bool internal)
{
    if (!wallet.CanGetAddresses(internal)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Error: This wallet has no available keys");
    }
}

JsonValue GetNewAddress(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // Held from the key check until the address is handed out, so both steps see the same wallet
    // state.
    LOCK(wallet->cs_wallet);
    RefuseWithoutKeys(*wallet, /*internal=*/false);
    // Label and type are read before an address is requested: an argument that is refused ends the
    // call before GetNewDestination has run.
    const std::string label{LabelFromValue(call.request.params[0])};
    const OutputType type{ParseAddressTypeArg(call.request.params[1], wallet->m_address_type)};
    const auto destination{wallet->GetNewDestination(type, label)};
    // The result holds either an address or the reason there is none, and that reason becomes the
    // RPC error text. Dereferencing it is valid only after this test.
    if (!destination) throw JSONRPCErrorObject(RPC_WALLET_OUT_OF_KEYS, ResultErrorText(destination).untranslated);
    return EncodeDestination(*destination);
}

JsonValue GetRawChangeAddress(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    LOCK(wallet->cs_wallet);
    RefuseWithoutKeys(*wallet, /*internal=*/true);
    // Three choices in order: the type given in the call, then the wallet's change type if one is
    // set, then its general address type. With no argument and no m_change_type, change uses the
    // same type as receive addresses.
    const OutputType type{
        ParseAddressTypeArg(call.request.params[0], wallet->m_change_type.value_or(wallet->m_address_type))};
    const auto destination{wallet->GetNewChangeDestination(type)};
    if (!destination) throw JSONRPCErrorObject(RPC_WALLET_OUT_OF_KEYS, ResultErrorText(destination).untranslated);
    return EncodeDestination(*destination);
}

JsonValue SetLabel(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    LOCK(wallet->cs_wallet);
    const CTxDestination destination{DecodeDestination(call.request.params[0].GetString())};
    if (!IsValidDestination(destination))
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvane address");
    const std::string label{LabelFromValue(call.request.params[1])};
    // The purpose is worked out from ownership on each call rather than taken from the caller.
    // Labelling one of the wallet's own addresses stores RECEIVE, and labelling someone else's
    // stores SEND.
    const AddressPurpose purpose{wallet->IsMine(destination) ? AddressPurpose::RECEIVE : AddressPurpose::SEND};
    // A label that was not stored would come back as the old one after a restart.
    if (!wallet->SetAddressBook(destination, label, purpose)) {
        const bilingual_str message{WithFullDiskCause(
            wallet->GetDatabase(), Untranslated("Error: the label could not be written to the wallet file"),
            Translate("the label was not changed."))};
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, message.untranslated);
    }
    return JsonValue{};
}

// Walks the address book and builds an object keyed by encoded address. The walk and the result
// share one hold of cs_wallet, so the answer describes a single state of the book.
JsonValue GetAddressesByLabel(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    LOCK(wallet->cs_wallet);
    const std::string label{LabelFromValue(call.request.params[0])};

    JsonValue result{JsonValue::Object};
    // Remembers the keys already written to `result`, because two members with the same name would
    // make the JSON object ambiguous.
    std::set<std::string> addresses;
    wallet->ForEachAddrBookEntry([&](const CTxDestination& destination, const std::string& entry_label, bool is_change,
                                     const std::optional<AddressPurpose>& purpose) {
        // This return leaves only the callback, so it skips one entry and not the whole walk.
        // Change entries are left out even when their label matches.
        if (is_change || entry_label != label) return;
        std::string address{EncodeDestination(destination)};
        // insert() reports false in `second` when the text was already there, which would mean
        // that two address book entries encode to the same address. CheckNonFatal is given that
        // result before the entry is added.
        const bool unique{addresses.insert(address).second};
        CheckNonFatal(unique);
        JsonValue entry{JsonValue::Object};
        // The purpose is optional in the address book; an entry stored without one is still
        // listed, marked "unknown".
        entry.AppendMember("purpose", purpose ? PurposeToString(*purpose) : "unknown");
        // The set took its own copy of the string above, so `address` can be moved from here as
        // its last use.
        result.AppendMember(std::move(address), std::move(entry));
    });
    // No match is an error rather than an empty object. A label carried only by change entries
    // ends here as well, since those were skipped.
    if (result.empty()) throw JSONRPCErrorObject(RPC_WALLET_INVALID_LABEL, "No addresses with label " + label);
    return result;
}

JsonValue ListLabels(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    LOCK(wallet->cs_wallet);
    // Stays empty unless a purpose is named, and an empty optional is what asks ListAddrBookLabels
    // for labels without a purpose filter.
    std::optional<AddressPurpose> purpose;
    if (const JsonValue & given{call.request.params[0]}; !given.IsNull() && !given.GetString().empty()) {
        purpose = PurposeFromString(given.GetString());
        // A purpose that cannot be parsed has to stop here: left as an empty optional, it would
        // look the same as no filter and the call would list too much.
        if (!purpose) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid 'purpose' argument, must be a known purpose "
                                                            "string, typically 'send', or 'receive'.");
        }
    }
    // With no labels to report this stays an empty array and is returned as such, unlike
    // getaddressesbylabel, which throws when it finds nothing.
    JsonValue labels{JsonValue::Array};
    for (const std::string& label : wallet->ListAddrBookLabels(purpose))
        labels.Append(label);
    return labels;
}

JsonValue KeypoolRefill(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // Zero stands for "no size given" and is passed on to RefillKeyPool as it is, so an explicit 0
    // behaves like a missing argument.
    unsigned int size{0};
    if (const JsonValue & given{call.request.params[0]}; !given.IsNull()) {
        // Read as signed so that a negative number can be seen and refused. Cast straight to a
        // 32-bit unsigned int, -1 would turn into 4294967295.
        const int requested{given.GetInt<int>()};
        if (requested < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, expected valid size.");
        size = static_cast<unsigned int>(requested);
    }
    {
        // The inner scope drops the lock right after the check, so this function does not hold it
        // during the refill below.
        LOCK(wallet->cs_wallet);
        EnsureWalletIsUnlocked(*wallet);
    }
    // One top-up derives at most a full key pool, so the pool would end below the size asked: say so before a day of
    // deriving rather than after it.
    if (size > MAX_KEYPOOL_SIZE) {
        throw JSONRPCErrorObject(
            RPC_WALLET_ERROR, strprintf("Error refreshing keypool. One call fills at most %d keys.", MAX_KEYPOOL_SIZE));
    }
    // A large refill derives for a long time: the wallet stays open to other calls meanwhile, and a stop ends it.
    // A top-up whose writes were refused leaves the pool as it was, which may hold the size asked for all the same.
    const bool refilled{wallet->RefillKeyPool(size)};
    // Taken again because the pool size is read and the wallet's outputs are refreshed below. The
    // refresh is reached only when the refill succeeded.
    LOCK(wallet->cs_wallet);
    // Both tests are needed. Asked for 100 keys, a pool of 80 fails even if the refill returned
    // true, and a refill that returned false fails even if the pool holds 100. With size 0 the
    // second test can never be true, so `refilled` alone decides.
    if (!refilled || wallet->GetKeyPoolSize() < size) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, WithStoppedWritesCause(wallet->GetDatabase().WritesStopped(),
                                                                          Untranslated("Error refreshing keypool."))
                                                       .untranslated);
    }
    wallet->RefreshAllOwnTxos();
    return JsonValue{};
}

JsonValue ListAddressGroupings(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // Waits before cs_wallet is taken; holding the lock here could block the very block processing
    // being waited for.
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);

    // Balances are computed once, under the same lock as the groupings, so amounts and groups
    // belong to the same wallet state.
    const std::map<CTxDestination, CAmount> balances{GetAddressBalances(*wallet)};
    JsonValue groups{JsonValue::Array};
    for (const std::set<CTxDestination>& grouping : GetAddressGroupings(*wallet)) {
        JsonValue group{JsonValue::Array};
        for (const CTxDestination& destination : grouping) {
            JsonValue address{JsonValue::Array};
            address.Append(EncodeDestination(destination));
            const auto balance{balances.find(destination)};
            // An address missing from the balance map is still listed, with an amount of 0.
            address.Append(ValueFromAmount(balance == balances.end() ? 0 : balance->second));
            // The label is appended only when the address book has an entry, so a tuple has two or
            // three elements and readers must check its length.
            if (const AddressBookEntry * entry{wallet->FindAddressBookEntry(destination)}) {
                address.Append(entry->GetLabel());
            }
            group.Append(std::move(address));
        }
        groups.Append(std::move(group));
    }
    return groups;
}

JsonValue WalletDisplayAddress(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // A reference into the request, used again for the result: the caller gets back the text it
    // sent, not a fresh encoding of the decoded address.
    const std::string& text{call.request.params[0].GetString()};
    const CTxDestination destination{DecodeDestination(text)};
    if (!IsValidDestination(destination)) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address");
    // `shown` lives only inside this if statement, long enough to supply the error text when
    // displaying fails.
    if (const auto shown{wallet->DisplayAddress(destination)}; !shown) {
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, ResultErrorText(shown).untranslated);
    }
    JsonValue result{JsonValue::Object};
    result.AppendMember("address", text);
    return result;
}

// Shared by the help of getnewaddress and getrawchangeaddress. The list of types comes from
// FormatAllOutputTypes, so there is no second list to maintain here.
std::string AddressTypeHelp()
{
    return "The address type to use. Options are " + FormatAllOutputTypes() + ".";
}

} // namespace

RPCMethod GetNewAddressMethod()
{
    // The order of `args` is the order in which the handler indexes its parameters: label is 0,
    // address_type is 1. The type's default is given as text because it depends on the wallet's
    // setting and is resolved in GetNewAddress.
    return {
        .name = "getnewaddress",
        .description = "Returns a new Quorvane address for receiving payments.\nIf 'label' is specified, it is added "
                       "to the address book \nso payments received with the address will be associated with "
                       "'label'.\n",
        .args =
            {
                {"label", ArgType::STR, RPCArg::Default{""},
                 "The label name for the address to be linked to. It can also be set to the empty string \"\" to "
                 "represent the default label. The label does not need to exist, it will be created if there is no "
                 "label by the given name."},
                {"address_type", ArgType::STR, RPCArg::DefaultText{"set by -addresstype"}, AddressTypeHelp()},
            },
        .results = {{ResultType::STR, "address", "The new quorvane address"}},
        .examples = UsageExamples("getnewaddress"),
        .handler = GetNewAddress,
    };
}

RPCMethod GetRawChangeAddressMethod()
{
    return {
        .name = "getrawchangeaddress",
        .description = "Returns a new Quorvane address, for receiving change.\nThis is for use with raw transactions, "
                       "NOT normal use.\n",
        .args = {{"address_type", ArgType::STR, RPCArg::DefaultText{"set by -changetype"}, AddressTypeHelp()}},
        .results = {{ResultType::STR, "address", "The address"}},
        .examples = UsageExamples("getrawchangeaddress"),
        .handler = GetRawChangeAddress,
    };
}

RPCMethod SetLabelMethod()
{
    // The examples are spelled out separately because the two forms differ: the command line
    // separates the arguments with a space, JSON-RPC with a comma.
    return {
        .name = "setlabel",
        .description = "Sets the label associated with the given address.\n",
        .args =
            {
                {"address", ArgType::STR, RPCArg::REQUIRED, "The quorvane address to be associated with a label."},
                {"label", ArgType::STR, RPCArg::REQUIRED, "The label to assign to the address."},
            },
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = CliUsageExample("setlabel", "\"" + EXAMPLE_ADDRESSES[0] + "\" \"tabby\"") +
                    JsonRpcUsageExample("setlabel", "\"" + EXAMPLE_ADDRESSES[0] + "\", \"tabby\""),
        .handler = SetLabel,
    };
}

RPCMethod GetAddressesByLabelMethod()
{
    // OBJ_ANY_KEYS is used because the member names are the addresses themselves and so cannot be
    // listed in advance.
    return {
        .name = "getaddressesbylabel",
        .description = "Returns the list of addresses assigned the specified label.\n",
        .args = {{"label", ArgType::STR, RPCArg::REQUIRED, "The label."}},
        .results = {{ResultType::OBJ_ANY_KEYS,
                     "",
                     "json object with addresses as keys",
                     {{ResultType::OBJ,
                       "address",
                       "json object with information about address",
                       {{ResultType::STR, "purpose",
                         "Purpose of address (\"send\" for sending address, \"receive\" for receiving address)"}}}}}},
        .examples = UsageExamples("getaddressesbylabel", "\"tabby\"", "\"tabby\""),
        .handler = GetAddressesByLabel,
    };
}

RPCMethod ListLabelsMethod()
{
    return {
        .name = "listlabels",
        .description =
            "Returns the list of all labels, or labels that are assigned to addresses with a specific purpose.\n",
        .args = {{"purpose", ArgType::STR, RPCArg::OPTIONAL,
                  "Address purpose to list labels for ('send','receive'). An empty string is the same as not "
                  "providing this argument."}},
        .results = {{ResultType::ARR, "", "", {{ResultType::STR, "label", "Label name"}}}},
        .examples = "\nList all labels\n" + CliUsageExample("listlabels", "") +
                    "\nList labels that have receiving addresses\n" + CliUsageExample("listlabels", "receive") +
                    "\nList labels that have sending addresses\n" + CliUsageExample("listlabels", "send") +
                    "\nAs a JSON-RPC call\n" + JsonRpcUsageExample("listlabels", "\"receive\""),
        .handler = ListLabels,
    };
}

RPCMethod KeypoolRefillMethod()
{
    return {
        .name = "keypoolrefill",
        .description = "Refills each descriptor keypool in the wallet up to the specified number of new keys.\nBy "
                       "default, descriptor wallets have 4 active ranged descriptors (" +
                       FormatAllOutputTypes() + "), each with " + std::to_string(DEFAULT_KEYPOOL_SIZE) + " entries.\n" +
                       PASSPHRASE_HELP_NOTE,
        .args = {{"newsize", ArgType::NUM,
                  RPCArg::DefaultText{strprintf("%u, or as set by -keypool", DEFAULT_KEYPOOL_SIZE)},
                  "The new keypool size"}},
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = UsageExamples("keypoolrefill"),
        .handler = KeypoolRefill,
    };
}

RPCMethod ListAddressGroupingsMethod()
{
    // Three nested arrays mirror the handler's loops: all groups, one group, one address. The
    // label is marked optional to match the tuples that GetAddressGroupings yields without an
    // address book entry.
    return {
        .name = "listaddressgroupings",
        .description = "Lists groups of addresses which have had their common ownership\nmade public by common use "
                       "as inputs or as the resulting change\nin past transactions\n",
        .results = {{ResultType::ARR,
                     "",
                     "",
                     {{ResultType::ARR,
                       "",
                       "",
                       {{ResultType::ARR_TUPLE,
                         "",
                         "",
                         {
                             {ResultType::STR, "address", "The quorvane address"},
                             {ResultType::AMOUNT, "amount", "The amount in " + CURRENCY_UNIT},
                             {ResultType::STR, "label", RPCResult::OPTIONAL, "The label"},
                         }}}}}}},
        .examples = UsageExamples("listaddressgroupings"),
        .handler = ListAddressGroupings,
    };
}

RPCMethod WalletDisplayAddressMethod()
{
    return {
        .name = "walletdisplayaddress",
        .description = "Display address on an external signer for verification.",
        .args = {{"address", ArgType::STR, RPCArg::REQUIRED, "quorvane address to display"}},
        .results =
            {{ResultType::OBJ, "", "", {{ResultType::STR, "address", "The address as confirmed by the signer"}}}},
        .examples = "",
        .handler = WalletDisplayAddress,
    };
}

} // namespace wallet
