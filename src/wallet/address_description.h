#pragma once

#include "keys/destination.h"
#include "json/json_value.h"

class CScript;
class SigningProvider;

namespace wallet {

/// Describes what the wallet's keys and scripts reveal about an address: the key behind a key hash, and for a script
/// hash its script with, recursively, the address that script pays to or the keys of a bare multisig. Uses only the
/// provider it is given, which may be null; without it, or when it knows nothing of the address, every description is
/// an empty object. Changes nothing; each call builds a new object.
class DescribeWalletAddressVisitor
{
public:
    explicit DescribeWalletAddressVisitor(const SigningProvider* provider) : m_provider{provider} {}

    JsonValue operator()(const CNoDestination&) const { return JsonValue{JsonValue::Object}; }
    JsonValue operator()(const PubKeyDestination&) const { return JsonValue{JsonValue::Object}; }
    JsonValue operator()(const PKHash& pkhash) const;
    JsonValue operator()(const ScriptHash& scripthash) const;
    JsonValue operator()(const WitnessV0KeyHash& id) const;
    JsonValue operator()(const WitnessV0ScriptHash& id) const;
    JsonValue operator()(const WitnessV1Taproot&) const { return JsonValue{JsonValue::Object}; }
    JsonValue operator()(const PayToAnchor&) const { return JsonValue{JsonValue::Object}; }
    JsonValue operator()(const WitnessUnknown&) const { return JsonValue{JsonValue::Object}; }

    /// Adds the type and hex of a script that an address commits to, and what the script itself pays to.
    void ProcessSubScript(const CScript& subscript, JsonValue& obj) const;

private:
    const SigningProvider* m_provider;
};

} // namespace wallet
