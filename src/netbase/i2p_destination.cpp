/*
 * Converts between the text that the SAM bridge uses and binary keys, and derives addresses from
 * them. Both decoders go through `Decode`. The public part that `DestinationOfPrivateKey` cuts
 * from a decoded key is what `DestBinToAddr` expects, as is a peer's decoded destination.
 */
#include "netbase/i2p_destination.h"

#include "crypto/endian.h"
#include "crypto/sha256.h"
#include "util/encodings.h"
#include "util/format.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace i2p {
namespace {

/// A destination is a public key (256 bytes), a signing key (128), and a certificate's type (1), length (2) and body.
constexpr size_t CERTIFICATE_LENGTH_OFFSET{385};
// The keys fill 256 + 128 = 384 bytes, the type is byte 384 and the length bytes 385 and 386.
constexpr size_t CERTIFICATE_BODY_OFFSET{387};

// The text for the error is passed separately, so that a caller with a secret can supply a
// placeholder.
Binary Decode(const std::string& text, std::string_view shown_on_error)
{
    auto decoded{Base64Decode(SwapBase64(text))};
    if (!decoded) throw std::runtime_error{strprintf("Cannot decode Base64: \"%s\"", shown_on_error)};
    return *std::move(decoded);
}

} // namespace

// Both directions happen in one pass, so applying it twice restores the text: "a-b~" becomes
// "a+b/" and back.
std::string SwapBase64(std::string text)
{
    for (char& c : text) {
        switch (c) {
        case '+': c = '-'; break;
        case '-': c = '+'; break;
        case '/': c = '~'; break;
        case '~': c = '/'; break;
        default: break;
        }
    }
    return text;
}

Binary DecodeI2PBase64(const std::string& text)
{
    return Decode(text, text);
}

Binary DecodePrivateKey(const std::string& text)
{
    return Decode(text, "(redacted)");
}

// The first check makes the length field readable, the second makes sure the body is there. A
// certificate length of 4 gives 387 + 4 = 391 bytes. The result views the caller's memory and does
// not own it.
std::span<const uint8_t> DestinationOfPrivateKey(std::span<const uint8_t> private_key)
{
    if (private_key.size() < CERTIFICATE_BODY_OFFSET) {
        throw std::runtime_error{
            strprintf("The private key is too short (%d < %d)", private_key.size(), CERTIFICATE_BODY_OFFSET)};
    }
    const uint16_t certificate_length{ReadBE16(&private_key[CERTIFICATE_LENGTH_OFFSET])};
    const size_t length{CERTIFICATE_BODY_OFFSET + certificate_length};
    if (private_key.size() < length) {
        throw std::runtime_error{strprintf(
            "Certificate length (%d) designates that the private key should be %d bytes, but it is only %d bytes",
            certificate_length, length, private_key.size())};
    }
    return private_key.first(length);
}

CNetAddr DestBinToAddr(std::span<const uint8_t> destination)
{
    std::array<uint8_t, CSHA256::OUTPUT_SIZE> hash;
    CSHA256{}.Write(destination.data(), destination.size()).Finalize(hash.data());

    // The 32-byte hash becomes 52 Base32 characters without padding. It covers the certificate
    // too, so the destination must be passed whole.
    const std::string name{Base32Encode(hash, /*pad=*/false) + ".b32.i2p"};
    CNetAddr address;
    if (!address.SetSpecial(name)) throw std::runtime_error{strprintf("Cannot parse I2P address: \"%s\"", name)};
    return address;
}

} // namespace i2p
