// The extended keys that a wallet's descriptors are written with: listing them, adding one, deriving below one, and
// making the standard descriptors of an address type from one.

#include "keys/ext_key.h"
#include "keys/key.h"
#include "keys/key_io.h"
#include "keys/output_type.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "rpc/parsers.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/format.h"
#include "util/key_path.h"
#include "util/sync.h"
#include "util/time.h"
#include "wallet/db/walletdb.h"
#include "wallet/keys/descriptor_spkm.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

#include <map>
#include <set>
#include <tuple>

namespace wallet {
namespace {

/// The "options" argument, an empty object when it is not given.
JsonValue OptionsArg(const JsonValue& value)
{
    // An empty object in place of null lets the handlers call HasMember on the result without
    // testing first whether the caller gave any options.
    return value.IsNull() ? JsonValue{JsonValue::Object} : value;
}

/// A member of `options`, null when it is absent.
JsonValue OptionalMember(const JsonValue& options, std::string_view key)
{
    // Callers test the result with IsNull, so a member left out and a member given as null take
    // the same path.
    return options.HasMember(key) ? options[key] : JsonValue{};
}

// The noreturn mark tells the compiler that control ends here, so a caller can dereference its
// optional right after the one-line check that calls this.
[[noreturn]] void ThrowUnknownPrivateKey(const CExtPubKey& xpub)
{
    throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                             strprintf("Private key for %s is not known", EncodeExtPubKey(xpub)));
}

// Turns the "hdkey" option into an extended public key or fails the call. It checks only that the
// text parses; whether the wallet holds the key is left to each caller.
CExtPubKey DecodeHDKeyOption(const JsonValue& hdkey)
{
    const CExtPubKey xpub{DecodeExtPubKey(hdkey.GetString())};
    // The decoder reports bad text through an invalid public key in its result, so this test has
    // to come before the key is used.
    if (!xpub.pubkey.IsValid()) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Unable to parse HD key. Please provide a valid xpub");
    }
    return xpub;
}

/// The one key of the active descriptors, or the failure that names the ambiguity.
CExtPubKey OnlyActiveKey(const CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // The map has one entry for each extended key, with the managers that use it as the value.
    // Several active descriptors written with the same key therefore count once: eight descriptors
    // of one key give a size of 1, not 8.
    const CWallet::HDPubKeyMap active{wallet.GetHDPubKeys(HDKeyFilter::ACTIVE)};
    // The text speaks of unused(KEY) as well because DeriveHDKey comes here only after finding no
    // unused key.
    if (active.empty()) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "No active or unused(KEY) descriptor found");
    }
    if (active.size() > 1) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Unable to determine which HD key to use from active "
                                                             "descriptors. Please specify with 'hdkey'");
    }
    return active.begin()->first;
}

// Works in two passes: the first visits the managers of each key and gathers their descriptors and
// private keys, the second turns what was gathered into JSON. The wallet's lock is held
// throughout, so both passes describe the same state.
JsonValue GetHDKeys(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    LOCK(wallet->cs_wallet);
    const JsonValue options{OptionsArg(call.request.params[0])};
    const bool active_only{options.HasMember("active_only") && options["active_only"].GetBool()};
    const bool priv{options.HasMember("private") && options["private"].GetBool()};
    // Only a request for private keys needs the unlocked wallet at this point; a plain listing
    // goes on with a locked one.
    if (priv) EnsureWalletIsUnlocked(*wallet);

    using Record = std::tuple<std::string, bool, bool>;
    // The set sorts a key's descriptors by their text and merges equal records, and the map sorts
    // the keys, so the output order does not depend on the order in which managers are visited.
    std::map<CExtPubKey, std::set<Record>> records_by_key;
    // Filled only when private keys were asked for, and only for keys that some manager could hand
    // out.
    std::map<CExtPubKey, CExtKey> private_keys_by_key;
    for (const auto& [xpub, managers] : wallet->GetHDPubKeys(active_only ? HDKeyFilter::ACTIVE : HDKeyFilter::ALL)) {
        for (const DescriptorScriptPubKeyMan* manager : managers) {
            // Taken inside the wallet's lock, one manager at a time. AddHDKey nests the two locks
            // in the same order, and code that took them the other way round could deadlock with
            // these handlers.
            LOCK(manager->cs_descriptor_manager);
            std::string desc;
            const bool ok{manager->GetDescriptorString(desc, false)};
            // A locked wallet whose cache lacks the keys of the last hardened steps, as one written before it kept
            // them does until its first unlock, can write the text only once unlocked.
            if (!ok) EnsureWalletIsUnlocked(*wallet);
            // With the wallet unlocked there is no ordinary reason left for a missing text, so a
            // failure here is reported as an internal error.
            CheckNonFatal(ok);
            const CKeyID id{xpub.pubkey.GetID()};
            // Whether the private key is known is recorded even when it is not going to be shown,
            // since "has_private" is part of each result.
            records_by_key[xpub].emplace(desc, wallet->IsActiveScriptPubKeyMan(*manager),
                                         manager->HasPrivateKeyFor(id));
            if (!priv) continue;
            if (const std::optional<CKey> key{manager->GetKey(id)}) {
                // Several managers may hold the same key, in which case a later one just
                // overwrites the entry. A manager gives the bare private key; the xpub adds what
                // an extended key needs besides, such as the chain code.
                private_keys_by_key.insert_or_assign(xpub, CExtKey{xpub, *key});
            }
        }
    }

    JsonValue result{JsonValue::Array};
    for (const auto& [xpub, records] : records_by_key) {
        JsonValue descriptors{JsonValue::Array};
        bool has_private{false};
        for (const auto& [desc, active, has_key] : records) {
            JsonValue entry{JsonValue::Object};
            entry.AppendMember("desc", desc);
            entry.AppendMember("active", active);
            descriptors.Append(std::move(entry));
            // One manager that has the private key is enough. If a key is used by two descriptors
            // and only the second has the private key, the result is still true.
            has_private |= has_key;
        }
        JsonValue key{JsonValue::Object};
        key.AppendMember("xpub", EncodeExtPubKey(xpub));
        key.AppendMember("has_private", has_private);
        // Testing has_private keeps watch-only keys away from the lookup, as they have no entry
        // and at() throws for a missing one. It relies on a manager that says it has a key also
        // returning it from GetKey in the first pass.
        if (priv && has_private) key.AppendMember("xprv", EncodeExtKey(private_keys_by_key.at(xpub)));
        key.AppendMember("descriptors", std::move(descriptors));
        result.Append(std::move(key));
    }
    return result;
}

// Stores an extended private key by wrapping it in an unused(KEY) descriptor and adding that to
// the wallet like other descriptors. This is how GetHDPubKeys can later find the key and how
// DeriveHDKey comes to prefer it.
JsonValue AddHDKey(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "addhdkey is not available for wallets without private keys");
    }
    // Comes before a key is decoded or generated, so a locked wallet fails the call before any key
    // material is handled.
    EnsureWalletIsUnlocked(*wallet);

    CExtKey hdkey;
    if (const JsonValue & given{call.request.params[0]}; !given.IsNull()) {
        hdkey = DecodeExtKey(given.GetString());
        if (!hdkey.key.IsValid()) {
            // The second decoding serves only the error message: a valid xpub given by mistake
            // gets a more helpful answer than text that is no key at all.
            if (DecodeExtPubKey(given.GetString()).pubkey.IsValid()) {
                throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Extended public key (xpub) provided, but "
                                                                     "extended private key (xprv) is required");
            }
            throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Could not parse HD key");
        }
    } else {
        const CKey seed{GenerateRandomKey()};
        // The random key is not the master key itself. Its bytes serve as the seed, from which
        // both the master private key and its chain code are computed.
        hdkey.SetSeed(std::span{seed.begin(), seed.end()});
    }

    LOCK(wallet->cs_wallet);
    FlatSigningProvider keys;
    std::string error;
    // Parsing puts the private key into `keys`, apart from the descriptor, which is why both are
    // passed to AddWalletDescriptor below. The text is built here from a valid key, so a parse
    // failure is an internal error and not the caller's.
    auto parsed{Parse("unused(" + EncodeExtKey(hdkey) + ")", keys, error)};
    CheckNonFatal(!parsed.empty());
    // Must be read before the next statement, which moves parsed[0] away and leaves a null pointer
    // behind.
    const bool ranged{parsed[0]->IsRange()};
    WalletDescriptor desc{std::move(parsed[0]), GetTimeSeconds(), 0, ranged ? 0 : 1, 0};
    // The lookup is for the whole unused(KEY) descriptor, not for the bare key. Adding the same
    // key twice fails here, before anything is written.
    if (wallet->GetDescriptorScriptPubKeyMan(desc)) throw JSONRPCErrorObject(RPC_WALLET_ERROR, "HD key already exists");

    auto added{wallet->AddWalletDescriptor(desc, keys, /*label=*/"", /*internal=*/false)};
    if (!added) throw JSONRPCErrorObject(RPC_WALLET_ERROR, ResultErrorText(added).untranslated);
    const DescriptorScriptPubKeyMan& manager{added->get()};
    // The xpub to return is read back from the descriptor that the wallet now holds, not worked
    // out from hdkey, so the answer shows what was really stored.
    std::set<CPubKey> pubkeys;
    std::set<CExtPubKey> extpubs;
    {
        LOCK(manager.cs_descriptor_manager);
        manager.GetWalletDescriptor().descriptor->GetPubKeys(pubkeys, extpubs);
    }
    // An unused(KEY) descriptor made from an extended key has exactly that one extended key and no
    // plain ones. The second check also guards the dereference of extpubs.begin() below.
    CheckNonFatal(pubkeys.size() == 0);
    CheckNonFatal(extpubs.size() == 1);

    JsonValue result{JsonValue::Object};
    result.AppendMember("xpub", EncodeExtPubKey(*extpubs.begin()));
    return result;
}

// Picks a master key, derives along the path with its private part and returns the child with its
// origin. The master is the key named by "hdkey", else the only unused key, else the only active
// key. Nothing is written to the wallet.
JsonValue DeriveHDKey(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "derivehdkey is not available for watch-only wallets");
    }
    std::vector<uint32_t> path;
    try {
        path = ParseKeyPathText(call.request.params[0].GetString());
    } catch (const JsonValue&) {
        // Replaces the parser's own JSON error with one text for all bad paths. Exceptions of
        // other types are not caught and pass through.
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Invalid ZQP32 keypath");
    }
    const JsonValue options{OptionsArg(call.request.params[1])};
    const bool priv{options.HasMember("private") && options["private"].GetBool()};
    const JsonValue hdkey{OptionalMember(options, "hdkey")};
    // Steps that are not hardened can be derived from an xpub alone, without the wallet. So m/0/1
    // is refused and m/87h/0h/0h is accepted. An empty path has no hardened step either, which
    // means that the master key itself is never returned.
    if (!KeyPathHasHardenedStep(path)) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Derivation path requires at least one hardened step");
    }

    LOCK(wallet->cs_wallet);
    // Checked with the wallet's lock already held, and that same hold lasts until the private key
    // has been read and used.
    EnsureWalletIsUnlocked(*wallet);
    CExtPubKey xpub;
    const CWallet::HDPubKeyMap unused{wallet->GetHDPubKeys(HDKeyFilter::UNUSED)};
    if (!hdkey.IsNull()) {
        xpub = DecodeHDKeyOption(hdkey);
        // A key that the wallet knows only from inactive descriptors is refused, even if its
        // private key is there. CreateWalletDescriptor has no such test and asks only for a known
        // private key.
        if (!unused.contains(xpub) && !wallet->GetHDPubKeys(HDKeyFilter::ACTIVE).contains(xpub)) {
            throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                     "HD key is not used by an active or unused(KEY) descriptor");
        }
    } else if (unused.size() > 1) {
        // Two or more unused keys end the call even when there is exactly one active key; the
        // active keys are not a way out of this ambiguity.
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY,
                                 "Unable to determine which HD key to use. Please specify with 'hdkey'");
    } else if (unused.size() == 1) {
        // A single unused key wins over the active ones however many there are: with one unused
        // and three active keys, no "hdkey" is needed.
        xpub = unused.begin()->first;
    } else {
        xpub = OnlyActiveKey(*wallet);
    }

    const std::optional<CExtKey> master{wallet->GetExtKey(xpub)};
    // Finding the xpub among the descriptors does not prove that its private key is present, so
    // this can still fail for a key that passed the choice above.
    if (!master) ThrowUnknownPrivateKey(xpub);
    const auto derived{DeriveExtKeyAndOrigin(*master, path)};
    if (!derived) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Unable to derive HD key at the requested path");
    // These names refer into `derived`, which must stay alive and unchanged while they are in use.
    const auto& [key, origin]{*derived};

    JsonValue result{JsonValue::Object};
    // The format has no separator between fingerprint and path, so the path text has to bring its
    // own leading slash, giving a form such as [fingerprint/87h/0h/0h].
    result.AppendMember("origin", strprintf("[%s%s]", HexStr(origin.fingerprint), FormatKeyPath(origin.path)));
    // Neuter drops the private part, so the private key leaves this function only through the
    // "xprv" member below.
    result.AppendMember("xpub", EncodeExtPubKey(key.Neuter()));
    if (priv) result.AppendMember("xprv", EncodeExtKey(key));
    return result;
}

// Makes the external and internal descriptors of one address type from one master key, skipping
// those that exist. All checks are done before the transaction starts, so a refused request
// touches neither file nor memory.
JsonValue CreateWalletDescriptor(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    const std::string& type_text{call.request.params[0].GetString()};
    const std::optional<OutputType> type{ParseOutputType(type_text)};
    if (!type) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Unknown address type '%s'", type_text));
    }
    const JsonValue options{OptionsArg(call.request.params[1])};
    const JsonValue internal{OptionalMember(options, "internal")};
    const JsonValue hdkey{OptionalMember(options, "hdkey")};
    // False stands for the external chain and true for the internal one. Without "internal" both
    // are made, external first; with "internal" set to true the list is the single element true.
    // The braces make the value an element and not a size.
    const std::vector<bool> chains{internal.IsNull() ? std::vector<bool>{false, true}
                                                     : std::vector<bool>{internal.GetBool()}};

    LOCK(wallet->cs_wallet);
    EnsureWalletIsUnlocked(*wallet);
    CExtPubKey xpub;
    if (!hdkey.IsNull()) {
        xpub = DecodeHDKeyOption(hdkey);
    } else {
        const CWallet::HDPubKeyMap active{wallet->GetHDPubKeys(HDKeyFilter::ACTIVE)};
        // No active key and several active keys get the same message here, unlike in
        // OnlyActiveKey. Unused keys are not looked at, so one added with addhdkey has to be named
        // through "hdkey".
        if (active.size() != 1) {
            throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Unable to determine which HD key to use from "
                                                                 "active descriptors. Please specify with 'hdkey'");
        }
        xpub = active.begin()->first;
    }
    const std::optional<CKey> key{wallet->GetKey(xpub.pubkey.GetID())};
    if (!key) ThrowUnknownPrivateKey(xpub);
    // The wallet looks the private key up by the ID of its public key; the xpub supplies the chain
    // code and the other fields needed to derive from it.
    const CExtKey master{xpub, *key};

    std::vector<bool> missing;
    for (const bool chain : chains) {
        // Compares the exact descriptor that this key would give, so one of the same address type
        // from another key does not count as existing.
        if (!wallet->GetDescriptorScriptPubKeyMan(GenerateWalletDescriptor(xpub, *type, chain)))
            missing.push_back(chain);
    }
    // Fails only when nothing is left to make. If both chains are wanted and the external one
    // exists, `missing` is {true} and the call succeeds with one descriptor.
    if (missing.empty()) throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Descriptor already exists");

    // The descriptors of the call, their keys, caches and activation and the cleared blank flag reach the file in one
    // transaction, or none of them does, and memory follows the file: the registry's put-back lets the new managers go
    // when the transaction aborts, after the listeners of the writes have put back the rest.
    std::vector<const DescriptorScriptPubKeyMan*> created;
    WalletBatch batch{wallet->GetDatabase()};
    try {
        // The lock annotation is repeated on the lambda because the compiler's thread safety
        // analysis checks its body as a function of its own and does not see the lock taken
        // outside.
        WriteWithinTxn(batch, "the new descriptors", [&]() EXCLUSIVE_LOCKS_REQUIRED(wallet->cs_wallet) {
            // The first function is empty because the loop below makes the changes itself; this
            // call only supplies the undoing. It stands before the loop so that a failure while
            // making the first manager is covered too.
            batch.ChangeMemory([] {}, KeyManagerRegistryPutBack(*wallet));
            for (const bool chain : missing) {
                // Every descriptor goes through the same batch. Using a batch of its own for one
                // of them would take it out of the shared transaction.
                created.push_back(&wallet->SetupDescriptorScriptPubKeyMan(batch, master, *type, chain));
            }
        });
    } catch (const std::runtime_error& e) {
        // The whole call is one transaction: what a step inside it said that it left on a full disk, such as a
        // descriptor not made active, went back with the rest, and the call's own words take the place of the step's.
        const WalletDatabase& database{wallet->GetDatabase()};
        const bool step_told_the_disk{!database.WritesStoppedAtCommit() && database.FailedForLackOfRoom() &&
                                      IsToldAsFullDisk(e.what())};
        // A message that already explains the database failure passes unchanged, unless it is a
        // step's own report of a full disk. That report, and errors that explain nothing about the
        // database, get the wording below, which speaks for the whole call.
        if (TellsWhyTheDatabaseFailed(database, e.what()) && !step_told_the_disk) throw;
        throw std::runtime_error{WithFullDiskCause(database, Untranslated(e.what()),
                                                   Translate("no descriptor was created, and the wallet is as it was."))
                                     .untranslated};
    }

    JsonValue descs{JsonValue::Array};
    for (const DescriptorScriptPubKeyMan* manager : created) {
        std::string desc;
        const bool ok{manager->GetDescriptorString(desc, false)};
        // The wallet is unlocked and the managers were just made, so a missing text counts as an
        // internal error. The descriptors are in the file by now, and failing here does not take
        // them back.
        CheckNonFatal(ok);
        descs.Append(std::move(desc));
    }
    JsonValue result{JsonValue::Object};
    result.AppendMember("descs", std::move(descs));
    return result;
}

// The start of a sentence, ending in a space, that two methods below complete with their own
// purpose. It is built during start-up, so those methods must not be called from the
// initialisation of globals in another source file.
const std::string HDKEY_OPTION_HELP{
    "The HD key that the wallet knows the private key of, listed using 'gethdkeys', to use for "};

} // namespace

// The defaults given here describe what GetHDKeys does when a member is absent; the handler
// applies them by itself, so a changed default has to be changed in both places. "xprv" is
// optional because it is left out for keys without a known private part, even when "private" is
// true.
RPCMethod GetHDKeysMethod()
{
    return {
        .name = "gethdkeys",
        .description = "List all ZQP 32 HD keys in the wallet and which descriptors use them.\n",
        .args = {{"options",
                  ArgType::OBJ_NAMED_PARAMS,
                  RPCArg::OPTIONAL,
                  "",
                  {
                      {"active_only", ArgType::BOOL, RPCArg::Default{false},
                       "Show the keys for only active descriptors"},
                      {"private", ArgType::BOOL, RPCArg::Default{false}, "Show private keys"},
                  }}},
        .results = {{ResultType::ARR,
                     "",
                     "",
                     {{ResultType::OBJ,
                       "",
                       "",
                       {
                           {ResultType::STR, "xpub", "The extended public key"},
                           {ResultType::BOOL, "has_private", "Whether the wallet has the private key for this xpub"},
                           {ResultType::STR, "xprv", RPCResult::OPTIONAL,
                            "The extended private key if \"private\" is true"},
                           {ResultType::ARR,
                            "descriptors",
                            "Array of descriptor objects that use this HD key",
                            {{ResultType::OBJ,
                              "",
                              "",
                              {
                                  {ResultType::STR, "desc", "Descriptor string public representation"},
                                  {ResultType::BOOL, "active",
                                   "Whether this descriptor is currently used to generate new addresses"},
                              }}}},
                       }}}}},
        .examples = UsageExamples("gethdkeys") +
                    CliNamedUsageExample("gethdkeys", {{"active_only", true}, {"private", true}}) +
                    JsonRpcNamedUsageExample("gethdkeys", {{"active_only", true}, {"private", true}}),
        .handler = GetHDKeys,
    };
}

// The default is described in words because it is no fixed value: the handler sees null and
// generates a new key for each such call.
RPCMethod AddHDKeyMethod()
{
    return {
        .name = "addhdkey",
        .description = "Add a ZQP 32 HD key to the wallet that can be used with 'createwalletdescriptor'\n",
        .args = {{"hdkey", ArgType::STR, RPCArg::DefaultText{"Automatically generated new key"},
                  "The ZQP 32 extended private key to add. If none is provided, a randomly generated one will be "
                  "added."}},
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::STR, "xpub", "The xpub of the HD key that was added to the wallet"}}}},
        .examples = UsageExamples("addhdkey", "xprv", "\"xprv\""),
        .handler = AddHDKey,
    };
}

// The handler reads its arguments by position, path as 0 and options as 1, so their order here
// must match. The "origin" and "xpub" of the result can be joined as they are to form a key
// expression in a descriptor.
RPCMethod DeriveHDKeyMethod()
{
    return {
        .name = "derivehdkey",
        .description = "Derive extended public or private key from HD key in the wallet at a given path.\nDerivation "
                       "uses wallet private key material.\n" +
                       PASSPHRASE_HELP_NOTE,
        .args =
            {
                {"path", ArgType::STR, RPCArg::REQUIRED, "ZQP 32 derivation path with at least one hardened step."},
                {"options",
                 ArgType::OBJ_NAMED_PARAMS,
                 RPCArg::OPTIONAL,
                 "",
                 {
                     {"private", ArgType::BOOL, RPCArg::Default{false}, "Show private key"},
                     {"hdkey", ArgType::STR,
                      RPCArg::DefaultText{"Either the HD key of an unused(KEY) descriptor, or any other active "
                                          "descriptor."},
                      HDKEY_OPTION_HELP + "derivation"},
                 }},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {
                         {ResultType::STR, "origin", "Fingerprint and path for use in descriptors"},
                         {ResultType::STR, "xpub", "The extended public key"},
                         {ResultType::STR, "xprv", RPCResult::OPTIONAL,
                          "The extended private key if \"private\" is true"},
                     }}},
        .examples = UsageExamples("derivehdkey", "m/87h/0h/0h", "\"m/87h/0h/0h\"") +
                    CliNamedUsageExample("derivehdkey", {{"path", "m/87h/0h/0h"}, {"private", true}}) +
                    JsonRpcNamedUsageExample("derivehdkey", {{"path", "m/87h/0h/0h"}, {"private", true}}),
        .handler = DeriveHDKey,
    };
}

// "internal" has a default in words because leaving it out means both chains, which neither true
// nor false could say. The length of "descs" therefore varies: two entries when both chains are
// made, one when a single chain was asked for or the other already existed.
RPCMethod CreateWalletDescriptorMethod()
{
    return {
        .name = "createwalletdescriptor",
        .description = "Creates the wallet's descriptor for the given address type. The address type must be one "
                       "that the wallet does not already have a descriptor for." +
                       PASSPHRASE_HELP_NOTE,
        .args =
            {
                {"type", ArgType::STR, RPCArg::REQUIRED,
                 "The address type the descriptor will produce. Options are " + FormatAllOutputTypes() + "."},
                {"options",
                 ArgType::OBJ_NAMED_PARAMS,
                 RPCArg::OPTIONAL,
                 "",
                 {
                     {"internal", ArgType::BOOL,
                      RPCArg::DefaultText{"Both external and internal will be generated unless this parameter is "
                                          "specified"},
                      "Whether to only make one descriptor that is internal (if parameter is true) or external (if "
                      "parameter is false)"},
                     {"hdkey", ArgType::STR, RPCArg::DefaultText{"The HD key used by all other active descriptors"},
                      HDKEY_OPTION_HELP + "this descriptor's key"},
                 }},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::ARR,
                       "descs",
                       "The public descriptors that were added to the wallet",
                       {{ResultType::STR, "", ""}}}}}},
        // A new wallet has every type already, from its one key; another key must be named.
        .examples = "\nAdd bech32m descriptors to a wallet whose active descriptors, all of one HD key, have none of "
                    "that type\n" +
                    UsageExamples("createwalletdescriptor", "bech32m", "\"bech32m\"") +
                    "\nMake the bech32m descriptors of a new wallet from another HD key, added with addhdkey and "
                    "listed by gethdkeys\n" +
                    UsageExamples("createwalletdescriptor", "bech32m '{\"hdkey\": \"<xpub>\"}'",
                                  "\"bech32m\", {\"hdkey\": \"<xpub>\"}"),
        .handler = CreateWalletDescriptor,
    };
}

} // namespace wallet
