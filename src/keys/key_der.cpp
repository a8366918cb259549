/*
 * Converts a `CKey` to and from its stored DER form. Writing builds the structure from the inside
 * out: `Element` wraps pieces in a tag and a length, and `GetPrivKey` joins the secret, the
 * curve's parameters and the public key. Reading is far more lenient: `Load` takes only the secret
 * through `FindSecret`, gets the compression flag from the caller's public key, and ignores the
 * stored parameters and public key.
 */
#include "keys/der_reader.h"
#include "keys/key.h"
#include "util/check.h"

#include <algorithm>
#include <initializer_list>

// The stored form of a private key: the SEC 1 structure, with the curve's parameters written out.

namespace {

using Bytes = DerReader::Bytes;
using Coordinate = std::array<unsigned char, 32>;

// This and the group order begin with 0xff, so as DER integers they need `ZERO_BYTE` in front, or
// they would read as negative.
constexpr Coordinate FIELD_PRIME{
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff, 0xff, 0xfc, 0x2f,
};
constexpr Coordinate GROUP_ORDER{
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe,
    0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48, 0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41,
};
constexpr std::array<unsigned char, CPubKey::COMPRESSED_SIZE> GENERATOR{
    0x02, 0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac, 0x55, 0xa0, 0x62, 0x95, 0xce, 0x87, 0x0b, 0x07,
    0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce, 0x28, 0xd9, 0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98,
};
/// The object identifier 1.2.840.10045.1.1.
constexpr std::array<unsigned char, 9> PRIME_FIELD_ID{0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};
/// The coefficients a = 0 and b = 7.
constexpr std::array<unsigned char, 8> CURVE_EQUATION{0x30, 0x06, 0x04, 0x01, 0x00, 0x04, 0x01, 0x07};
/// Serves as both version numbers and as the cofactor.
constexpr std::array<unsigned char, 3> INTEGER_ONE{DerReader::INTEGER, 0x01, 0x01};
/// Keeps a large integer positive, and says that a bit string has no unused bits.
constexpr std::array<unsigned char, 1> ZERO_BYTE{0x00};

// The two tags below are the context-specific, constructed tags 0 and 1, which mark the optional
// fields of the structure.
constexpr unsigned char BIT_STRING{0x03};
constexpr unsigned char PARAMETERS_TAG{0xa0};
constexpr unsigned char PUBLIC_KEY_TAG{0xa1};

/// A DER element of less than 64 KiB, built in locked memory.
CPrivKey Element(unsigned char tag, std::initializer_list<Bytes> contents)
{
    // Up to 127 the length is a single byte. A compressed key has 211 bytes of content, written as
    // 0x81 0xd3; an uncompressed one has 275, written as 0x82 0x01 0x13.
    size_t length{0};
    for (const Bytes piece : contents)
        length += piece.size();

    CPrivKey element{tag};
    if (length > 0xff) {
        element.push_back(DerReader::LONG_FORM | 2);
        element.push_back(length >> 8);
    } else if (length >= DerReader::LONG_FORM) {
        element.push_back(DerReader::LONG_FORM | 1);
    }
    element.push_back(length & 0xff);
    for (const Bytes piece : contents)
        element.insert(element.end(), piece.begin(), piece.end());
    return element;
}

CPrivKey CurveParameters(bool compressed)
{
    CPubKey generator{GENERATOR};
    if (!compressed) Assert(generator.Decompress());
    // The pieces are only views. The inner `Element` result lives until the end of this full
    // expression, long enough for the outer call to copy it.
    const CPrivKey field{
        Element(DerReader::SEQUENCE, {PRIME_FIELD_ID, Element(DerReader::INTEGER, {ZERO_BYTE, FIELD_PRIME})})};
    const CPrivKey base_point{Element(DerReader::OCTET_STRING, {generator})};
    const CPrivKey order{Element(DerReader::INTEGER, {ZERO_BYTE, GROUP_ORDER})};
    return Element(DerReader::SEQUENCE, {INTEGER_ONE, field, CURVE_EQUATION, base_point, order, INTEGER_ONE});
}

/// The bytes of the secret, which may lack leading zeros. Nothing behind them is looked at.
std::optional<Bytes> FindSecret(Bytes stored)
{
    DerReader reader{stored};
    const auto length_byte{reader.TakeHeader(DerReader::SEQUENCE)};
    // An empty optional differs from both values, so a missing header ends here too. A short-form
    // length is refused, as either stored form is longer than 127 bytes.
    if (length_byte != (DerReader::LONG_FORM | 1) && length_byte != (DerReader::LONG_FORM | 2)) return std::nullopt;
    const auto length{reader.Take(*length_byte - DerReader::LONG_FORM)};
    // The declared length may be smaller than what remains, so bytes after the structure are
    // tolerated.
    if (!length || DerReader::ToNumber(*length) > reader.Remaining()) return std::nullopt;

    const auto version{reader.Take(INTEGER_ONE.size())};
    if (!version || !std::ranges::equal(*version, INTEGER_ONE)) return std::nullopt;

    const auto secret_size{reader.TakeHeader(DerReader::OCTET_STRING)};
    // A shorter secret is allowed and `Load` pads it; a longer one would overrun the key's storage
    // there.
    if (!secret_size || *secret_size > CKey::SECRET_SIZE) return std::nullopt;
    return reader.Take(*secret_size);
}

} // namespace

CPrivKey CKey::GetPrivKey() const
{
    Assert(IsValid());
    const CPrivKey secret{Element(DerReader::OCTET_STRING, {*m_keydata})};
    const CPrivKey parameters{Element(PARAMETERS_TAG, {CurveParameters(m_compressed)})};
    const CPrivKey pubkey{Element(PUBLIC_KEY_TAG, {Element(BIT_STRING, {ZERO_BYTE, GetPubKey()})})};
    CPrivKey stored{Element(DerReader::SEQUENCE, {INTEGER_ONE, secret, parameters, pubkey})};
    // Each part has a fixed size for a given form, so any other total means that the encoding went
    // wrong.
    Assert(stored.size() == (m_compressed ? COMPRESSED_SIZE : SIZE));
    return stored;
}

bool CKey::Load(const CPrivKey& privkey, const CPubKey& pubkey, bool skip_check)
{
    Secret& secret{MakeKeyData()};
    // The zeros pad a short secret, and they also make `Check` refuse the key when nothing was
    // found.
    secret.fill(0);
    // Copying backward aligns the secret to the right: 31 bytes fill positions 1 to 31 and leave
    // position 0 zero.
    if (const auto found{FindSecret(privkey)}) std::ranges::copy_backward(*found, secret.end());

    if (Check(secret.data())) {
        // The flag has to be set before `VerifyPubKey`, which compares it with the form of
        // `pubkey`. With `skip_check` no signature is made, so a key that does not match goes
        // unnoticed.
        m_compressed = pubkey.IsCompressed();
        if (skip_check || VerifyPubKey(pubkey)) return true;
    }
    m_keydata.reset();
    return false;
}
