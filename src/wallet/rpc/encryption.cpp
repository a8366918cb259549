// Encrypting a wallet, unlocking it for a while, locking it again and changing its pass phrase.

#include "rpc/examples.h"
#include "rpc/method.h"
#include "support/secure_allocator.h"
#include "util/scheduler.h"
#include "util/stop_requested.h"
#include "util/sync.h"
#include "util/time.h"
#include "util/translation.h"
#include "wallet/context.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

namespace wallet {
namespace {

/// The longest that one call unlocks a wallet for, about three years.
constexpr int64_t MAX_UNLOCK_SECONDS{100'000'000};

/// How soon a relock that found the wallet busy tries again.
constexpr std::chrono::milliseconds RELOCK_RETRY_DELAY{250};

const std::string EXAMPLE_PASSPHRASE{"\"my pass phrase\""};

/// A pass phrase argument in locked memory, wiped when it goes.
SecureString PassphraseArg(const RPCCall& call, std::string_view name)
{
    SecureString passphrase;
    passphrase.reserve(100);
    const std::string& given{call.Arg(name).GetString()};
    passphrase.assign(given.begin(), given.end());
    return passphrase;
}

bool HasZeroByte(const SecureString& text)
{
    return std::find(text.begin(), text.end(), '\0') != text.end();
}

void RefuseDuringUnlockedRescan(const CWallet& wallet, std::string_view action)
{
    if (wallet.IsScanningWithPassphrase()) {
        throw JSONRPCErrorObject(RPC_WALLET_ERROR,
                                 "Error: the wallet is currently being used to rescan the blockchain for related "
                                 "transactions. Please call `abortrescan` before " +
                                     std::string{action} + ".");
    }
}

/// A damaged file found by an unlock or a change of pass phrase is an error of the wallet, never a wrong pass phrase.
[[noreturn]] void ThrowCorrupted(const WalletCorruptedError& error)
{
    throw JSONRPCErrorObject(RPC_WALLET_ERROR, error.what());
}

void RefuseUnencrypted(const CWallet& wallet, std::string_view method)
{
    if (!wallet.HasEncryptionKeys()) {
        throw JSONRPCErrorObject(RPC_WALLET_WRONG_ENCRYPTION_STATE, "Error: running with an unencrypted wallet, but " +
                                                                        std::string{method} + " was called.");
    }
}

/// Locks the wallet unless a later unlock or a lock has replaced the one that scheduled this. The scheduler's thread
/// also delivers the chain's notifications, so it never waits for a wallet that is busy under the relock mutex (a
/// rescan holds it for as long as it runs): it tries again a little later instead.
void Relock(std::weak_ptr<CWallet> weak_wallet, int64_t relock_time, CScheduler* scheduler)
{
    const std::shared_ptr<CWallet> wallet{weak_wallet.lock()};
    if (!wallet) return;
    TRY_LOCK(wallet->m_relock_mutex, relock_lock);
    if (!relock_lock) {
        scheduler->scheduleAfter([weak_wallet, relock_time, scheduler] { Relock(weak_wallet, relock_time, scheduler); },
                                 RELOCK_RETRY_DELAY);
        return;
    }
    LOCK(wallet->cs_wallet);
    if (wallet->m_relock_time != relock_time) return;
    wallet->Lock();
    wallet->m_relock_time = 0;
}

JsonValue WalletPassphrase(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    int64_t timeout;
    int64_t relock_time;
    {
        LOCK(wallet->m_unlock_mutex);
        RefuseUnencrypted(*wallet, "walletpassphrase");
        const SecureString passphrase{PassphraseArg(call, "passphrase")};
        timeout = call.Arg("timeout").GetInt<int64_t>();
        if (timeout < 0) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Timeout cannot be negative.");
        timeout = std::min(timeout, MAX_UNLOCK_SECONDS);
        if (passphrase.empty()) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "passphrase cannot be empty");
        // The keys' first check of a long cache runs before the wallet's lock is taken, so that nothing waits on it,
        // and after the arguments are known good, so that a call that is refused derives nothing.
        wallet->CheckCachesBeforeUnlock(passphrase);
        {
            LOCK(wallet->cs_wallet);
            bool unlocked;
            try {
                unlocked = wallet->Unlock(passphrase);
            } catch (const WalletCorruptedError& error) {
                ThrowCorrupted(error);
            }
            if (!unlocked) {
                if (HasZeroByte(passphrase)) {
                    throw JSONRPCErrorObject(
                        RPC_WALLET_WRONG_PASSPHRASE,
                        "Error: The wallet passphrase entered is incorrect. It contains a null character (ie - a zero "
                        "byte). If the passphrase was set with a version of this software prior to 25.0, please try "
                        "again with only the characters up to — but not including — the first null character. If "
                        "this is successful, please set a new passphrase to avoid this issue in the future.");
                }
                throw JSONRPCErrorObject(RPC_WALLET_WRONG_PASSPHRASE,
                                         "Error: The wallet passphrase entered was incorrect.");
            }
            // The unlock stands whether or not the pool fills, and so does its relock: a caller told that the call
            // failed would not lock the wallet again.
            try {
                wallet->TopUpKeyPool();
            } catch (const std::exception& e) {
                wallet->WalletLogPrintf("Warning: the key pool could not be topped up: %s\n", e.what());
            } catch (const util::StopRequested&) {
                wallet->WalletLogPrintf("The key pool was not topped up: the node is stopping\n");
            }
            relock_time = GetTimeSeconds() + timeout;
            wallet->m_relock_time = relock_time;
        }

        // Scheduled with the wallet lock let go, so that this never waits for the scheduler while holding it.
        CScheduler* scheduler{EnsureWalletContext(call.context).scheduler};
        const std::weak_ptr<CWallet> weak_wallet{wallet};
        if (scheduler) {
            scheduler->scheduleAfter(
                [weak_wallet, relock_time, scheduler] { Relock(weak_wallet, relock_time, scheduler); },
                std::chrono::seconds{timeout});
        }
    }
    return JsonValue{};
}

JsonValue WalletLock(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    RefuseUnencrypted(*wallet, "walletlock");
    RefuseDuringUnlockedRescan(*wallet, "locking the wallet");
    LOCK2(wallet->m_relock_mutex, wallet->cs_wallet);
    wallet->Lock();
    wallet->m_relock_time = 0;
    return JsonValue{};
}

JsonValue WalletPassphraseChange(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    RefuseUnencrypted(*wallet, "walletpassphrasechange");
    RefuseDuringUnlockedRescan(*wallet, "changing the passphrase");
    const SecureString old_passphrase{PassphraseArg(call, "oldpassphrase")};
    const SecureString new_passphrase{PassphraseArg(call, "newpassphrase")};
    if (old_passphrase.empty() || new_passphrase.empty()) {
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "passphrase cannot be empty");
    }
    // The old pass phrase unlocks, so the keys' first check of a long cache runs before the wallet's locks are taken.
    wallet->CheckCachesBeforeUnlock(old_passphrase);
    LOCK2(wallet->m_relock_mutex, wallet->cs_wallet);
    bool changed;
    try {
        changed = wallet->ChangeWalletPassphrase(old_passphrase, new_passphrase);
    } catch (const WalletCorruptedError& error) {
        // A refused change leaves the wallet locked, so no relock is pending any more.
        wallet->m_relock_time = 0;
        ThrowCorrupted(error);
    } catch (const std::runtime_error& error) {
        // As above; the record could not be written.
        wallet->m_relock_time = 0;
        throw JSONRPCErrorObject(RPC_WALLET_ERROR, error.what());
    }
    if (!changed) {
        if (wallet->IsLocked()) wallet->m_relock_time = 0;
        if (HasZeroByte(old_passphrase)) {
            throw JSONRPCErrorObject(
                RPC_WALLET_WRONG_PASSPHRASE,
                "Error: The old wallet passphrase entered is incorrect. It contains a null character (ie - a zero "
                "byte). If the old passphrase was set with a version of this software prior to 25.0, please try again "
                "with only the characters up to — but not including — the first null character.");
        }
        throw JSONRPCErrorObject(RPC_WALLET_WRONG_PASSPHRASE, "Error: The wallet passphrase entered was incorrect.");
    }
    return JsonValue{};
}

JsonValue EncryptWallet(const RPCCall& call)
{
    const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw JSONRPCErrorObject(RPC_WALLET_ENCRYPTION_FAILED,
                                 "Error: wallet does not contain private keys, nothing to encrypt.");
    }
    const auto refuse_encrypted{[&] {
        if (!wallet->HasEncryptionKeys()) return;
        throw JSONRPCErrorObject(RPC_WALLET_WRONG_ENCRYPTION_STATE,
                                 "Error: running with an encrypted wallet, but encryptwallet was called.");
    }};
    refuse_encrypted();
    RefuseDuringUnlockedRescan(*wallet, "encrypting the wallet");
    LOCK2(wallet->m_relock_mutex, wallet->cs_wallet);
    // Another call may have encrypted the wallet while this one waited for the locks: it is told so, as a later call
    // would be, rather than that its own encryption failed.
    refuse_encrypted();

    const SecureString passphrase{PassphraseArg(call, "passphrase")};
    if (passphrase.empty()) throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "passphrase cannot be empty");
    std::vector<bilingual_str> warnings;
    if (!wallet->EncryptWallet(passphrase, &warnings)) {
        // A failure says why when the wallet knows, and whether the node stops for it. One that left the wallet
        // encrypted, as its file most likely holds it, must not be taken for one that left it in the clear.
        std::string message{wallet->HasEncryptionKeys() ? "Error: The encryption of the wallet could not be completed."
                                                        : "Error: Failed to encrypt the wallet."};
        for (const bilingual_str& warning : warnings)
            message += " " + warning.untranslated;
        throw JSONRPCErrorObject(RPC_WALLET_ENCRYPTION_FAILED, message);
    }
    // What failed after the encryption committed is told beside the success, which still asks for the backup that
    // the new seed needs.
    std::string result{"wallet encrypted; The keypool has been flushed and a new HD seed was generated. You need to "
                       "make a new backup with the backupwallet RPC."};
    for (const bilingual_str& warning : warnings)
        result += " Warning: " + warning.untranslated;
    return result;
}

} // namespace

RPCMethod WalletPassphraseMethod()
{
    return {
        .name = "walletpassphrase",
        .description = "Stores the wallet decryption key in memory for 'timeout' seconds.\nThis is needed prior to "
                       "performing transactions related to private keys such as sending quorvanes\n\nNote:\nIssuing "
                       "the walletpassphrase command while the wallet is already unlocked will set a new "
                       "unlock\ntime that overrides the old one.\n",
        .args =
            {
                {"passphrase", ArgType::STR, RPCArg::REQUIRED, "The wallet passphrase"},
                {"timeout", ArgType::NUM, RPCArg::REQUIRED,
                 "The time to keep the decryption key in seconds; capped at 100000000 (~3 years)."},
            },
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = "\nUnlock the wallet for 60 seconds\n" +
                    CliUsageExample("walletpassphrase", EXAMPLE_PASSPHRASE + " 60") +
                    "\nLock the wallet again (before 60 seconds)\n" + CliUsageExample("walletlock", "") +
                    "\nAs a JSON-RPC call\n" + JsonRpcUsageExample("walletpassphrase", EXAMPLE_PASSPHRASE + ", 60"),
        .handler = WalletPassphrase,
    };
}

RPCMethod WalletLockMethod()
{
    return {
        .name = "walletlock",
        .description = "Removes the wallet encryption key from memory, locking the wallet.\nAfter calling this method, "
                       "you will need to call walletpassphrase again\nbefore being able to call any methods which "
                       "require the wallet to be unlocked.\n",
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = "\nSet the passphrase for 2 minutes to perform a transaction\n" +
                    CliUsageExample("walletpassphrase", EXAMPLE_PASSPHRASE + " 120") +
                    "\nPerform a send (requires passphrase set)\n" +
                    CliUsageExample("sendtoaddress", "\"" + EXAMPLE_ADDRESSES[0] + "\" 1.0") +
                    "\nClear the passphrase since we are done before 2 minutes is up\n" +
                    CliUsageExample("walletlock", "") + "\nAs a JSON-RPC call\n" +
                    JsonRpcUsageExample("walletlock", ""),
        .handler = WalletLock,
    };
}

RPCMethod WalletPassphraseChangeMethod()
{
    return {
        .name = "walletpassphrasechange",
        .description = "Changes the wallet passphrase from 'oldpassphrase' to 'newpassphrase'.\n",
        .args =
            {
                {"oldpassphrase", ArgType::STR, RPCArg::REQUIRED, "The current passphrase"},
                {"newpassphrase", ArgType::STR, RPCArg::REQUIRED, "The new passphrase"},
            },
        .results = {{ResultType::JSON_NULL, "", ""}},
        .examples = CliUsageExample("walletpassphrasechange", "\"old one\" \"new one\"") +
                    JsonRpcUsageExample("walletpassphrasechange", "\"old one\", \"new one\""),
        .handler = WalletPassphraseChange,
    };
}

RPCMethod EncryptWalletMethod()
{
    return {
        .name = "encryptwallet",
        .description =
            "Encrypts the wallet with 'passphrase'. This is for first time encryption.\nAfter this, any calls that "
            "interact with private keys such as sending or signing \nwill require the passphrase to be set prior to "
            "making these calls.\nUse the walletpassphrase call for this, and then walletlock call.\nIf the wallet is "
            "already encrypted, use the walletpassphrasechange call.\n** IMPORTANT **\nFor security reasons, the "
            "encryption process will generate a new HD seed, resulting\nin the creation of a fresh set of active "
            "descriptors. Therefore, it is crucial to\nsecurely back up the newly generated wallet file using the "
            "backupwallet RPC.\n",
        .args = {{"passphrase", ArgType::STR, RPCArg::REQUIRED,
                  "The pass phrase to encrypt the wallet with. It must be at least 1 character, but should be long."}},
        .results = {{ResultType::STR, "", "A string with further instructions"}},
        .examples = "\nEncrypt your wallet\n" + CliUsageExample("encryptwallet", EXAMPLE_PASSPHRASE) +
                    "\nNow set the passphrase to use the wallet, such as for signing or sending quorvane\n" +
                    CliUsageExample("walletpassphrase", EXAMPLE_PASSPHRASE + " 60") +
                    "\nNow we can do something like sign\n" +
                    CliUsageExample("signmessage", "\"address\" \"test message\"") +
                    "\nNow lock the wallet again by removing the passphrase\n" + CliUsageExample("walletlock", "") +
                    "\nAs a JSON-RPC call\n" + JsonRpcUsageExample("encryptwallet", EXAMPLE_PASSPHRASE),
        .handler = EncryptWallet,
    };
}

} // namespace wallet
