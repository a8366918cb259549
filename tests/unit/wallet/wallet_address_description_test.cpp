/*
 * Checks the JSON that DescribeWalletAddressVisitor gives for key hash, script hash, witness and
 * taproot destinations. Each case expands a descriptor, extracts the destination of its first
 * script and visits it with a signing provider, so the result depends on which keys and scripts
 * that provider knows. Expected values are rebuilt from the numbered test keys, where $A is key 1,
 * $B key 2 and $C key 3.
 */
#include "wallet/address_description.h"

#include "keys/key_io.h"
#include "script/signing_provider.h"
#include "unit/support/descriptors.h"
#include "util/encodings.h"

#include <gtest/gtest.h>

namespace wallet {
namespace {

/// The address of a descriptor's first output, described through the provider that the descriptor filled.
JsonValue Describe(const ExpandedDescriptor& expanded)
{
    CTxDestination dest;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(ExtractDestination(expanded.scripts.at(0), dest));
    return std::visit(DescribeWalletAddressVisitor{&expanded.provider}, dest);
}

std::string KeyHex(uint8_t number, bool compressed = true)
{
    return HexStr(SmallKey(number, compressed).GetPubKey());
}

TEST(DescribeWalletAddress, KeyHashesShowTheirKey)
{
    const JsonValue compressed{Describe(ExpandedDescriptor{"pkh($A)"})};
    EXPECT_EQ(compressed["pubkey"].GetString(), KeyHex(1));
    // A compressed key has 33 bytes, hence 66 hex digits; the uncompressed one below has 65 bytes
    // and 130 digits.
    EXPECT_EQ(compressed["pubkey"].GetString().size(), 66u);
    EXPECT_TRUE(compressed["iscompressed"].IsTrue());

    const JsonValue uncompressed{Describe(ExpandedDescriptor{"pkh($U)"})};
    EXPECT_EQ(uncompressed["pubkey"].GetString().size(), 130u);
    EXPECT_TRUE(uncompressed["iscompressed"].IsFalse());

    const JsonValue witness{Describe(ExpandedDescriptor{"wpkh($B)"})};
    // Comparing the whole list of keys also proves that `iscompressed` is absent for a witness key
    // hash.
    EXPECT_EQ(witness.GetKeys(), std::vector<std::string>{"pubkey"});
    EXPECT_EQ(witness["pubkey"].GetString(), KeyHex(2));
}

TEST(DescribeWalletAddress, WrappedWitnessKeyHashIsEmbedded)
{
    const ExpandedDescriptor expanded{"sh(wpkh($A))"};
    const JsonValue obj{Describe(expanded)};
    // The script that the script hash commits to. It is expected twice: as `hex` on the outside
    // and as `scriptPubKey` of the embedded address.
    const CScript inner{GetScriptForDestination(WitnessV0KeyHash{SmallKey(1).GetPubKey()})};

    EXPECT_EQ(obj["script"].GetString(), "witness_v0_keyhash");
    EXPECT_EQ(obj["hex"].GetString(), HexStr(inner));
    EXPECT_EQ(obj["pubkey"].GetString(), KeyHex(1));
    const JsonValue& embedded{obj["embedded"]};
    ASSERT_TRUE(embedded.IsObject());
    // The embedded object describes the inner address in its own right: a key hash and not a
    // script, though the outer address is a script hash.
    EXPECT_TRUE(embedded["isscript"].IsFalse());
    EXPECT_TRUE(embedded["iswitness"].IsTrue());
    EXPECT_EQ(embedded["pubkey"].GetString(), KeyHex(1));
    EXPECT_EQ(embedded["address"].GetString(), EncodeDestination(WitnessV0KeyHash{SmallKey(1).GetPubKey()}));
    EXPECT_EQ(embedded["scriptPubKey"].GetString(), HexStr(inner));
}

TEST(DescribeWalletAddress, WrappedMultisigListsItsKeys)
{
    for (const char* text : {"sh(multi(2,$A,$B,$C))", "wsh(multi(2,$A,$B,$C))"}) {
        SCOPED_TRACE(text);
        const JsonValue obj{Describe(ExpandedDescriptor{text})};
        EXPECT_EQ(obj["script"].GetString(), "multisig");
        EXPECT_EQ(obj["sigsrequired"].GetInt<int>(), 2);
        ASSERT_EQ(obj["pubkeys"].size(), 3u);
        // `multi` keeps its keys in the order written, so index 0 holds key 1 and index 2 holds
        // key 3.
        for (uint8_t i{0}; i < 3; ++i)
            EXPECT_EQ(obj["pubkeys"][i].GetString(), KeyHex(i + 1));
        // A bare multisig script has no address to embed, and with three keys there is no single
        // one to report.
        EXPECT_FALSE(obj.HasMember("embedded"));
        EXPECT_FALSE(obj.HasMember("pubkey"));
    }
}

TEST(DescribeWalletAddress, UnknownScriptsAndTaprootAreEmpty)
{
    const ExpandedDescriptor wrapped{"sh(wpkh($A))"};
    CTxDestination dest;
    ASSERT_TRUE(ExtractDestination(wrapped.scripts.at(0), dest));
    // A hash does not reveal its script, so a provider that knows nothing leaves the description
    // empty, as does a null one.
    const FlatSigningProvider nothing;
    EXPECT_TRUE(std::visit(DescribeWalletAddressVisitor{&nothing}, dest).empty());
    EXPECT_TRUE(std::visit(DescribeWalletAddressVisitor{nullptr}, dest).empty());

    // The provider is filled here, so the empty object comes from the kind of destination and not
    // from missing keys.
    const JsonValue taproot{Describe(ExpandedDescriptor{"tr($A)"})};
    EXPECT_TRUE(taproot.IsObject());
    EXPECT_TRUE(taproot.empty());
}

} // namespace
} // namespace wallet
