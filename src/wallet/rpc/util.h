#pragma once

// What every wallet command shares: finding the wallet a request addresses, reconciling a wallet named by argument
// with the one named by the path, turning a failed load into an error, and a few pieces of arguments and results.
// Each throws the error object of `JSONRPCErrorObject`.

#include "rpc/result.h"
#include "util/fs.h"
#include "util/translation.h"
#include "wallet/wallet.h"
#include "json/json_value.h"

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class CScript;
struct JSONRPCRequest;

namespace wallet {

struct WalletContext;
enum class DatabaseStatus;

/// The start of an HTTP path that names a wallet.
inline constexpr std::string_view WALLET_ENDPOINT_BASE{"/wallet/"};

/// Ends the description of every command that needs the private keys of an encrypted wallet.
inline const std::string PASSPHRASE_HELP_NOTE{
    "\nRequires wallet passphrase to be set with walletpassphrase call if wallet is encrypted.\n"};

/// The wallet that the request addresses: the one its path names, else the only one loaded, once it is in use (a
/// wallet of the start is not until the start has judged it). Never null; the caller keeps it for the whole call, so
/// that an unload meanwhile cannot free it.
std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request);
/// `wallet` once it is in use (`WaitUntilInUse`); throws the error of a wallet that is not loaded where it is null or
/// leaves the list first.
std::shared_ptr<CWallet> InUse(WalletContext& context, std::shared_ptr<CWallet> wallet);

/// The percent-decoded rest of a path that begins with `WALLET_ENDPOINT_BASE`; nothing for any other path.
std::optional<std::string> GetEndpointWalletName(const JSONRPCRequest& request);

/// The wallet that a management command acts on: the path's, or the `wallet_name` argument's when the path names
/// none. Refuses both when they differ, and neither.
std::string GetWalletNameFromRequest(const JSONRPCRequest& request, const std::optional<std::string>& wallet_name);

/// The wallet context that the wallet's registration puts into every request.
WalletContext& EnsureWalletContext(const std::any& context);

/// Does nothing when a load, creation or restore gave a wallet; otherwise throws the loader's error with the code
/// that its status calls for.
void ThrowWalletLoadError(const std::shared_ptr<CWallet>& wallet, DatabaseStatus status, const bilingual_str& error);

/// The label that a value gives: empty for null, and never "*".
std::string LabelFromValue(const JsonValue& value);

/// Refuses a wallet that is encrypted and locked. Returns the unlock that it found (`CWallet::CurrentUnlock`).
uint64_t EnsureWalletIsUnlocked(const CWallet& wallet);
/// Refuses, as `EnsureWalletIsUnlocked` does, a payment that found the wallet unlocked by `found` (what
/// `CWallet::CurrentUnlock` said when it chose what to sign) and let `cs_wallet` go since, once that unlock has ended:
/// what it signed meanwhile may lack the keys that the lock took away.
void EnsureWalletStillUnlocked(const CWallet& wallet, std::optional<uint64_t> found);

/// Whether to leave reused addresses alone: the wallet's flag unless `value` says otherwise, and only if it has it.
bool GetAvoidReuseFlag(const CWallet& wallet, const JsonValue& value);

/// Sets `entry`'s "parent_descs" to the normalised descriptors that provide `script`. A locked wallet leaves out those
/// whose text needs a private key: the keys of the last hardened steps that its cache lacks until the first unlock.
void PushParentDescriptors(const CWallet& wallet, const CScript& script, JsonValue& entry)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet);

/// Sets `entry`'s "lastprocessedblock" to the hash and height of the wallet's last block. The caller holds
/// `cs_wallet`, and the wallet has processed a block.
void AppendLastProcessedBlock(JsonValue& entry, const CWallet& wallet);

/// Imports one element of an `importdescriptors` request and returns its result, which reports the request's own
/// failures. The caller holds `cs_wallet` and the relock mutex and the rescan reservation, has made sure that the
/// wallet is unlocked, and passes a creation time of at least 1.
JsonValue ProcessDescriptorImport(CWallet& wallet, const JsonValue& data, int64_t timestamp);

/// The path that an argument names. Text that is not UTF-8 fails the call with -1, since no path could show it.
fs::path PathFromUtf8Arg(std::string_view text);

/// The description of the "lastprocessedblock" member.
const RPCResult& LastProcessedBlockDoc();

} // namespace wallet
