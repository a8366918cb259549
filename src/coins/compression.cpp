/*
 * Converts amounts and output scripts to and from the compact stored form. A script is held
 * against fixed byte patterns; on a match only its variable field is kept, behind a kind byte, and
 * decompression puts the same pattern's bytes back around that field. An uncompressed key shrinks
 * further, to its x coordinate and the parity of y, from which the whole point is computed again.
 * The functions work on their arguments alone and share nothing but constants.
 */
#include "coins/compression.h"

#include "keys/pubkey.h"
#include "util/check.h"

#include <algorithm>

namespace {

using Bytes = std::span<const unsigned char>;

// The exponent takes one decimal digit of the compressed number, so it must not pass 9.
constexpr uint64_t MAX_EXPONENT{9};
constexpr uint64_t NONZERO_DIGITS{9};

constexpr uint8_t KIND_KEY_HASH{0};
constexpr uint8_t KIND_SCRIPT_HASH{1};
/// These two equal the first byte of the compressed key.
constexpr uint8_t KIND_COMPRESSED_EVEN{2};
constexpr uint8_t KIND_COMPRESSED_ODD{3};
constexpr uint8_t KIND_UNCOMPRESSED_EVEN{4};
constexpr uint8_t KIND_UNCOMPRESSED_ODD{5};

constexpr uint8_t HASH_SIZE{20};
constexpr uint8_t COORDINATE_SIZE{32};
constexpr uint8_t UNCOMPRESSED_KEY_TAG{0x04};

/// A script made of fixed bytes around a field of fixed size.
template <size_t PREFIX_SIZE, size_t SUFFIX_SIZE>
struct ScriptPattern {
    std::array<unsigned char, PREFIX_SIZE> prefix;
    size_t field_size;
    std::array<unsigned char, SUFFIX_SIZE> suffix;

    // The size test comes first, as the slices below need a script that long. The result points
    // into `script` and is valid only as long as those bytes are.
    std::optional<Bytes> Match(Bytes script) const
    {
        if (script.size() != PREFIX_SIZE + field_size + SUFFIX_SIZE) return std::nullopt;
        if (!std::ranges::equal(script.first(PREFIX_SIZE), prefix)) return std::nullopt;
        if (!std::ranges::equal(script.last(SUFFIX_SIZE), suffix)) return std::nullopt;
        return script.subspan(PREFIX_SIZE, field_size);
    }

    // `field` must not point into `script`, which is resized before the field is copied.
    void Build(CScript& script, Bytes field) const
    {
        script.resize_uninitialized(PREFIX_SIZE + field.size() + SUFFIX_SIZE);
        auto cursor{std::ranges::copy(prefix, script.begin()).out};
        cursor = std::ranges::copy(field, cursor).out;
        std::ranges::copy(suffix, cursor);
    }
};

// The byte ahead of each field is a push opcode, which at these lengths equals the number of bytes
// pushed. This pattern makes 3 + 20 + 2 = 25 bytes.
constexpr ScriptPattern<3, 2> KEY_HASH{{OP_DUP, OP_HASH160, HASH_SIZE}, HASH_SIZE, {OP_EQUALVERIFY, OP_CHECKSIG}};
constexpr ScriptPattern<2, 1> SCRIPT_HASH{{OP_HASH160, HASH_SIZE}, HASH_SIZE, {OP_EQUAL}};
constexpr ScriptPattern<1, 1> COMPRESSED_KEY{{CPubKey::COMPRESSED_SIZE}, CPubKey::COMPRESSED_SIZE, {OP_CHECKSIG}};
constexpr ScriptPattern<1, 1> UNCOMPRESSED_KEY{{CPubKey::SIZE}, CPubKey::SIZE, {OP_CHECKSIG}};

CompressedScript Tagged(uint8_t kind, Bytes payload)
{
    CompressedScript tagged;
    tagged.push_back(kind);
    tagged.insert(tagged.end(), payload.begin(), payload.end());
    return tagged;
}

// The low bit of the kind is the parity of y, so kind 5 gives a compressed key that starts with 3.
// `script` is written only after the point was restored.
bool BuildUncompressedKeyScript(CScript& script, uint32_t kind, Bytes coordinate)
{
    const CompressedScript compressed{Tagged(KIND_COMPRESSED_EVEN | (kind & 1), coordinate)};
    CPubKey pubkey{AsUChars(compressed)};
    if (!pubkey.Decompress()) return false;
    Assert(pubkey.size() == 65);
    UNCOMPRESSED_KEY.Build(script, AsUChars(pubkey));
    return true;
}

} // namespace

// For example, 1230 becomes 123 with exponent 1; the mantissa is 12 * 9 + 3 - 1 = 110, and the
// result 1 + 1100 + 1 = 1102.
uint64_t CompressAmount(uint64_t amount)
{
    // Without this, zero would run up to the largest exponent and `amount - 1` would wrap. Other
    // amounts give at least 1, so 0 is free.
    if (amount == 0) return 0;
    uint64_t exponent{0};
    for (; amount % 10 == 0 && exponent < MAX_EXPONENT; ++exponent) {
        amount /= 10;
    }
    // Short of the largest exponent the last digit cannot be zero, so it takes nine values instead of ten.
    const uint64_t mantissa{exponent < MAX_EXPONENT ? amount / 10 * NONZERO_DIGITS + amount % 10 - 1 : amount - 1};
    return 1 + mantissa * 10 + exponent;
}

// Takes the steps back in reverse: 1102 gives exponent 1 and mantissa 110, then 12 * 10 + 2 + 1 =
// 123, and one zero makes 1230.
uint64_t DecompressAmount(uint64_t compressed)
{
    if (compressed == 0) return 0;
    const uint64_t exponent{(compressed - 1) % 10};
    const uint64_t mantissa{(compressed - 1) / 10};
    uint64_t amount{exponent < MAX_EXPONENT ? mantissa / NONZERO_DIGITS * 10 + mantissa % NONZERO_DIGITS + 1
                                            : mantissa + 1};
    for (uint64_t zeros{0}; zeros < exponent; ++zeros) {
        amount *= 10;
    }
    return amount;
}

// The patterns match lengths of 25, 23, 35 and 67 bytes, so at most one fits and their order does
// not matter.
std::optional<CompressedScript> CompressScript(const CScript& script)
{
    const Bytes bytes{AsUChars(script)};
    if (const auto hash{KEY_HASH.Match(bytes)}) return Tagged(KIND_KEY_HASH, *hash);
    if (const auto hash{SCRIPT_HASH.Match(bytes)}) return Tagged(KIND_SCRIPT_HASH, *hash);
    if (const auto key{COMPRESSED_KEY.Match(bytes)}) {
        // The pattern fixes only the length, so the key's first byte needs its own test. The curve
        // does not matter here, since that byte and x are the entire key.
        const uint8_t tag{key->front()};
        if (tag == KIND_COMPRESSED_EVEN || tag == KIND_COMPRESSED_ODD) return Tagged(tag, key->subspan(1));
    }
    if (const auto key{UNCOMPRESSED_KEY.Match(bytes)}) {
        // Only a point on the curve can be restored from one coordinate.
        if (key->front() == UNCOMPRESSED_KEY_TAG && CPubKey{*key}.IsFullyValid()) {
            // The last byte of the key is the lowest of y, and its low bit turns kind 4 into 5
            // when y is odd.
            return Tagged(KIND_UNCOMPRESSED_EVEN | (key->back() & 1), key->subspan(1, COORDINATE_SIZE));
        }
    }
    return std::nullopt;
}

size_t GetSpecialScriptSize(uint32_t kind)
{
    if (kind >= SPECIAL_SCRIPT_KINDS) return 0;
    return kind <= KIND_SCRIPT_HASH ? HASH_SIZE : COORDINATE_SIZE;
}

bool DecompressScript(CScript& script, uint32_t kind, std::span<const unsigned char> payload)
{
    switch (kind) {
    case KIND_KEY_HASH: KEY_HASH.Build(script, payload); return true;
    case KIND_SCRIPT_HASH: SCRIPT_HASH.Build(script, payload); return true;
    // The kind is itself the first byte of the key, so tagging the payload restores all 33 bytes
    // without any curve arithmetic.
    case KIND_COMPRESSED_EVEN:
    case KIND_COMPRESSED_ODD: COMPRESSED_KEY.Build(script, AsUChars(Tagged(kind, payload))); return true;
    case KIND_UNCOMPRESSED_EVEN:
    case KIND_UNCOMPRESSED_ODD: return BuildUncompressedKeyScript(script, kind, payload);
    default: return false;
    }
}
