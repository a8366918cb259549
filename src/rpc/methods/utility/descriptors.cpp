// Analysing output descriptors, and deriving addresses from them.

#include "keys/key_io.h"
#include "rpc/method.h"
#include "rpc/methods/utility/utility.h"
#include "rpc/parsers.h"
#include "rpc/table.h"
#include "script/descriptor/descriptor.h"

namespace {

/// The first and the last position.
using Range = std::pair<int64_t, int64_t>;

/// One descriptor for each multipath alternative, and never none.
std::vector<std::unique_ptr<Descriptor>> ParseOrThrow(std::string_view text, FlatSigningProvider& keys,
                                                      bool require_checksum)
{
    std::string error;
    auto descriptors{Parse(text, keys, error, require_checksum)};
    if (descriptors.empty()) throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, error);
    return descriptors;
}

JsonValue GetDescriptorInfo(const RPCCall& call)
{
    const auto text{call.ArgValue<std::string_view>("descriptor")};
    FlatSigningProvider keys;
    const auto descriptors{ParseOrThrow(text, keys, /*require_checksum=*/false)};
    const Descriptor& first{*descriptors.front()};

    JsonValue result{JsonValue::Object};
    result.AppendMember("descriptor", first.ToString());
    if (descriptors.size() > 1) {
        JsonValue expansion{JsonValue::Array};
        for (const auto& descriptor : descriptors)
            expansion.Append(descriptor->ToString());
        result.AppendMember("multipath_expansion", std::move(expansion));
    }
    result.AppendMember("checksum", GetDescriptorTextChecksum(text));
    result.AppendMember("isrange", first.IsRange());
    result.AppendMember("issolvable", first.IsSolvable());
    result.AppendMember("hasprivatekeys", !keys.m_keys.empty());
    return result;
}

RPCResults DescriptorInfoDoc()
{
    return {
        {ResultType::STR, "descriptor",
         "The descriptor, without private keys. For a multipath descriptor, only the first will be"
         " returned."},
        {ResultType::ARR,
         "multipath_expansion",
         RPCResult::OPTIONAL,
         "All descriptors produced by expanding multipath derivation elements. Only if the "
         "provided descriptor specifies multipath derivation elements.",
         {{ResultType::STR, "", ""}}},
        {ResultType::STR, "checksum", "The checksum for the input descriptor"},
        {ResultType::BOOL, "isrange", "Whether the descriptor is ranged"},
        {ResultType::BOOL, "issolvable", "Whether the descriptor is solvable"},
        {ResultType::BOOL, "hasprivatekeys", "Whether the input descriptor contained at least one private key"},
    };
}

RPCMethod GetDescriptorInfoMethod()
{
    const std::string example{
        "\"wpkh([d34db33f/84h/0h/0h]0279be667ef9dcbbac55a06295Ce870b07029Bfcdb2dce28d959f2815b16f81798)\""};
    return {
        .name = "getdescriptorinfo",
        .description = "Analyses a descriptor.\n",
        .args = {{"descriptor", ArgType::STR, RPCArg::REQUIRED, "The descriptor."}},
        .results = {{ResultType::OBJ, "", "", DescriptorInfoDoc()}},
        .examples = "Analyse a descriptor\n" + UsageExamples("getdescriptorinfo", example, example),
        .handler = GetDescriptorInfo,
    };
}

void AppendAddresses(const std::vector<CScript>& scripts, JsonValue& addresses)
{
    for (const CScript& script : scripts) {
        CTxDestination destination;
        if (ExtractDestination(script, destination)) {
            addresses.Append(EncodeDestination(destination));
            continue;
        }
        // combo() pays to the bare key among others, and is still useful for the scripts that have an address.
        if (scripts.size() > 1 && std::holds_alternative<PubKeyDestination>(destination)) continue;
        throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Descriptor does not have a corresponding address");
    }
}

JsonValue DeriveAddressesFromDescriptor(const Descriptor& descriptor, Range range, const FlatSigningProvider& keys)
{
    JsonValue addresses{JsonValue::Array};
    for (int64_t position{range.first}; position <= range.second; ++position) {
        FlatSigningProvider expansion;
        std::vector<CScript> scripts;
        if (!descriptor.Expand(static_cast<int>(position), keys, scripts, expansion))
            throw JSONRPCErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Cannot derive script without private keys");
        AppendAddresses(scripts, addresses);
    }
    if (addresses.empty()) throw JSONRPCErrorObject(RPC_GENERAL_ERROR, "Unexpected empty result");
    return addresses;
}

JsonValue DeriveAddresses(const RPCCall& call)
{
    const bool has_range{!call.Arg("range").IsNull()};
    const Range range{has_range ? ParseRangeArg(call.Arg("range")) : Range{0, 0}};
    FlatSigningProvider keys;
    const auto descriptors{
        ParseOrThrow(call.ArgValue<std::string_view>("descriptor"), keys, /*require_checksum=*/true)};

    const Descriptor& first{*descriptors.front()};
    if (has_range && !first.IsRange())
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor");
    if (!has_range && first.IsRange())
        throw JSONRPCErrorObject(RPC_INVALID_PARAMETER, "Range must be specified for a ranged descriptor");
    if (descriptors.size() == 1) return DeriveAddressesFromDescriptor(first, range, keys);

    JsonValue result{JsonValue::Array};
    for (const auto& descriptor : descriptors)
        result.Append(DeriveAddressesFromDescriptor(*descriptor, range, keys));
    return result;
}

constexpr const char* DERIVE_ADDRESSES_DESCRIPTION{
    R"(Derives one or more addresses corresponding to an output descriptor.
Examples of output descriptors are:
    pkh(<pubkey>)                                     P2PKH outputs for the given pubkey
    wpkh(<pubkey>)                                    Native segwit P2PKH outputs for the given pubkey
    sh(multi(<n>,<pubkey>,<pubkey>,...))              P2SH-multisig outputs for the given threshold and pubkeys
    raw(<hex script>)                                 Outputs whose output script equals the specified hex-encoded bytes
    tr(<pubkey>,multi_a(<n>,<pubkey>,<pubkey>,...))   P2TR-multisig outputs for the given threshold and pubkeys

)"
    "In the above, <pubkey> either refers to a fixed public key in hexadecimal notation, or "
    "to an xpub/xprv optionally followed by one"
    "\n"
    "or more path elements separated by \"/\", where \"h\" represents a hardened child key.\n"
    "For more information on output descriptors, see the documentation in the doc/descriptors.md file.\n"};

RPCResults DerivedAddressesDoc()
{
    const RPCResult expansion{ResultType::ARR,
                              "",
                              "The derived addresses for a multipath descriptor expansion",
                              {{ResultType::STR, "address", "the derived address"}}};
    return {
        {"for single derivation descriptors",
         ResultType::ARR,
         "",
         "",
         {{ResultType::STR, "address", "the derived addresses"}}},
        {"for multipath descriptors",
         ResultType::ARR,
         "",
         "The derived addresses for each of the multipath expansions of the descriptor, in "
         "multipath specifier order",
         {expansion}},
    };
}

RPCMethod DeriveAddressesMethod()
{
    const std::string example{
        "\"wpkh([d34db33f/84h/0h/0h]xpub6DJ2dNUysrn5Vt36jH2KLBT2i1auw1tTSSomg8PhqNiUtx8QX2SvC9nrHu"
        "81fT41fvDUnhMjEzQgXnQjKEu3oaqMSzhSrHMxyyoEAmUHQbY/0/*)#cjjspncu\""};
    return {
        .name = "deriveaddresses",
        .description = DERIVE_ADDRESSES_DESCRIPTION,
        .args = {{"descriptor", ArgType::STR, RPCArg::REQUIRED, "The descriptor."},
                 {"range", ArgType::RANGE, RPCArg::OPTIONAL,
                  "If a ranged descriptor is used, this specifies the end or the range (in [begin,end] "
                  "notation) to derive."}},
        .results = DerivedAddressesDoc(),
        .examples = "First three native segwit receive addresses\n" +
                    UsageExamples("deriveaddresses", example + R"( "[0,2]")", example + ", [0,2]"),
        .handler = DeriveAddresses,
    };
}

} // namespace

void RegisterDescriptorRpcMethods(CRPCTable& table)
{
    table.Register("util", {DeriveAddressesMethod, GetDescriptorInfoMethod});
}
