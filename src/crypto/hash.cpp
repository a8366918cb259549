/*
 * Holds the hash helpers that need no template: a single SHA-256, MurmurHash3 and the HMAC for
 * child keys. MurmurHash3 mixes in four bytes at a time through MurmurScramble and finishes with
 * MurmurAvalanche.
 */
#include "crypto/hash.h"

#include "crypto/endian.h"
#include "crypto/hmac.h"

#include <bit>

namespace {

uint32_t MurmurScramble(uint32_t word)
{
    return std::rotl(word * 0xcc9e2d51, 15) * 0x1b873593;
}

uint32_t MurmurAvalanche(uint32_t hash)
{
    hash = (hash ^ (hash >> 16)) * 0x85ebca6b;
    hash = (hash ^ (hash >> 13)) * 0xc2b2ae35;
    return hash ^ (hash >> 16);
}

} // namespace

uint256 SHA256Uint256(const uint256& input)
{
    uint256 result;
    CSHA256{}.Write(input.data(), input.size()).Finalize(result.data());
    return result;
}

uint32_t MurmurHash3(uint32_t seed, std::span<const unsigned char> data)
{
    // Only the low 32 bits of the length enter the hash.
    const auto length{static_cast<uint32_t>(data.size())};
    uint32_t hash{seed};
    for (; data.size() >= 4; data = data.subspan(4)) {
        hash = std::rotl(hash ^ MurmurScramble(ReadLE32(data.data())), 13) * 5 + 0xe6546b64;
    }
    // Gathers the last zero to three bytes in little-endian order: 01 02 becomes 0x0201. An empty
    // tail scrambles to 0 and changes nothing.
    uint32_t tail{0};
    for (size_t i = 0; i < data.size(); ++i)
        tail |= uint32_t{data[i]} << (8 * i);
    return MurmurAvalanche(hash ^ MurmurScramble(tail) ^ length);
}

void ZQP32Hash(const uint256& chain_code, uint32_t child, unsigned char header, const unsigned char data[32],
               unsigned char output[64])
{
    unsigned char number[4];
    WriteBE32(number, child);
    CHMAC_SHA512 hmac{chain_code.data(), chain_code.size()};
    hmac.Write(&header, 1).Write(data, 32).Write(number, sizeof(number)).Finalize(output);
}
