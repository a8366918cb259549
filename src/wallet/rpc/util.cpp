/*
 * Finds the wallet that a request addresses, turns the failures on the way into RPC errors, and
 * supplies argument checks and reply members to the handlers. A path that names a wallet leads
 * through `GetEndpointWalletName` to `InUse`, which holds the command back until that wallet is in
 * use; any other path leads to the default wallet. Management commands resolve just a name with
 * `GetWalletNameFromRequest`, since their wallet need not be loaded. The wallets themselves are
 * reached through the `WalletContext` that the request carries.
 */
#include "wallet/rpc/util.h"

#include "rpc/errors.h"
#include "rpc/request.h"
#include "script/descriptor/descriptor.h"
#include "script/signing_provider.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/sync.h"
#include "util/text.h"
#include "wallet/context.h"
#include "wallet/db/database.h"
#include "wallet/keys/wallet_descriptor.h"
#include "wallet/lifecycle.h"
#include "wallet/wallet.h"

namespace wallet {

std::optional<std::string> GetEndpointWalletName(const JSONRPCRequest& request)
{
    // "/wallet/a%20b" gives "a b", while "/wallet/" alone gives an empty name, which is still a
    // name and not the same as nothing.
    if (!std::string_view{request.uri}.starts_with(WALLET_ENDPOINT_BASE)) return std::nullopt;
    return UrlDecode(std::string_view{request.uri}.substr(WALLET_ENDPOINT_BASE.size()));
}

std::shared_ptr<CWallet> InUse(WalletContext& context, std::shared_ptr<CWallet> wallet)
{
    // A command waits for a wallet of the start, which may still be refused, to be in use before it reads or writes.
    if (!wallet || !WaitUntilInUse(context, *wallet)) {
        throw JSONRPCErrorObject(RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");
    }
    return wallet;
}

std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request)
{
    CheckNonFatal(request.mode == JSONRPCRequest::EXECUTE);
    WalletContext& context{EnsureWalletContext(request.context)};

    // A name in the path is final: when no such wallet is loaded the call fails and does not fall
    // back to the default wallet.
    if (const auto name{GetEndpointWalletName(request)}) return InUse(context, GetWallet(context, *name));

    size_t count{0};
    auto wallet{GetDefaultWallet(context, count)};
    if (wallet) return InUse(context, std::move(wallet));
    // With no default wallet, the count tells the two reasons apart: none loaded, or several with
    // no way to choose.
    if (count == 0) {
        throw JSONRPCErrorObject(RPC_WALLET_NOT_FOUND,
                                 "No wallet is loaded. Load a wallet using loadwallet or create a new one with "
                                 "createwallet. (Note: A default wallet is no longer automatically created)");
    }
    throw JSONRPCErrorObject(RPC_WALLET_NOT_SPECIFIED,
                             "Multiple wallets are loaded. Please select which wallet to use by requesting the RPC "
                             "through the /wallet/<walletname> URI path.");
}

std::string GetWalletNameFromRequest(const JSONRPCRequest& request, const std::optional<std::string>& wallet_name)
{
    if (auto endpoint{GetEndpointWalletName(request)}) {
        // The normalised names are compared, so two spellings of one wallet agree. The path's own
        // spelling is what is returned.
        if (wallet_name && WalletNameOf(*wallet_name) != WalletNameOf(*endpoint)) {
            throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                     "The RPC endpoint wallet and the wallet name parameter specify different wallets");
        }
        return *endpoint;
    }
    if (!wallet_name) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER,
                                 "Either the RPC endpoint wallet or the wallet name parameter must be provided");
    }
    return *wallet_name;
}

WalletContext& EnsureWalletContext(const std::any& context)
{
    // The pointer form of `any_cast` gives null for an empty or differently typed context where
    // the reference form would throw `std::bad_any_cast`. The stored pointer may itself be null,
    // hence the second test.
    const auto* slot{std::any_cast<WalletContext*>(&context)};
    if (!slot || !*slot) throw JSONRPCErrorObject(RPC_INTERNAL_ERROR, "Wallet context not found");
    return **slot;
}

void ThrowWalletLoadError(const std::shared_ptr<CWallet>& wallet, DatabaseStatus status, const bilingual_str& error)
{
    // The status and error count only when there is no wallet. Statuses not listed below keep the
    // general `RPC_WALLET_ERROR`.
    if (wallet) return;
    RPCErrorCode code{RPC_WALLET_ERROR};
    switch (status) {
    case DatabaseStatus::FAILED_BAD_FORMAT:
    case DatabaseStatus::FAILED_LEGACY_DISABLED:
    case DatabaseStatus::FAILED_NOT_FOUND: code = RPC_WALLET_NOT_FOUND; break;
    case DatabaseStatus::FAILED_ALREADY_LOADED: code = RPC_WALLET_ALREADY_LOADED; break;
    case DatabaseStatus::FAILED_ALREADY_EXISTS: code = RPC_WALLET_ALREADY_EXISTS; break;
    case DatabaseStatus::FAILED_ENCRYPT: code = RPC_WALLET_ENCRYPTION_FAILED; break;
    case DatabaseStatus::FAILED_INVALID_BACKUP_FILE:
    case DatabaseStatus::FAILED_NEW_UNNAMED: code = RPC_INVALID_PARAMETER; break;
    default: break;
    }
    throw JSONRPCErrorObject(code, error.untranslated);
}

std::string LabelFromValue(const JsonValue& value)
{
    if (value.IsNull()) return {};
    std::string label{value.GetString()};
    if (label == "*") throw JSONRPCErrorObject(RPC_WALLET_INVALID_LABEL, "Invalid label name");
    return label;
}

namespace {

[[noreturn]] void ThrowWalletLocked()
{
    throw JSONRPCErrorObject(RPC_WALLET_LOCKED,
                             "Error: Please enter the wallet passphrase with walletpassphrase first.");
}

} // namespace

uint64_t EnsureWalletIsUnlocked(const CWallet& wallet)
{
    const std::optional<uint64_t> unlock{wallet.CurrentUnlock()};
    if (!unlock) ThrowWalletLocked();
    return *unlock;
}

void EnsureWalletStillUnlocked(const CWallet& wallet, std::optional<uint64_t> found)
{
    // Compares the unlock, not just the locked state: if the wallet was locked and unlocked again,
    // the current value differs from `found` and the payment is refused. An empty `found` skips
    // the check.
    if (found && wallet.CurrentUnlock() != found) ThrowWalletLocked();
}

bool GetAvoidReuseFlag(const CWallet& wallet, const JsonValue& value)
{
    const bool can_avoid_reuse{wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)};
    // Null takes the wallet's flag, false is accepted for every wallet, and true needs the flag.
    if (value.IsNull()) return can_avoid_reuse;
    const bool avoid_reuse{value.GetBool()};
    if (avoid_reuse && !can_avoid_reuse) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, "wallet does not have the \"avoid reuse\" feature enabled");
    }
    return avoid_reuse;
}

void PushParentDescriptors(const CWallet& wallet, const CScript& script, JsonValue& entry)
{
    JsonValue parent_descs{JsonValue::Array};
    for (const WalletDescriptor& desc : wallet.GetParentDescriptors(script)) {
        // Stays empty, so the text must come from the descriptor and its cache, without private
        // keys.
        FlatSigningProvider dummy_provider;
        std::string desc_str;
        // Only the cache of a wallet written before it kept the keys of the last hardened steps lacks them, and while
        // such a wallet is locked nothing can make them; its first unlock writes them.
        if (!desc.descriptor->ToNormalizedString(dummy_provider, desc_str, &desc.cache)) {
            CheckNonFatal(wallet.IsLocked());
            continue;
        }
        parent_descs.Append(std::move(desc_str));
    }
    entry.SetMember("parent_descs", std::move(parent_descs));
}

void AppendLastProcessedBlock(JsonValue& entry, const CWallet& wallet)
{
    // The hash and height are two reads; the lock keeps a new block from coming between them.
    AssertLockHeld(wallet.cs_wallet);
    JsonValue block{JsonValue::Object};
    block.AppendMember("hash", wallet.GetLastBlockHash().GetHex());
    block.AppendMember("height", wallet.GetLastBlockHeight());
    entry.SetMember("lastprocessedblock", std::move(block));
}

fs::path PathFromUtf8Arg(std::string_view text)
{
    // Checked before the conversion, so that malformed bytes never reach `PathFromUtf8`.
    if (!IsValidUtf8(text)) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Path is not valid UTF-8 text");
    return PathFromUtf8(text);
}

const RPCResult& LastProcessedBlockDoc()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const RPCResult doc{ResultType::OBJ,
                               "lastprocessedblock",
                               "hash and height of the block this information was generated on",
                               {
                                   {ResultType::STR_HEX, "hash", "hash of the block this information was generated on"},
                                   {ResultType::NUM, "height", "height of the block this information was generated on"},
                               }};
    return doc;
}

} // namespace wallet
