/*
 * Looks up the key or script behind a hash in the provider and turns what it finds into JSON
 * members. The two script hash overloads hand a found script to ProcessSubScript, which applies
 * this same visitor to the destination the script pays to, so a witness script inside a script
 * hash gives one `embedded` object within another. A failed lookup adds no members.
 */
#include "wallet/address_description.h"

#include "crypto/ripemd160.h"
#include "keys/key_io.h"
#include "keys/pubkey.h"
#include "rpc/result_helpers.h"
#include "script/script.h"
#include "script/signing_provider.h"
#include "script/solver.h"
#include "util/encodings.h"

#include <vector>

namespace wallet {

void DescribeWalletAddressVisitor::ProcessSubScript(const CScript& subscript, JsonValue& obj) const
{
    std::vector<std::vector<uint8_t>> solutions;
    const TxoutType which_type{Solver(subscript, solutions)};
    obj.SetMember("script", GetTxnOutputType(which_type));
    obj.SetMember("hex", HexStr(subscript));

    CTxDestination embedded;
    if (ExtractDestination(subscript, embedded)) {
        // The embedded object first takes the generic description, then what our own keys add to it.
        JsonValue subobj{DescribeDestination(embedded)};
        subobj.MergeMembers(std::visit(*this, embedded));
        subobj.SetMember("address", EncodeDestination(embedded));
        subobj.SetMember("scriptPubKey", HexStr(subscript));
        // Lifts the key to the outer object, so that a script hash wrapping a witness key hash
        // shows it too; this has to come before `subobj` is moved from.
        if (subobj.HasMember("pubkey")) obj.SetMember("pubkey", subobj["pubkey"]);
        obj.SetMember("embedded", std::move(subobj));
    } else if (which_type == TxoutType::MULTISIG) {
        // Solutions are the threshold, the keys, then the number of keys.
        obj.SetMember("sigsrequired", solutions.front()[0]);
        JsonValue pubkeys{JsonValue::Array};
        // Skips the threshold in front and the key count at the back: a 2-of-3 script has five
        // solutions, and i runs from 1 to 3.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            const CPubKey key{solutions[i]};
            pubkeys.Append(HexStr(key));
        }
        obj.SetMember("pubkeys", std::move(pubkeys));
    }
}

JsonValue DescribeWalletAddressVisitor::operator()(const PKHash& pkhash) const
{
    JsonValue obj{JsonValue::Object};
    CPubKey vchPubKey;
    if (m_provider && m_provider->GetPubKey(ToKeyID(pkhash), vchPubKey)) {
        obj.SetMember("pubkey", HexStr(vchPubKey));
        obj.SetMember("iscompressed", vchPubKey.IsCompressed());
    }
    return obj;
}

JsonValue DescribeWalletAddressVisitor::operator()(const ScriptHash& scripthash) const
{
    JsonValue obj{JsonValue::Object};
    CScript subscript;
    if (m_provider && m_provider->GetCScript(ToScriptID(scripthash), subscript)) ProcessSubScript(subscript, obj);
    return obj;
}

JsonValue DescribeWalletAddressVisitor::operator()(const WitnessV0KeyHash& id) const
{
    JsonValue obj{JsonValue::Object};
    CPubKey pubkey;
    if (m_provider && m_provider->GetPubKey(ToKeyID(id), pubkey)) obj.SetMember("pubkey", HexStr(pubkey));
    return obj;
}

JsonValue DescribeWalletAddressVisitor::operator()(const WitnessV0ScriptHash& id) const
{
    JsonValue obj{JsonValue::Object};
    CScript subscript;
    uint160 script_id;
    // The witness program is the script's SHA256 and a script id is RIPEMD160 over that SHA256, so
    // one more hash gives the id to look up.
    CRIPEMD160().Write(id.begin(), id.size()).Finalize(script_id.begin());
    if (m_provider && m_provider->GetCScript(CScriptID{script_id}, subscript)) ProcessSubScript(subscript, obj);
    return obj;
}

} // namespace wallet
