#include "common/sign_message.h"

#include "crypto/hash_writer.h"
#include "keys/destination.h"
#include "keys/key.h"
#include "keys/key_io.h"
#include "keys/pubkey.h"
#include "util/check.h"
#include "util/encodings.h"

#include <variant>
#include <vector>

const std::string MESSAGE_MAGIC{"Quorvane Signed Message:\n"};

uint256 MessageHash(const std::string& message)
{
    HashWriter hasher;
    hasher << MESSAGE_MAGIC << message;
    return hasher.GetHash();
}

bool MessageSign(const CKey& key, const std::string& message, std::string& signature)
{
    std::vector<unsigned char> bytes;
    if (!key.SignCompact(MessageHash(message), bytes)) return false;
    signature = Base64Encode(bytes);
    return true;
}

MessageVerificationResult MessageVerify(const std::string& address, const std::string& signature,
                                        const std::string& message)
{
    const CTxDestination destination{DecodeDestination(address)};
    if (!IsValidDestination(destination)) return MessageVerificationResult::INVALID_ADDRESS;
    const auto* key_hash{std::get_if<PKHash>(&destination)};
    if (!key_hash) return MessageVerificationResult::ADDRESS_NOT_KEY_HASH;

    const auto bytes{Base64Decode(signature)};
    if (!bytes) return MessageVerificationResult::MALFORMED_SIGNATURE;
    CPubKey signer;
    if (!signer.RecoverCompact(MessageHash(message), *bytes)) return MessageVerificationResult::KEY_NOT_RECOVERED;
    return PKHash{signer} == *key_hash ? MessageVerificationResult::OK : MessageVerificationResult::NOT_SIGNED;
}

std::string SigningResultString(SigningResult result)
{
    switch (result) {
    case SigningResult::OK: return "No error";
    case SigningResult::PRIVATE_KEY_NOT_AVAILABLE: return "Private key not available";
    case SigningResult::SIGNING_FAILED: return "Sign failed";
    }
    assert(false);
}
