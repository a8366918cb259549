/*
 * Converts between `CPubKey` and the curve library's parsed points. Both directions use the
 * library's static context, so they work without an `ECC_Context`.
 */
#include "keys/curve.h"

#include <array>
#include <cassert>

namespace {

/// Stops the process at start-up if the library was built wrongly for this platform.
const struct LibrarySelfTest {
    LibrarySelfTest() { secp256k1_selftest(); }
} g_library_self_test;

} // namespace

std::optional<secp256k1_pubkey> ParsePoint(const CPubKey& pubkey)
{
    secp256k1_pubkey point;
    if (!pubkey.IsValid() ||
        !secp256k1_ec_pubkey_parse(secp256k1_context_static, &point, pubkey.data(), pubkey.size())) {
        return std::nullopt;
    }
    return point;
}

CPubKey SerializePoint(const secp256k1_pubkey& point, bool compressed)
{
    std::array<unsigned char, CPubKey::SIZE> bytes;
    // Goes in as the room in the buffer and comes back as the bytes written, 33 or 65, so only
    // that many are taken for the key.
    size_t length{bytes.size()};
    secp256k1_ec_pubkey_serialize(secp256k1_context_static, bytes.data(), &length, &point,
                                  compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    const CPubKey result{std::span{bytes}.first(length)};
    assert(result.IsValid() && result.IsCompressed() == compressed);
    return result;
}
