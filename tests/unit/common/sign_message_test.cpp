/*
 * Checks the hash that is signed for a text message, and each result that verification can give
 * for one signature when the address, the text or the signature is changed.
 */
#include "common/sign_message.h"

#include "common/chain_selection.h"
#include "keys/destination.h"
#include "keys/key.h"
#include "keys/key_io.h"

#include <gtest/gtest.h>

namespace {

// A length of 253 is the first that no longer fits the one-byte form, so the longer length prefix
// is covered too.
TEST(SignedMessage, HashesTheMagicAndTheMessageWithTheirLengths)
{
    // Computed with Python's hashlib over 0x19, the magic, 0xfd 0xfd 0x00 and the message.
    EXPECT_EQ(MessageHash(std::string(253, 'a')).ToString(),
              "14a574b560836522b4b67d13ad482eeb7d58418d4590f34b3f54d5aa8a962e86");
}

TEST(SignedMessage, VerifiesOnlyForItsAddressAndItsText)
{
    using enum MessageVerificationResult;
    // Addresses are written and read for the selected chain, so this has to come first.
    SelectParams(ChainType::MAIN);
    CKey key;
    key.MakeNewKey(/*compressed=*/true);
    CKey uncompressed;
    // The same secret with an uncompressed public key hashes to another address, for which the
    // signature must not count.
    uncompressed.Set(key.begin(), key.end(), /*compressed=*/false);
    const std::string address{EncodeDestination(PKHash{key.GetPubKey()})};
    const std::string message{"two\nlines \xc3\xa9"};

    std::string signature;
    EXPECT_FALSE(MessageSign(CKey{}, message, signature));
    ASSERT_TRUE(MessageSign(key, message, signature));

    EXPECT_EQ(MessageVerify(address, signature, message), OK);
    EXPECT_EQ(MessageVerify(address, signature, message + ' '), NOT_SIGNED);
    EXPECT_EQ(MessageVerify(EncodeDestination(PKHash{uncompressed.GetPubKey()}), signature, message), NOT_SIGNED);
    // This is valid base64 but decodes to only three bytes, too few for a signature, unlike the
    // next text, which fails at decoding.
    EXPECT_EQ(MessageVerify(address, "AAAA", message), KEY_NOT_RECOVERED);
    EXPECT_EQ(MessageVerify(address, "not base64", message), MALFORMED_SIGNATURE);
    // The key is the right one, but only addresses of the plain key hash kind are accepted.
    EXPECT_EQ(MessageVerify(EncodeDestination(WitnessV0KeyHash{key.GetPubKey()}), signature, message),
              ADDRESS_NOT_KEY_HASH);
    EXPECT_EQ(MessageVerify("nowhere", signature, message), INVALID_ADDRESS);
}

} // namespace
