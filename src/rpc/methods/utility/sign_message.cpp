// Signing a message with a key that comes with the call, and checking such signatures.

#include "common/sign_message.h"
#include "keys/key_io.h"
#include "rpc/method.h"
#include "rpc/methods/utility/utility.h"
#include "rpc/table.h"
#include "util/format.h"

namespace {

/// Its key hash is the hash of plain text, so nobody can sign for it.
constexpr const char* EXAMPLE_KEY_HASH_ADDRESS{"UXbbDMAJhMKnD34vHZ5ffnW4MZBWsmKEj2"};

std::string VerifyCliExample()
{
    return "\nVerify the signature\n" +
           CliUsageExample("verifymessage", strprintf(R"("%s" "signature" "my message")", EXAMPLE_KEY_HASH_ADDRESS));
}

JsonValue VerifyMessage(const RPCCall& call)
{
    const auto outcome{MessageVerify(call.ArgValue<std::string>("address"), call.ArgValue<std::string>("signature"),
                                     call.ArgValue<std::string>("message"))};
    switch (outcome) {
    case MessageVerificationResult::INVALID_ADDRESS:
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address");
    case MessageVerificationResult::ADDRESS_NOT_KEY_HASH:
        throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Address does not refer to key");
    case MessageVerificationResult::MALFORMED_SIGNATURE:
        throw JSONRPCErrorObject(RPC_WRONG_TYPE, "Malformed base64 encoding");
    default: return outcome == MessageVerificationResult::OK;
    }
}

std::string VerifyMessageExamples()
{
    std::string text{"\nUnlock the wallet for 30 seconds\n"};
    text += CliUsageExample("walletpassphrase", R"("my pass phrase" 30)");
    text += "\nCreate the signature\n";
    text += CliUsageExample("signmessage", strprintf(R"("%s" "my message")", EXAMPLE_KEY_HASH_ADDRESS));
    text += VerifyCliExample();
    text += "\nAs a JSON-RPC call\n";
    text +=
        JsonRpcUsageExample("verifymessage", strprintf(R"("%s", "signature", "my message")", EXAMPLE_KEY_HASH_ADDRESS));
    return text;
}

RPCMethod VerifyMessageMethod()
{
    return {
        .name = "verifymessage",
        .description = "Verify a signed message.",
        .args = {{"address", ArgType::STR, RPCArg::REQUIRED, "The quorvane address to use for the signature."},
                 {"signature", ArgType::STR, RPCArg::REQUIRED,
                  "The signature provided by the signer in base 64 encoding (see signmessage)."},
                 {"message", ArgType::STR, RPCArg::REQUIRED, "The message that was signed."}},
        .results = {{ResultType::BOOL, "", "If the signature is verified or not."}},
        .examples = VerifyMessageExamples(),
        .handler = VerifyMessage,
    };
}

JsonValue SignMessageWithPrivKey(const RPCCall& call)
{
    const CKey key{DecodeSecret(call.ArgValue<std::string_view>("privkey"))};
    if (!key.IsValid()) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key");

    std::string signature;
    if (!MessageSign(key, call.ArgValue<std::string>("message"), signature))
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Sign failed");
    return signature;
}

std::string SignMessageExamples()
{
    std::string text{"\nCreate the signature\n"};
    text += CliUsageExample("signmessagewithprivkey", R"("privkey" "my message")");
    text += VerifyCliExample();
    text += "\nAs a JSON-RPC call\n";
    text += JsonRpcUsageExample("signmessagewithprivkey", R"("privkey", "my message")");
    return text;
}

RPCMethod SignMessageWithPrivKeyMethod()
{
    return {
        .name = "signmessagewithprivkey",
        .description = "Sign a message with the private key of an address\n",
        .args = {{"privkey", ArgType::STR, RPCArg::REQUIRED, "The private key to sign the message with."},
                 {"message", ArgType::STR, RPCArg::REQUIRED, "The message to create a signature of."}},
        .results = {{ResultType::STR, "signature", "The signature of the message encoded in base 64"}},
        .examples = SignMessageExamples(),
        .handler = SignMessageWithPrivKey,
    };
}

} // namespace

void RegisterSignMessageRpcMethods(CRPCTable& table)
{
    table.Register("util", {VerifyMessageMethod, SignMessageWithPrivKeyMethod});
}
