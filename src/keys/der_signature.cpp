/*
 * Reads a sequence header and two integers from the front of a byte string and builds a library
 * signature from them. One reader passes through the steps, so R must be taken before S, and
 * whatever follows S stays unread.
 */
#include "keys/der_signature.h"

#include "keys/der_reader.h"

#include <algorithm>
#include <array>

namespace {

using Bytes = DerReader::Bytes;

constexpr size_t SCALAR_SIZE{32};
constexpr size_t MAX_LENGTH_DIGITS{3};

Bytes WithoutLeadingZeros(Bytes number)
{
    while (!number.empty() && number.front() == 0)
        number = number.subspan(1);
    return number;
}

/// The length of the sequence is never compared with anything.
bool SkipSequenceHeader(DerReader& reader)
{
    const auto length{reader.TakeHeader(DerReader::SEQUENCE)};
    // Below 0x80 the byte is itself the length; otherwise it counts length bytes, which are
    // skipped: 0x82 skips two.
    return length && (*length < DerReader::LONG_FORM || reader.Take(*length - DerReader::LONG_FORM));
}

/// The significant bytes of the next integer.
std::optional<Bytes> TakeInteger(DerReader& reader)
{
    const auto length_byte{reader.TakeHeader(DerReader::INTEGER)};
    if (!length_byte) return std::nullopt;

    size_t length{*length_byte};
    if (length >= DerReader::LONG_FORM) {
        const auto digits{reader.Take(length - DerReader::LONG_FORM)};
        // Leading zeros do not count against the limit: 0x85 00 00 00 00 20 still gives a length
        // of 32.
        if (!digits || WithoutLeadingZeros(*digits).size() > MAX_LENGTH_DIGITS) return std::nullopt;
        length = DerReader::ToNumber(*digits);
    }
    const auto number{reader.Take(length)};
    if (!number) return std::nullopt;
    // The sign bit is not looked at, so a lone 0xff counts as 255.
    return WithoutLeadingZeros(*number);
}

/// The signature of `r` and `s`, unless one of them is not below the group order.
std::optional<secp256k1_ecdsa_signature> MakeSignature(Bytes r, Bytes s)
{
    if (r.size() > SCALAR_SIZE || s.size() > SCALAR_SIZE) return std::nullopt;
    std::array<unsigned char, 2 * SCALAR_SIZE> compact{};
    // Right-aligns each number in its half, with zeros in front: a one-byte R lands at index 31.
    std::ranges::copy_backward(r, compact.begin() + SCALAR_SIZE);
    std::ranges::copy_backward(s, compact.end());
    secp256k1_ecdsa_signature signature;
    if (!secp256k1_ecdsa_signature_parse_compact(secp256k1_context_static, &signature, compact.data())) {
        return std::nullopt;
    }
    return signature;
}

} // namespace

bool ecdsa_signature_parse_der_lax(secp256k1_ecdsa_signature& signature, const unsigned char* input, size_t length)
{
    // Set first, so that each early return leaves this zero signature behind. Zero passes the
    // range check of the parser.
    signature = MakeSignature({}, {}).value();

    DerReader reader{{input, length}};
    if (!SkipSequenceHeader(reader)) return false;
    const auto r{TakeInteger(reader)};
    if (!r) return false;
    const auto s{TakeInteger(reader)};
    if (!s) return false;

    signature = MakeSignature(*r, *s).value_or(signature);
    return true;
}
