/*
 * Turns destinations, private keys and extended keys into text and back. Base58Check text passes
 * through a `Payload`, which joins or splits the network's prefix and the body; witness programs
 * go through Bech32 or Bech32m as five-bit values. Decoding an address picks one of these two
 * routes by the start of the text and carries either a destination or a reason in
 * `DecodedAddress`. Decoding a key gives no reason: the caller receives an invalid key and has to
 * test for it. Functions without a `params` argument use the selected network.
 */
#include "keys/key_io.h"

#include "consensus/chain_params.h"
#include "keys/base58.h"
#include "keys/bech32.h"
#include "support/cleanse.h"
#include "util/check.h"
#include "util/encodings.h"
#include "util/expected.h"
#include "util/format.h"
#include "util/overloaded.h"
#include "util/text.h"

#include <algorithm>
#include <optional>
#include <span>

namespace {

using Bytes = std::span<const unsigned char>;

/// The longest payloads, prefixes included.
constexpr int ADDRESS_PAYLOAD_LIMIT{21};
// The longest body is a 32-byte secret and its mark, 33 bytes, which leaves one byte for the
// prefix.
constexpr int SECRET_PAYLOAD_LIMIT{34};
// Four version bytes as the prefix, then the 74 bytes of `ZQP32_EXTKEY_SIZE`.
constexpr int EXT_KEY_PAYLOAD_LIMIT{78};
/// Longer Base58 is not even reported as a damaged address.
constexpr int DAMAGED_ADDRESS_LIMIT{100};

/// Follows a secret whose public key is compressed.
constexpr unsigned char COMPRESSED_MARK{0x01};

// A five-bit value can reach 31, so the version of a decoded address has to be tested against this
// limit.
constexpr uint32_t MAX_WITNESS_VERSION{16};
constexpr size_t MIN_PROGRAM_SIZE{2};
constexpr size_t MAX_PROGRAM_SIZE{40};

/// The bytes inside Base58Check text: a network's prefix, then a body. They may be secret, so they are wiped.
class Payload
{
public:
    /// Empty if the text is not valid or holds more than `limit` bytes.
    Payload(std::string_view text, int limit) { m_valid = DecodeBase58Check(text, m_bytes, limit); }

    /// With a body of zeros, to be filled in.
    Payload(Bytes prefix, size_t body_size) : m_bytes(prefix.size() + body_size)
    {
        // The rest of the vector is already zero, so a body byte that is never filled in encodes
        // as zero.
        std::ranges::copy(prefix, m_bytes.begin());
    }

    // A copy would be a second place that holds the secret.
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    ~Payload() { memory_cleanse(m_bytes.data(), m_bytes.size()); }

    bool IsValid() const { return m_valid; }

    /// What follows `prefix`, if the payload begins with it.
    std::optional<std::span<unsigned char>> Body(Bytes prefix)
    {
        // The size is tested first, or the comparison could read past the end. A failed decode
        // leaves no bytes, so it finds no prefix here and callers need not ask `IsValid` first.
        if (m_bytes.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), m_bytes.begin())) {
            return std::nullopt;
        }
        // A writable view into `m_bytes`, good only while this payload lives.
        return std::span{m_bytes}.subspan(prefix.size());
    }

    std::string ToText() const { return EncodeBase58Check(m_bytes); }

private:
    std::vector<unsigned char> m_bytes;
    bool m_valid{true};
};

/// The Base58Check text of the selected network's prefix of `type` and a body that `fill` writes.
template <typename Fill>
std::string EncodePayload(CChainParams::Base58Type type, size_t body_size, Fill fill)
{
    const Bytes prefix{Params().Base58Prefix(type)};
    Payload payload{prefix, body_size};
    // The constructor has just written this prefix, so `value()` cannot throw. `fill` gets exactly
    // `body_size` bytes and must not write more.
    fill(payload.Body(prefix).value());
    return payload.ToText();
}

std::string EncodeBase58Address(CChainParams::Base58Type type, Bytes hash)
{
    return EncodePayload(type, hash.size(), [hash](auto body) { std::ranges::copy(hash, body.begin()); });
}

template <typename ExtKey>
std::string EncodeExtended(CChainParams::Base58Type type, const ExtKey& key)
{
    // `Encode` takes a bare pointer and writes 74 bytes, so the body must have exactly this size.
    return EncodePayload(type, ZQP32_EXTKEY_SIZE, [&key](auto body) { key.Encode(body.data()); });
}

template <typename ExtKey>
ExtKey DecodeExtended(CChainParams::Base58Type type, std::string_view text)
{
    // Invalid by default, and returned like that if the checksum, prefix or size is wrong.
    ExtKey key;
    Payload payload{text, EXT_KEY_PAYLOAD_LIMIT};
    const auto body{payload.Body(Params().Base58Prefix(type))};
    // `Decode` cannot see how many bytes it is given, so the size is tested here. It may still
    // leave the key invalid.
    if (body && body->size() == ZQP32_EXTKEY_SIZE) key.Decode(body->data());
    return key;
}

// Used in both directions, so that an address written here passes the checksum test in
// `DecodeWitnessAddress`.
bech32::Encoding ChecksumKind(uint32_t witness_version)
{
    return witness_version == 0 ? bech32::Encoding::BECH32 : bech32::Encoding::BECH32M;
}

std::string EncodeWitnessAddress(const CChainParams& params, uint32_t version, Bytes program)
{
    // The version is a five-bit value of its own and is not regrouped with the program. A 20-byte
    // program makes 32 more values; a 32-byte one makes 52, the last padded with four zero bits.
    std::vector<uint8_t> values{static_cast<uint8_t>(version)};
    ConvertBits<8, 5, true>([&values](uint8_t value) { values.push_back(value); }, program.begin(), program.end());
    return bech32::Encode(ChecksumKind(version), params.Bech32Hrp(), values);
}

bool IsProgramSize(size_t size)
{
    return size >= MIN_PROGRAM_SIZE && size <= MAX_PROGRAM_SIZE;
}

/// The address of a witness program of version 1 or later; empty if there can be no such program.
std::string ConvertBitsAndBech32Encode(const CChainParams& params, const WitnessUnknown& witness)
{
    const uint32_t version{witness.GetWitnessVersion()};
    // Version 0 is refused because its two kinds of program have destination types of their own.
    // The size limits match those for decoding, so text made here is not refused for its size.
    if (version < 1 || version > MAX_WITNESS_VERSION || !IsProgramSize(witness.GetWitnessProgram().size())) return {};
    return EncodeWitnessAddress(params, version, witness.GetWitnessProgram());
}

/// A destination, or why the text names none.
using DecodedAddress = util::Expected<CTxDestination, std::string>;

// `Refuse` and `Accept` each take one of the two conversions that a plain return would need. A
// `PKHash` becomes a `CTxDestination` as the argument and a `DecodedAddress` on return.
DecodedAddress Refuse(std::string reason)
{
    return util::Unexpected{std::move(reason)};
}

DecodedAddress Accept(CTxDestination destination)
{
    return destination;
}

DecodedAddress DecodeBase58Address(std::string_view text, const CChainParams& params)
{
    Payload payload{text, ADDRESS_PAYLOAD_LIMIT};
    if (!payload.IsValid()) {
        // The second decoding ignores the checksum and only picks the message: text that is still
        // Base58 was probably an address with a typing error, anything else is an unknown format.
        std::vector<unsigned char> unchecked;
        return Refuse(DecodeBase58(text, unchecked, DAMAGED_ADDRESS_LIMIT)
                          ? "Invalid checksum or length of Base58 address (P2PKH or P2SH)"
                          : "Invalid or unsupported Segwit (Bech32) or Base58 encoding.");
    }

    const auto key_hash{payload.Body(params.Base58Prefix(CChainParams::PUBKEY_ADDRESS))};
    // The limit on the payload rules out long bodies but not short ones, so the size must be
    // exact. A known prefix with a wrong size falls through to the length message.
    if (key_hash && key_hash->size() == uint160::size()) return Accept(PKHash{uint160{*key_hash}});
    const auto script_hash{payload.Body(params.Base58Prefix(CChainParams::SCRIPT_ADDRESS))};
    if (script_hash && script_hash->size() == uint160::size()) return Accept(ScriptHash{uint160{*script_hash}});
    return Refuse(key_hash || script_hash ? "Invalid length for Base58 address (P2PKH or P2SH)"
                                          : "Invalid or unsupported Base58-encoded address.");
}

DecodedAddress ClassifyWitnessProgram(uint8_t version, std::vector<unsigned char> program)
{
    const size_t size{program.size()};
    const std::string_view unit{size == 1 ? "byte" : "bytes"};
    // Version 0 allows just 20 and 32 bytes. Other sizes are refused here and never become a
    // `WitnessUnknown`.
    if (version == 0) {
        if (size == uint160::size()) return Accept(WitnessV0KeyHash{uint160{program}});
        if (size == uint256::size()) return Accept(WitnessV0ScriptHash{uint256{program}});
        return Refuse(strprintf("Invalid Bech32 v0 address program size (%d %s), per ZQP141", size, unit));
    }
    // The specific types come before the general one, or they would be returned as
    // `WitnessUnknown`. A version 1 program of another size, say 33 bytes, is accepted as unknown
    // unless it is the anchor.
    if (version == 1 && size == XOnlyPubKey::SIZE) return Accept(WitnessV1Taproot{XOnlyPubKey{program}});
    if (CScript::IsPayToAnchor(version, program)) return Accept(PayToAnchor{});
    if (version > MAX_WITNESS_VERSION) return Refuse("Invalid Bech32 address witness version");
    if (!IsProgramSize(size)) return Refuse(strprintf("Invalid Bech32 address program size (%d %s)", size, unit));
    return Accept(WitnessUnknown{version, std::move(program)});
}

DecodedAddress DecodeWitnessAddress(std::string_view text, const CChainParams& params,
                                    std::vector<int>* error_locations)
{
    const auto [encoding, hrp, values] = bech32::Decode(text);
    if (encoding == bech32::Encoding::INVALID) {
        // Finding the errors is left until decoding has failed. Positions are stored only on this
        // path; the later refusals leave `error_locations` untouched.
        auto [reason, positions] = bech32::LocateErrors(text);
        if (error_locations) *error_locations = std::move(positions);
        return Refuse(std::move(reason));
    }
    // Has to precede `front()`, which needs at least one value.
    if (values.empty()) return Refuse("Empty Bech32 data section");
    // The caller compared only the first characters of the text. A longer prefix that merely
    // begins with the expected one gets this far and is refused here.
    if (hrp != params.Bech32Hrp()) {
        return Refuse(strprintf("Invalid or unsupported prefix for Segwit (Bech32) address (expected %s, got %s).",
                                params.Bech32Hrp(), hrp));
    }

    const uint8_t version{values.front()};
    if (encoding != ChecksumKind(version)) {
        return Refuse(version == 0 ? "Version 0 witness address must use Bech32 checksum"
                                   : "Version 1+ witness address must use Bech32m checksum");
    }
    std::vector<unsigned char> program;
    // Skips the version and regroups the rest without padding. 52 values are 260 bits: 32 bytes
    // and four spare bits, which belong to no byte.
    if (!ConvertBits<5, 8, false>([&program](uint8_t byte) { program.push_back(byte); }, values.begin() + 1,
                                  values.end())) {
        return Refuse("Invalid padding in Bech32 data section");
    }
    return ClassifyWitnessProgram(version, std::move(program));
}

} // namespace

std::string EncodeDestination(const CTxDestination& destination)
{
    // Destinations without an address form give empty text. There is no catch-all, so a new
    // alternative that converts to none of these parameters does not compile.
    const util::Overloaded address_of{
        [](const CNoDestination&) { return std::string{}; },
        [](const PubKeyDestination&) { return std::string{}; },
        [](const PKHash& hash) { return EncodeBase58Address(CChainParams::PUBKEY_ADDRESS, hash); },
        [](const ScriptHash& hash) { return EncodeBase58Address(CChainParams::SCRIPT_ADDRESS, hash); },
        [](const WitnessV0ScriptHash& hash) { return EncodeWitnessAddress(Params(), 0, hash); },
        [](const WitnessV0KeyHash& hash) { return EncodeWitnessAddress(Params(), 0, hash); },
        [](const WitnessV1Taproot& key) { return EncodeWitnessAddress(Params(), 1, key); },
        [](const WitnessUnknown& witness) { return ConvertBitsAndBech32Encode(Params(), witness); },
    };
    return std::visit(address_of, destination);
}

CTxDestination DecodeDestinationWithError(std::string_view text, const CChainParams& params, std::string& error_msg,
                                          std::vector<int>* error_locations)
{
    const std::string& hrp{params.Bech32Hrp()};
    // `substr` stops at the end of a shorter text, so even empty text can be tested. Only the text
    // is lowered, which admits addresses in capitals. The choice is final: a failed witness
    // address is not tried as Base58.
    const bool is_witness{AsciiToLower(text.substr(0, hrp.size())) == hrp};
    DecodedAddress decoded{is_witness ? DecodeWitnessAddress(text, params, error_locations)
                                      : DecodeBase58Address(text, params)};
    if (!decoded) {
        error_msg = decoded.error();
        return CNoDestination{};
    }
    // Removes what an earlier call may have left, so an empty message means success.
    error_msg.clear();
    // The value sits inside `decoded`, so without the explicit move it would be copied.
    return std::move(*decoded);
}

CTxDestination DecodeDestination(std::string_view text, std::string& error_msg, std::vector<int>* error_locations)
{
    return DecodeDestinationWithError(text, Params(), error_msg, error_locations);
}

CTxDestination DecodeDestination(std::string_view text)
{
    // The reason is dropped; failure shows only as a `CNoDestination`.
    std::string error_msg;
    return DecodeDestination(text, error_msg);
}

bool IsValidDestinationString(std::string_view text, const CChainParams& params)
{
    // Takes the network from the caller, so text can be tested for one that is not selected.
    std::string error_msg;
    return IsValidDestination(DecodeDestinationWithError(text, params, error_msg, nullptr));
}

bool IsValidDestinationString(std::string_view text)
{
    return IsValidDestinationString(text, Params());
}

std::string EncodeSecret(const CKey& key)
{
    Assert(key.IsValid());
    // The body has 32 bytes, or 33 with the mark. `key.size()` is 0 for an invalid key, which the
    // assertion above rules out.
    return EncodePayload(CChainParams::SECRET_KEY, key.size() + (key.IsCompressed() ? 1 : 0), [&key](auto body) {
        std::ranges::copy(key, body.begin());
        if (key.IsCompressed()) body.back() = COMPRESSED_MARK;
    });
}

CKey DecodeSecret(std::string_view text)
{
    CKey key;
    Payload payload{text, SECRET_PAYLOAD_LIMIT};
    if (const auto body{payload.Body(Params().Base58Prefix(CChainParams::SECRET_KEY))}) {
        // Only 33 bytes that end in the mark count as compressed. With another last byte, all 33
        // go to `Set`, which refuses them like any length other than 32.
        const bool compressed{body->size() == CKey::SECRET_SIZE + 1 && body->back() == COMPRESSED_MARK};
        key.Set(compressed ? body->first(CKey::SECRET_SIZE) : *body, compressed);
    }
    return key;
}

std::string EncodeExtKey(const CExtKey& key)
{
    // The key must be valid, as `Encode` demands.
    return EncodeExtended(CChainParams::EXT_SECRET_KEY, key);
}

CExtKey DecodeExtKey(std::string_view text)
{
    return DecodeExtended<CExtKey>(CChainParams::EXT_SECRET_KEY, text);
}

std::string EncodeExtPubKey(const CExtPubKey& key)
{
    // The public key must be compressed: the fixed 74 bytes have no room for the longer form.
    return EncodeExtended(CChainParams::EXT_PUBLIC_KEY, key);
}

CExtPubKey DecodeExtPubKey(std::string_view text)
{
    return DecodeExtended<CExtPubKey>(CChainParams::EXT_PUBLIC_KEY, text);
}
