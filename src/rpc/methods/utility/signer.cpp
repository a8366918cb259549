// The devices that the -signer program can reach.

#include "common/args.h"
#include "common/external_signer.h"
#include "common/text_arg.h"
#include "rpc/method.h"
#include "rpc/methods/utility/utility.h"
#include "rpc/table.h"

namespace {

std::vector<ExternalSigner> ListSigners(const std::string& command)
{
    const std::string chain{gArgs.GetChainTypeString()};
    std::vector<ExternalSigner> signers;
    try {
        ExternalSigner::Enumerate(command, signers, chain);
    } catch (const std::exception& error) {
        throw JSONRPCErrorObject(RPC_GENERAL_ERROR, error.what());
    }
    return signers;
}

JsonValue EnumerateSigners(const RPCCall&)
{
    const std::string command{GetTextArg(gArgs, "-signer")};
    if (command.empty()) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Error: restart quorvaned with -signer=<cmd>");

    JsonValue signers{JsonValue::Array};
    for (const ExternalSigner& signer : ListSigners(command)) {
        JsonValue entry{JsonValue::Object};
        entry.AppendMember("fingerprint", signer.m_fingerprint);
        entry.AppendMember("name", signer.m_name);
        signers.Append(std::move(entry));
    }
    JsonValue result{JsonValue::Object};
    result.AppendMember("signers", std::move(signers));
    return result;
}

RPCResults SignerDoc()
{
    return {
        {ResultType::STR_HEX, "fingerprint", "Master key fingerprint"},
        {ResultType::STR, "name", "Device name, the model returned by the signer"},
    };
}

RPCMethod EnumerateSignersMethod()
{
    return {
        .name = "enumeratesigners",
        .description = "Returns a list of external signers from -signer. Signers with duplicate master key "
                       "fingerprints are skipped.",
        .results =
            {{ResultType::OBJ, "", "", {{ResultType::ARR, "signers", "", {{ResultType::OBJ, "", "", SignerDoc()}}}}}},
        .examples = UsageExamples("enumeratesigners"),
        .handler = EnumerateSigners,
    };
}

} // namespace

void RegisterSignerRpcMethods(CRPCTable& table)
{
    table.Register("signer", {EnumerateSignersMethod});
}
