/*
 * Derives, serializes and parses extended keys. The public and the private kind share the code for
 * their place in the tree and the chain code, and leave the arithmetic of derivation to `CPubKey`
 * and `CKey`. Parsing returns no status: a failure shows only as an empty key, so callers must
 * check the key afterwards.
 */
#include "keys/ext_key.h"

#include "crypto/endian.h"
#include "crypto/hmac.h"
#include "support/bytes.h"
#include "support/cleanse.h"
#include "util/check.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// The fields lie end to end: the depth at 0, four bytes of fingerprint at 1, four of child number
// at 5, 32 of chain code at 9, and the key from 41.
constexpr size_t FINGERPRINT_OFFSET{1};
constexpr size_t CHILD_NUMBER_OFFSET{5};
constexpr size_t CHAIN_CODE_OFFSET{9};
constexpr size_t KEY_OFFSET{41};

/// Pads a secret to the length of a public key.
constexpr unsigned char SECRET_MARK{0x00};

constexpr unsigned char MAX_DEPTH{std::numeric_limits<unsigned char>::max()};

/// Writes the fields that both kinds of extended key have in common.
template <typename ExtKey>
void EncodePlace(const ExtKey& key, unsigned char* code)
{
    code[0] = key.depth;
    std::ranges::copy(key.fingerprint, code + FINGERPRINT_OFFSET);
    WriteBE32(code + CHILD_NUMBER_OFFSET, key.nChild);
    std::ranges::copy(key.chain_code, code + CHAIN_CODE_OFFSET);
}

/// Reads those fields; fails if they describe a master key with a parent.
template <typename ExtKey>
bool DecodePlace(ExtKey& key, const unsigned char* code)
{
    key.depth = code[0];
    std::copy_n(code + FINGERPRINT_OFFSET, key.fingerprint.size(), key.fingerprint.begin());
    key.nChild = ReadBE32(code + CHILD_NUMBER_OFFSET);
    std::copy_n(code + CHAIN_CODE_OFFSET, key.chain_code.size(), key.chain_code.begin());
    return key.depth != 0 || (key.nChild == 0 && key.fingerprint == KeyFingerprint{});
}

} // namespace

void CExtPubKey::Encode(unsigned char code[ZQP32_EXTKEY_SIZE]) const
{
    // Only a compressed key fits behind the chain code; a longer one would run past the end of
    // `code`.
    Assert(pubkey.size() == CPubKey::COMPRESSED_SIZE);
    EncodePlace(*this, code);
    std::ranges::copy(pubkey, code + KEY_OFFSET);
}

void CExtPubKey::EncodeWithVersion(unsigned char code[ZQP32_EXTKEY_WITH_VERSION_SIZE]) const
{
    std::ranges::copy(version, code);
    Encode(code + version.size());
}

void CExtPubKey::Decode(const unsigned char code[ZQP32_EXTKEY_SIZE])
{
    pubkey.Set(code + KEY_OFFSET, code + ZQP32_EXTKEY_SIZE);
    // Only the key is reset on failure; the other fields keep what was read.
    if (!DecodePlace(*this, code) || !pubkey.IsFullyValid()) pubkey = CPubKey{};
}

void CExtPubKey::DecodeWithVersion(const unsigned char code[ZQP32_EXTKEY_WITH_VERSION_SIZE])
{
    // Stored without a check: no version is refused here.
    std::copy_n(code, version.size(), version.begin());
    Decode(code + version.size());
}

bool CExtPubKey::Derive(CExtPubKey& out, uint32_t child_number, uint256* tweak) const
{
    // One more level would wrap the one-byte depth from 255 to 0, the depth of a master key.
    if (depth == MAX_DEPTH) return false;
    out.depth = depth + 1;
    out.fingerprint = pubkey.GetID().GetFingerprint();
    out.nChild = child_number;
    // If this fails, `out` already has its new depth, fingerprint and child number, so its content
    // must not be used.
    return pubkey.Derive(out.pubkey, out.chain_code, child_number, chain_code, tweak);
}

CExtKey::CExtKey(const CExtPubKey& xpub, const CKey& private_key)
    : depth{xpub.depth},
      fingerprint{xpub.fingerprint},
      nChild{xpub.nChild},
      chain_code{xpub.chain_code},
      key{private_key}
{}

CExtKey::~CExtKey()
{
    // The chain code is sensitive too: with the parent's public key and the secret of an
    // unhardened child, it reveals the parent's secret.
    memory_cleanse(chain_code.data(), chain_code.size());
}

void CExtKey::SetSeed(std::span<const std::byte> seed)
{
    static constexpr std::string_view HMAC_KEY{"Quorvane seed"};
    // The length is a precondition, not an error that the caller gets reported.
    Assert(16 <= seed.size() && seed.size() <= 64);

    // Holds the new secret in its first half and the chain code in its second, hence the secure
    // memory.
    const auto hash{make_secure_unique<std::array<unsigned char, CHMAC_SHA512::OUTPUT_SIZE>>()};
    CHMAC_SHA512 hmac{UCharPointer(HMAC_KEY.data()), HMAC_KEY.size()};
    hmac.Write(UCharPointer(seed.data()), seed.size()).Finalize(hash->data());

    key.Set(std::span{*hash}.first<32>(), /*compressed=*/true);
    std::ranges::copy(std::span{*hash}.last<32>(), chain_code.begin());
    // A master key has no parent. `DecodePlace` demands the same zeros at depth 0.
    depth = 0;
    nChild = 0;
    fingerprint = {};
}

uint32_t CExtKey::GetFingerprint() const
{
    const KeyFingerprint bytes{key.GetPubKey().GetID().GetFingerprint()};
    uint32_t fingerprint;
    // Copies the bytes as they lie in memory, so the number depends on the platform: 01 02 03 04
    // reads as 0x04030201 on a little-endian machine.
    std::memcpy(&fingerprint, bytes.data(), sizeof(fingerprint));
    return fingerprint;
}

void CExtKey::Encode(unsigned char code[ZQP32_EXTKEY_SIZE]) const
{
    Assert(key.size() == 32);
    EncodePlace(*this, code);
    // One byte of mark and 32 of secret fill the 33 bytes of a compressed public key, so both
    // kinds end at 41 + 33 = 74.
    code[KEY_OFFSET] = SECRET_MARK;
    std::ranges::copy(key, code + KEY_OFFSET + 1);
}

void CExtKey::Decode(const unsigned char code[ZQP32_EXTKEY_SIZE])
{
    key.Set(code + KEY_OFFSET + 1, code + ZQP32_EXTKEY_SIZE, /*compressed=*/true);
    // A compressed public key starts with 2 or 3, so the mark keeps one from being read as a
    // secret.
    if (!DecodePlace(*this, code) || code[KEY_OFFSET] != SECRET_MARK) key = CKey{};
}

bool CExtKey::Derive(CExtKey& out, uint32_t child_number) const
{
    if (depth == MAX_DEPTH) return false;
    out.depth = depth + 1;
    // Names the parent, so it must be computed before `key.Derive` below: `out` may be this same
    // object, as in `DeriveExtKeyAndOrigin`, and its key is then replaced.
    out.fingerprint = key.GetPubKey().GetID().GetFingerprint();
    out.nChild = child_number;
    return key.Derive(out.key, out.chain_code, child_number, chain_code);
}

CExtPubKey CExtKey::Neuter() const
{
    return {.depth = depth,
            .fingerprint = fingerprint,
            .nChild = nChild,
            .chain_code = chain_code,
            .pubkey = key.GetPubKey()};
}

std::optional<std::pair<CExtKey, KeyOriginInfo>> DeriveExtKeyAndOrigin(const CExtKey& master,
                                                                       const std::vector<uint32_t>& path)
{
    // Each step overwrites this copy with its child. An empty path leaves it equal to the master.
    CExtKey key{master};
    for (const uint32_t child_number : path) {
        if (!key.Derive(key, child_number)) return std::nullopt;
    }
    // The origin carries the fingerprint of the master, whereas the one inside `key` is that of
    // its direct parent.
    return std::pair{std::move(key), KeyOriginInfo{master.key.GetPubKey().GetID().GetFingerprint(), path}};
}
