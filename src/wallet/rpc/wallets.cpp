// Which wallets the node has: listing, creating, loading, unloading and migrating them, and the state of one.

#include "rpc/method.h"
#include "rpc/result_helpers.h"
#include "util/check.h"
#include "util/format.h"
#include "util/fs.h"
#include "util/sync.h"
#include "util/time.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/keys/flags.h"
#include "wallet/keys/wallet_dir.h"
#include "wallet/lifecycle.h"
#include "wallet/migration.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

#include <chrono>
#include <limits>

namespace wallet {
namespace {

/// What `getwalletinfo` reports as the version of every wallet; only old callers still read it.
constexpr int LATEST_LEGACY_WALLET_VERSION{169900};

// Shared by the three commands that take "load_on_startup", so that their help agrees. Its three
// cases are the three states that `LoadOnStartup` returns.
const std::string LOAD_ON_STARTUP_TEXT{
    "Save wallet name to persistent settings and load on startup. True to add wallet to startup list, false to "
    "remove, null to leave unchanged."};

std::optional<bool> LoadOnStartup(const RPCCall& call)
{
    // Keeps "not given" apart from false: nothing leaves the startup list as it is, while false
    // takes the wallet off it. Replacing the empty value with a default would make every load or
    // unload rewrite the list.
    return call.MaybeArg<bool>("load_on_startup");
}

/// The "name" and any "warnings" of a wallet that was created or loaded.
JsonValue LoadedWalletReply(const CWallet& wallet, const std::vector<bilingual_str>& warnings)
{
    JsonValue reply{JsonValue::Object};
    reply.AppendMember("name", wallet.GetName());
    PushWarningsField(warnings, reply);
    return reply;
}

// Names the wallets in the order that `GetWallets` gives them, or returns an empty array when
// there are none. It does not go through `InUse`, so the listing does not wait for a wallet of the
// start to be judged.
JsonValue ListWallets(const RPCCall& call)
{
    WalletContext& context{EnsureWalletContext(call.context)};
    JsonValue names{JsonValue::Array};
    for (const std::shared_ptr<CWallet>& wallet : GetWallets(context)) {
        // Taken anew for each wallet and released before the next, so no two wallet locks are held
        // together and no lock order between wallets is needed.
        LOCK(wallet->cs_wallet);
        names.Append(wallet->GetName());
    }
    return names;
}

// Looks at the wallet directory and not at the context, so a wallet appears here whether or not it
// is loaded.
JsonValue ListWalletDir(const RPCCall&)
{
    JsonValue wallets{JsonValue::Array};
    for (const auto& [path, format] : ListDatabases(GetWalletDir())) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("name", PathToUtf8String(path));
        JsonValue warnings{JsonValue::Array};
        // Only the old format gets a warning. The array is added for the other formats too, so a
        // caller can read "warnings" from each entry without testing for it.
        if (format == "bdb") {
            warnings.Append("This wallet is a legacy wallet and will need to be migrated with migratewallet before it "
                            "can be loaded");
        }
        entry.AppendMember("warnings", std::move(warnings));
        wallets.Append(std::move(entry));
    }
    JsonValue reply{JsonValue::Object};
    reply.AppendMember("wallets", std::move(wallets));
    return reply;
}

// Collects the arguments into a flag word and database options, then lets `CreateWallet` do the
// work. The refusal of a legacy wallet comes before that call, so it leaves nothing on disk.
// Warnings are gathered in two lists and joined only after success, since a failure is reported by
// its error alone.
JsonValue CreateWalletHandler(const RPCCall& call)
{
    WalletContext& context{EnsureWalletContext(call.context)};
    // Each option adds one bit with `|=`, so the order of the tests does not matter. A call with
    // "blank" and "avoid_reuse" ends with those two bits and the descriptors bit.
    uint64_t flags{0};
    if (call.MaybeArg<bool>("disable_private_keys").value_or(false)) flags |= WALLET_FLAG_DISABLE_PRIVATE_KEYS;
    if (call.MaybeArg<bool>("blank").value_or(false)) flags |= WALLET_FLAG_BLANK;

    std::vector<bilingual_str> warnings;
    SecureString passphrase;
    // Makes room before the copy, so that a passphrase of up to 100 characters does not make the
    // string allocate again.
    passphrase.reserve(100);
    if (const auto given{call.MaybeArg<std::string_view>("passphrase")}) {
        passphrase.assign(given->begin(), given->end());
        // An empty passphrase is not an error: the wallet is created unencrypted and the reply
        // says so. A passphrase that was not given has the same effect without the warning, which
        // is why the test sits inside the `if`.
        if (passphrase.empty())
            warnings.push_back(Untranslated("Empty string given as passphrase, wallet will not be encrypted."));
    }
    if (call.MaybeArg<bool>("avoid_reuse").value_or(false)) flags |= WALLET_FLAG_AVOID_REUSE;
    // The argument defaults to true, so only an explicit false is refused. The bit is then set for
    // every wallet created here.
    if (!call.ArgValue<bool>("descriptors")) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "descriptors argument must be set to \"true\"; it is no longer "
                                                   "possible to create a legacy wallet.");
    }
    flags |= WALLET_FLAG_DESCRIPTORS;
    if (call.MaybeArg<bool>("external_signer").value_or(false)) flags |= WALLET_FLAG_EXTERNAL_SIGNER;

    DatabaseOptions options;
    // The node's own settings are read first, and what this command requires is set on top of
    // them. `require_create` asks for a new database, the opposite of what `LoadWalletHandler`
    // asks for.
    ReadWalletDatabaseArgs(*context.args, options);
    options.require_create = true;
    options.create_flags = flags;
    options.create_passphrase = passphrase;

    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> engine_warnings;
    const auto wallet{CreateWallet(context, call.ArgValue<std::string>("wallet_name"), LoadOnStartup(call), options,
                                   status, error, engine_warnings)};
    // Throws when there is no wallet, so the dereference below is reached only with one.
    ThrowWalletLoadError(wallet, status, error);
    // The warnings of the creation follow the one about the passphrase, if there is one.
    warnings.insert(warnings.end(), engine_warnings.begin(), engine_warnings.end());
    return LoadedWalletReply(*wallet, warnings);
}

// Refuses a name that is already loaded, then hands over to `LoadWallet` with options that demand
// an existing database, so that a mistyped name fails and does not create a wallet.
JsonValue LoadWalletHandler(const RPCCall& call)
{
    WalletContext& context{EnsureWalletContext(call.context)};
    const auto name{call.ArgValue<std::string>("filename")};

    DatabaseOptions options;
    ReadWalletDatabaseArgs(*context.args, options);
    options.require_existing = true;

    {
        // The block ends the lock before `LoadWallet` runs, so the list is not held for the length
        // of a load. The check is therefore an early answer with a clear message, not a
        // reservation of the name.
        LOCK(context.wallets_mutex);
        for (const auto& loaded : context.wallets) {
            // Compares the text exactly as given. Another spelling of the same place passes here
            // and is left to `LoadWallet` to recognise.
            if (loaded->GetName() == name) {
                throw JSONRPCErrorObject(RPC_WALLET_ALREADY_LOADED, "Wallet \"" + name + "\" is already loaded.");
            }
        }
    }

    DatabaseStatus status;
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    const auto wallet{LoadWallet(context, name, LoadOnStartup(call), options, status, error, warnings)};
    // Comes before the reply is built, because `LoadedWalletReply` needs a wallet to dereference.
    ThrowWalletLoadError(wallet, status, error);
    return LoadedWalletReply(*wallet, warnings);
}

// Works in a fixed order: find the wallet, wait until it is in use, claim its name, rule out a
// rescan, take it off the list, and wait for its last users. Each refusal happens before
// `RemoveWallet` succeeds, so a refused unload leaves the wallet loaded.
JsonValue UnloadWalletHandler(const RPCCall& call)
{
    const std::string name{GetWalletNameFromRequest(call.request, call.MaybeArg<std::string>("wallet_name"))};
    WalletContext& context{EnsureWalletContext(call.context)};
    // By its name, or by another spelling of its place, as a load of that spelling would find it loaded.
    std::shared_ptr<CWallet> wallet{GetWallet(context, name)};
    // Tried only when the name itself finds nothing. If this finds nothing either, `InUse`
    // receives null and reports that the wallet is not loaded.
    if (!wallet) wallet = FindLoadedWallet(context, name);
    // The start may still refuse a wallet of its own, which then goes without an unload.
    wallet = InUse(context, std::move(wallet));

    // Held until the wallet is gone, so that no load, creation or restore of any spelling of it comes in between.
    const WalletClaim claim{name, WalletWork::UNLOADING};
    // The claim is refused while other work holds this wallet. Failing at once tells the caller to
    // retry and does not block the call behind a long load or migration.
    if (!claim.Held()) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "Wallet is being loaded, created, restored or migrated. Try again "
                                                   "when that has finished.");
    }
    std::vector<bilingual_str> warnings;
    {
        // The reservation keeps a rescan from starting while the wallet is being removed. The
        // reserver refers to the wallet, so the inner block must end it before the pointer is
        // given away below.
        WalletRescanReserver reserver{*wallet};
        if (!reserver.reserve()) {
            throw JSONRPCErrorObject(RPC_WALLET_ERROR,
                                     "Wallet is currently rescanning. Abort existing rescan or wait.");
        }
        // False means that the wallet had left the list already, for example because another
        // unload got there between the lookup and the claim. The startup choice is passed along
        // here, so removal and the startup list are handled by one call.
        if (!RemoveWallet(context, wallet, LoadOnStartup(call), warnings)) {
            throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Requested wallet already unloaded");
        }
    }
    // The pointer is moved, not copied: a reference kept here would be one that the wait itself
    // could never see released. Other commands hold their own shared pointer for their whole call,
    // so an unload can take as long as the longest of them.
    WaitForWalletRelease(std::move(wallet));

    JsonValue reply{JsonValue::Object};
    PushWarningsField(warnings, reply);
    return reply;
}

// Resolves only the name and does not look the wallet up, because a legacy wallet cannot be loaded
// before it is migrated. `InUse` is not called for the same reason.
JsonValue MigrateWalletHandler(const RPCCall& call)
{
    const std::string name{GetWalletNameFromRequest(call.request, call.MaybeArg<std::string>("wallet_name"))};
    SecureString passphrase;
    passphrase.reserve(100);
    // When no passphrase is given the string stays empty, so `MigrateLegacyToDescriptor` receives
    // the same value for "not given" and for "empty".
    if (const auto given{call.MaybeArg<std::string_view>("passphrase")})
        passphrase.assign(given->begin(), given->end());
    const bool load_wallet{call.ArgValue<bool>("load_wallet")};
    WalletContext& context{EnsureWalletContext(call.context)};

    auto result{MigrateLegacyToDescriptor(name, passphrase, context, load_wallet)};
    // Every failure of the migration gets the one code `RPC_WALLET_ERROR`; the text tells them
    // apart. It must precede the uses of `result->` below.
    if (!result) throw JSONRPCErrorObject(RPC_WALLET_ERROR, ResultErrorText(result).untranslated);

    JsonValue reply{JsonValue::Object};
    reply.AppendMember("wallet_name", result->wallet_name);
    // One legacy wallet may become up to three: the primary one, one for watch-only scripts and
    // one for scripts that are solvable but not watched. The last two are named only when they
    // were made, so their absence means that there was nothing to put in them.
    if (result->watchonly_wallet_name) reply.AppendMember("watchonly_name", *result->watchonly_wallet_name);
    if (result->solvables_wallet_name) reply.AppendMember("solvables_name", *result->solvables_wallet_name);
    reply.AppendMember("backup_path", PathToUtf8String(result->backup_path));
    PushWarningsField(result->warnings, reply);
    return reply;
}

// Gathers its fields under a single hold of `cs_wallet`, so that counts, flags, lock state and
// last block describe one moment. The member names must match those documented in
// `GetWalletInfoMethod`.
JsonValue GetWalletInfo(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    // Lets the wallet catch up with the chain first, so the reply is not behind a block that the
    // caller already knows of. It stands before the lock because the wallet needs `cs_wallet` to
    // process what is being waited for.
    wallet->BlockUntilSyncedToCurrentChain();
    LOCK(wallet->cs_wallet);

    JsonValue info{JsonValue::Object};
    // Counted once and used twice: the internal number is the total less the external one. With
    // 3000 keys in all and 1000 external, the reply shows 1000 and 2000. The cast below keeps the
    // subtraction signed.
    const int64_t external_pool{wallet->CountExternalKeyPool()};
    info.AppendMember("walletname", wallet->GetName());
    info.AppendMember("walletversion", LATEST_LEGACY_WALLET_VERSION);
    info.AppendMember("format", wallet->GetDatabase().Format());
    info.AppendMember("txcount", static_cast<uint64_t>(wallet->mapWallet.size()));
    info.AppendMember("keypoolsize", external_pool);
    info.AppendMember("keypoolsize_hd_internal", static_cast<int64_t>(wallet->GetKeyPoolSize()) - external_pool);
    // A locked wallet is unlocked until no time, whatever relock was pending. An unlock without a relock, as the
    // GUI's while a send's confirmation is open, lasts until whoever holds it locks the wallet again: the wallet is
    // unlocked at least until now.
    if (wallet->HasEncryptionKeys()) {
        // The lock state is tested first, so a relock time left over in a locked wallet is not
        // shown. With the clock at 1000, a locked wallet gives 0, an unlocked one with a relock at
        // 1060 gives 1060, and one without a relock gives 1000. An unencrypted wallet has no such
        // member, which callers can tell from 0.
        const int64_t until{wallet->IsLocked()           ? int64_t{0}
                            : wallet->m_relock_time != 0 ? wallet->m_relock_time
                                                         : GetTimeSeconds()};
        info.AppendMember("unlocked_until", until);
    }
    // The flag says "disabled" and the member says "enabled", hence the negation.
    info.AppendMember("private_keys_enabled", !wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    info.AppendMember("avoid_reuse", wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
    // The member changes type: an object during a scan, plain false otherwise. Its documentation
    // turns the type check off for this reason.
    if (wallet->IsScanning()) {
        JsonValue scanning{JsonValue::Object};
        // `duration_cast` drops the fraction, so a scan that has run for 2.9 seconds shows 2.
        scanning.AppendMember(
            "duration",
            static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(wallet->ScanningDuration()).count()));
        scanning.AppendMember("progress", wallet->ScanningProgress());
        info.AppendMember("scanning", std::move(scanning));
    } else {
        info.AppendMember("scanning", false);
    }
    info.AppendMember("descriptors", wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    info.AppendMember("external_signer", wallet->IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER));
    info.AppendMember("blank", wallet->IsWalletFlagSet(WALLET_FLAG_BLANK));
    // The largest value stands for "no birth time known". It is left out because as a timestamp it
    // would mislead the caller.
    if (const int64_t birth_time{wallet->GetBirthTime()}; birth_time != std::numeric_limits<int64_t>::max()) {
        info.AppendMember("birthtime", birth_time);
    }

    JsonValue flags{JsonValue::Array};
    const uint64_t word{wallet->GetWalletFlags()};
    // Walks all 64 bits from the lowest up, so the names come in bit order; a word of 5 visits
    // bits 0 and 2. Unknown bits are reported and not skipped: an unrecognised bit 40 becomes
    // "unknown_flag_40".
    for (unsigned bit{0}; bit < 64; ++bit) {
        // The one must be 64 bits wide before the shift, since shifting an ordinary `int` by 32 or
        // more is undefined.
        const uint64_t flag{uint64_t{1} << bit};
        if (!(word & flag)) continue;
        // `at` throws for a missing key, so a flag that `IsKnownWalletFlag` accepts must also have
        // an entry in `WALLET_FLAG_NAMES`, or this call fails for every wallet that carries it.
        flags.Append(IsKnownWalletFlag(flag) ? WALLET_FLAG_NAMES.at(flag) : strprintf("unknown_flag_%u", bit));
    }
    info.AppendMember("flags", std::move(flags));
    // Asserts that `cs_wallet` is held, which the lock at the top of this function provides.
    AppendLastProcessedBlock(info, *wallet);
    return info;
}

// Makes all its checks before it touches the wallet: the name must be known, the flag changeable
// and the state different. Only then is the change written.
JsonValue SetWalletFlag(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    const auto name{call.ArgValue<std::string>("flag")};
    const bool value{call.ArgValue<bool>("value")};

    const auto found{WALLET_FLAGS_BY_NAME.find(name)};
    if (found == WALLET_FLAGS_BY_NAME.end())
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Unknown wallet flag: " + name);
    const uint64_t flag{found->second};
    if (!IsMutableWalletFlag(flag))
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Wallet flag is immutable: " + name);
    // Asking for the state that the flag already has is an error and not a silent success. A
    // second "avoid_reuse" with true fails with "Wallet flag is already set to true: avoid_reuse".
    if (wallet->IsWalletFlagSet(flag) == value) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 strprintf("Wallet flag is already set to %s: %s", value ? "true" : "false", name));
    }

    JsonValue reply{JsonValue::Object};
    reply.AppendMember("flag_name", name);
    reply.AppendMember("flag_state", value);
    // The change runs inside the wrapper so that a full disk is reported with this text, which
    // tells the user that the old state still holds. An exception from the lambda also skips the
    // rest, so no reply claims a change that failed.
    SayingWhenTheDiskIsFull(wallet->GetDatabase(), Translate("the flag was not changed, and the wallet is as it was."),
                            [&] {
                                if (value) {
                                    wallet->SetWalletFlag(flag);
                                } else {
                                    wallet->UnsetWalletFlag(flag);
                                }
                            });
    // Only turning a flag on can bring a caveat, and only if the table has one for it. Turning it
    // off adds no "warnings" member.
    if (const auto caveat{WALLET_FLAG_CAVEAT_TEXTS.find(flag)}; value && caveat != WALLET_FLAG_CAVEAT_TEXTS.end()) {
        reply.AppendMember("warnings", caveat->second);
    }
    return reply;
}

// Joins the names that `SetWalletFlag` would accept, using the same `IsMutableWalletFlag` test, so
// help and behaviour cannot drift apart. The separator goes before each name but the first, so
// there is none at the end.
std::string MutableFlagNames()
{
    std::string names;
    for (const auto& [name, flag] : WALLET_FLAGS_BY_NAME) {
        if (!IsMutableWalletFlag(flag)) continue;
        if (!names.empty()) names += ", ";
        names += name;
    }
    return names;
}

} // namespace

// The reply is a bare array of names, not an object, so there is no place in it for further
// members without breaking callers that read it.
RPCMethod ListWalletsMethod()
{
    return {
        .name = "listwallets",
        .description = "Returns a list of currently loaded wallets.\nFor full information on the wallet, use "
                       "\"getwalletinfo\"\n",
        .results = {{ResultType::ARR, "", "", {{ResultType::STR, "walletname", "the wallet name"}}}},
        .examples = UsageExamples("listwallets"),
        .handler = ListWallets,
    };
}

// The nesting mirrors what `ListWalletDir` builds: an object, its "wallets" array, and an object
// for each wallet. "warnings" is not marked optional here, because the handler adds it even when
// it is empty.
RPCMethod ListWalletDirMethod()
{
    return {
        .name = "listwalletdir",
        .description = "Returns a list of wallets in the wallet directory.\n",
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::ARR,
                       "wallets",
                       "",
                       {{ResultType::OBJ,
                         "",
                         "",
                         {{ResultType::STR, "name", "The wallet name"},
                          {ResultType::ARR,
                           "warnings",
                           "Warning messages related to loading the wallet (may be empty).",
                           {{ResultType::STR, "", ""}}}}}}}}}},
        .examples = UsageExamples("listwalletdir"),
        .handler = ListWalletDir,
    };
}

// The order of the arguments is part of the interface, since callers may pass them by position; a
// new one belongs at the end. "passphrase" and "load_on_startup" have no default, because the
// handler treats "not given" differently from any value. "descriptors" keeps its place although
// only true is accepted, so that the positions after it do not shift. The argument names are the
// strings that `CreateWalletHandler` looks up, so both must change together.
RPCMethod CreateWalletMethod()
{
    return {
        .name = "createwallet",
        .description = "Creates and loads a new wallet.\n",
        .args =
            {
                {"wallet_name", ArgType::STR, RPCArg::REQUIRED,
                 "The name for the new wallet. If this is a path, the wallet will be created at the path location."},
                {"disable_private_keys", ArgType::BOOL, RPCArg::Default{false},
                 "Disable the possibility of private keys (only watchonlys are possible in this mode)."},
                {"blank", ArgType::BOOL, RPCArg::Default{false}, "Create a blank wallet. A blank wallet has no keys."},
                {"passphrase", ArgType::STR, RPCArg::OPTIONAL, "Encrypt the wallet with this passphrase."},
                {"avoid_reuse", ArgType::BOOL, RPCArg::Default{false},
                 "Keep track of coin reuse, and treat dirty and clean coins differently with privacy considerations in "
                 "mind."},
                {"descriptors", ArgType::BOOL, RPCArg::Default{true}, "If set, must be \"true\""},
                {"load_on_startup", ArgType::BOOL, RPCArg::OPTIONAL, LOAD_ON_STARTUP_TEXT},
                {"external_signer", ArgType::BOOL, RPCArg::Default{false},
                 "Use an external signer such as a hardware wallet. Requires -signer to be configured. Wallet creation "
                 "will fail if keys cannot be fetched. Requires disable_private_keys and descriptors set to true."},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::STR, "name",
                       "The wallet name if created successfully. If the wallet was created using a full path, the "
                       "wallet_name will be the full path."},
                      {ResultType::ARR,
                       "warnings",
                       RPCResult::OPTIONAL,
                       "Warning messages, if any, related to creating and loading the wallet.",
                       {{ResultType::STR, "", ""}}}}}},
        .examples =
            CliUsageExample("createwallet", "\"testwallet\"") + JsonRpcUsageExample("createwallet", "\"testwallet\"") +
            CliNamedUsageExample("createwallet",
                                 {{"wallet_name", "descriptors"}, {"avoid_reuse", true}, {"load_on_startup", true}}) +
            JsonRpcNamedUsageExample(
                "createwallet", {{"wallet_name", "descriptors"}, {"avoid_reuse", true}, {"load_on_startup", true}}),
        .handler = CreateWalletHandler,
    };
}

// "filename" is both the path to load and the text that `LoadWalletHandler` compares with the
// names of loaded wallets. The "name" in the reply is read from the loaded wallet and not echoed
// from the argument.
RPCMethod LoadWalletMethod()
{
    return {
        .name = "loadwallet",
        .description = "Loads a wallet from a wallet file or directory.\nNote that all wallet command-line options "
                       "used when starting quorvaned will be\napplied to the new wallet.\n",
        .args =
            {
                {"filename", ArgType::STR, RPCArg::REQUIRED,
                 "The path to the directory of the wallet to be loaded, either absolute or relative to the "
                 "\"wallets\" directory. The \"wallets\" directory is set by the -walletdir option and defaults to "
                 "the \"wallets\" folder within the data directory."},
                {"load_on_startup", ArgType::BOOL, RPCArg::OPTIONAL, LOAD_ON_STARTUP_TEXT},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::STR, "name", "The wallet name if loaded successfully."},
                      {ResultType::ARR,
                       "warnings",
                       RPCResult::OPTIONAL,
                       "Warning messages, if any, related to loading the wallet.",
                       {{ResultType::STR, "", ""}}}}}},
        .examples = "\nLoad wallet from the wallet dir:\n" + CliUsageExample("loadwallet", "\"walletname\"") +
                    JsonRpcUsageExample("loadwallet", "\"walletname\"") +
                    "\nLoad wallet using absolute path (Unix):\n" +
                    CliUsageExample("loadwallet", "\"/path/to/walletname/\"") +
                    JsonRpcUsageExample("loadwallet", "\"/path/to/walletname/\""),
        .handler = LoadWalletHandler,
    };
}

// The default of "wallet_name" is given as text, since it depends on the path of each request and
// has no fixed value; `GetWalletNameFromRequest` fills it in. It also refuses a call that names
// the wallet in neither place. The reply has no name, only warnings when there are some.
RPCMethod UnloadWalletMethod()
{
    return {
        .name = "unloadwallet",
        .description = "Unloads the wallet referenced by the request endpoint or the wallet_name argument.\nIf both "
                       "are specified, they must be identical.",
        .args =
            {
                {"wallet_name", ArgType::STR, RPCArg::DefaultText{"the wallet name from the RPC endpoint"},
                 "The name of the wallet to unload. If provided both here and in the RPC endpoint, the two must be "
                 "identical."},
                {"load_on_startup", ArgType::BOOL, RPCArg::OPTIONAL, LOAD_ON_STARTUP_TEXT},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::ARR,
                       "warnings",
                       RPCResult::OPTIONAL,
                       "Warning messages, if any, related to unloading the wallet.",
                       {{ResultType::STR, "", ""}}}}}},
        .examples =
            CliUsageExample("unloadwallet", "wallet_name") + JsonRpcUsageExample("unloadwallet", "\"wallet_name\""),
        .handler = UnloadWalletHandler,
    };
}

// "load_wallet" has a real default and is read with `ArgValue`, while the other two may be missing
// and are read with `MaybeArg`. The two optional names in the result correspond to the wallets
// that `MigrateWalletHandler` reports only when the migration made them.
RPCMethod MigrateWalletMethod()
{
    return {
        .name = "migratewallet",
        .description =
            "Migrate the wallet to a descriptor wallet.\nA new wallet backup will need to be made.\n\nThe migration "
            "process will create a backup of the wallet before migrating. This backup\nfile will be named after the "
            "last part of the wallet's path, <last part>_<seconds\nsince 1970>.legacy.bak (or <last part>_<seconds "
            "since 1970>_<n>.legacy.bak\nbeside another backup of that second), and can be found in the wallets\n"
            "directory itself, even for a wallet in a directory below it. It holds the\nold wallet, "
            "which restorewallet refuses: in the event of an incorrect\nmigration, copy the backup as wallet.dat into a "
            "new directory of the wallets\ndirectory and migrate that wallet with this call.\nEncrypted wallets "
            "must have the passphrase provided as an argument to this call.\n\nThis RPC may take a long time to "
            "complete. Increasing the RPC client timeout is recommended.",
        .args =
            {
                {"wallet_name", ArgType::STR, RPCArg::DefaultText{"the wallet name from the RPC endpoint"},
                 "The name of the wallet to migrate. If provided both here and in the RPC endpoint, the two must be "
                 "identical."},
                {"passphrase", ArgType::STR, RPCArg::OPTIONAL, "The wallet passphrase"},
                {"load_wallet", ArgType::BOOL, RPCArg::Default{true}, "Load the wallet after migration."},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::STR, "wallet_name", "The name of the primary migrated wallet"},
                      {ResultType::STR, "watchonly_name", RPCResult::OPTIONAL,
                       "The name of the migrated wallet containing the watchonly scripts"},
                      {ResultType::STR, "solvables_name", RPCResult::OPTIONAL,
                       "The name of the migrated wallet containing solvable but not watched scripts"},
                      {ResultType::STR, "backup_path", "The location of the backup of the original wallet"},
                      {ResultType::ARR,
                       "warnings",
                       RPCResult::OPTIONAL,
                       "Warning messages, if any, related to migrating the wallet.",
                       {{ResultType::STR, "", ""}}}}}},
        .examples = UsageExamples("migratewallet", "\"mywallet\"", "\"mywallet\""),
        .handler = MigrateWalletHandler,
    };
}

// Rows marked optional are those that `GetWalletInfo` leaves out in some states: "unlocked_until"
// without encryption and "birthtime" when none is known. "scanning" is described as an object but
// may be false, so its type check is off. The version number is written out in the description as
// well as in `LATEST_LEGACY_WALLET_VERSION`, so a change to one needs the other. The last row is
// the shared description of what `AppendLastProcessedBlock` adds.
RPCMethod GetWalletInfoMethod()
{
    return {
        .name = "getwalletinfo",
        .description = "Returns an object containing various wallet state info.\n",
        .results =
            {{ResultType::OBJ,
              "",
              "",
              {
                  {ResultType::STR, "walletname", "the wallet name"},
                  {ResultType::NUM, "walletversion",
                   "(DEPRECATED) only related to unsupported legacy wallet, returns the latest version 169900 "
                   "for backwards compatibility"},
                  {ResultType::STR, "format", "the database format (only sqlite)"},
                  {ResultType::NUM, "txcount", "the total number of transactions in the wallet"},
                  {ResultType::NUM, "keypoolsize", "how many new keys are pre-generated (only counts external keys)"},
                  {ResultType::NUM, "keypoolsize_hd_internal",
                   "how many new keys are pre-generated for internal use (used for change outputs; 0 if "
                   "external keys are used for change)"},
                  {ResultType::NUM_UNIX_TIME, "unlocked_until", RPCResult::OPTIONAL,
                   "the " + UNIX_EPOCH_TIME_TEXT +
                       " until which the wallet is unlocked for transfers, or 0 if the wallet is locked (only "
                       "present for passphrase-encrypted wallets); the time of the reply while the wallet is unlocked "
                       "with no time set, as the GUI holds it for a send's confirmation"},
                  {ResultType::BOOL, "private_keys_enabled",
                   "false if privatekeys are disabled for this wallet (enforced watch-only wallet)"},
                  {ResultType::BOOL, "avoid_reuse", "whether this wallet tracks clean/dirty coins in terms of reuse"},
                  {ResultType::OBJ,
                   "scanning",
                   "current scanning details, or false if no scan is in progress",
                   {
                       {ResultType::NUM, "duration", "elapsed seconds since scan start"},
                       {ResultType::NUM, "progress", "scanning progress percentage [0.0, 1.0]"},
                   },
                   {.no_type_check = true}},
                  {ResultType::BOOL, "descriptors",
                   "whether this wallet uses descriptors for output script management"},
                  {ResultType::BOOL, "external_signer",
                   "whether this wallet is configured to use an external signer such as a hardware wallet"},
                  {ResultType::BOOL, "blank",
                   "Whether this wallet intentionally does not contain any keys, scripts, or descriptors"},
                  {ResultType::NUM_UNIX_TIME, "birthtime", RPCResult::OPTIONAL,
                   "The start time for blocks scanning. It could be modified by (re)importing any descriptor "
                   "with an earlier timestamp."},
                  {ResultType::ARR,
                   "flags",
                   "The flags currently set on the wallet",
                   {{ResultType::STR, "flag", "The name of the flag"}}},
                  LastProcessedBlockDoc(),
              }}},
        .examples = UsageExamples("getwalletinfo"),
        .handler = GetWalletInfo,
    };
}

// The list of flags in the help is computed by `MutableFlagNames` when the method is built, so a
// newly changeable flag appears without an edit here. "value" defaults to true, so naming just a
// flag turns it on. "warnings" is a single string in this reply, unlike the arrays of the other
// commands, because a flag has at most one caveat.
RPCMethod SetWalletFlagMethod()
{
    return {
        .name = "setwalletflag",
        .description = "Change the state of the given wallet flag for a wallet.\n",
        .args =
            {
                {"flag", ArgType::STR, RPCArg::REQUIRED,
                 "The name of the flag to change. Current available flags: " + MutableFlagNames()},
                {"value", ArgType::BOOL, RPCArg::Default{true}, "The new state."},
            },
        .results = {{ResultType::OBJ,
                     "",
                     "",
                     {{ResultType::STR, "flag_name", "The name of the flag that was modified"},
                      {ResultType::BOOL, "flag_state", "The new state of the flag"},
                      {ResultType::STR, "warnings", RPCResult::OPTIONAL, "Any warnings associated with the change"}}}},
        .examples =
            CliUsageExample("setwalletflag", "avoid_reuse") + JsonRpcUsageExample("setwalletflag", "\"avoid_reuse\""),
        .handler = SetWalletFlag,
    };
}

} // namespace wallet
