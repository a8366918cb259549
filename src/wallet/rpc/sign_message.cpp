// Signing a message with the key behind one of the wallet's key-hash addresses.

#include "common/sign_message.h"
#include "keys/key_io.h"
#include "rpc/examples.h"
#include "rpc/method.h"
#include "util/sync.h"
#include "wallet/rpc/methods.h"
#include "wallet/rpc/util.h"
#include "wallet/wallet.h"

#include <variant>

namespace wallet {
namespace {

/// Only key-hash addresses sign messages. Its key hash is the hash of plain text, so nobody can sign for it.
constexpr const char* EXAMPLE_KEY_HASH_ADDRESS{"UXbbDMAJhMKnD34vHZ5ffnW4MZBWsmKEj2"};

// Turns the address into a key hash, has the wallet sign with the matching key, and returns the
// signature as a plain string. The wallet lock is held from the unlock check through the signing.
JsonValue SignMessage(const RPCCall& call)
{
    const std::shared_ptr<const CWallet> wallet{GetWalletForJSONRPCRequest(call.request)};
    LOCK(wallet->cs_wallet);
    EnsureWalletIsUnlocked(*wallet);

    const CTxDestination destination{DecodeDestination(call.request.params[0].GetString())};
    // Tested before the address type, so that text which is no address at all gets a different
    // error from a valid address of the wrong kind.
    if (!IsValidDestination(destination)) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address");
    // A script or witness address decodes to another alternative of the variant, so get_if gives
    // null and the call is refused.
    const auto* pkhash{std::get_if<PKHash>(&destination)};
    if (!pkhash) throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Address does not refer to key");

    std::string signature;
    // The signature comes back through the last argument and is used just when the result is OK.
    const SigningResult result{wallet->SignMessage(call.request.params[1].GetString(), *pkhash, signature)};
    // A signing failure is reported as a problem with the address or key; the remaining failures
    // count as wallet errors.
    if (result == SigningResult::SIGNING_FAILED) {
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, SigningResultString(result));
    }
    if (result != SigningResult::OK) throw JSONRPCErrorObject(RPC_WALLET_ERROR, SigningResultString(result));
    return signature;
}

} // namespace

RPCMethod SignMessageMethod()
{
    // Quoted once here, then joined to the message with a space for the command line and with a
    // comma for JSON-RPC.
    const std::string address{std::string{"\""} + EXAMPLE_KEY_HASH_ADDRESS + "\""};
    return {
        .name = "signmessage",
        .description = "Sign a message with the private key of an address" + PASSPHRASE_HELP_NOTE,
        .args =
            {
                {"address", ArgType::STR, RPCArg::REQUIRED, "The quorvane address to use for the private key."},
                {"message", ArgType::STR, RPCArg::REQUIRED, "The message to create a signature of."},
            },
        .results = {{ResultType::STR, "signature", "The signature of the message encoded in base 64"}},
        .examples = "\nUnlock the wallet for 30 seconds\n" +
                    CliUsageExample("walletpassphrase", "\"mypassphrase\" 30") + "\nCreate the signature\n" +
                    CliUsageExample("signmessage", address + " \"my message\"") + "\nVerify the signature\n" +
                    CliUsageExample("verifymessage", address + " \"signature\" \"my message\"") +
                    "\nAs a JSON-RPC call\n" + JsonRpcUsageExample("signmessage", address + ", \"my message\""),
        .handler = SignMessage,
    };
}

} // namespace wallet
