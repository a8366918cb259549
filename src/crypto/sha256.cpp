/*
 * Provides incremental SHA-256 and batched double SHA-256 of 64-byte inputs over interchangeable
 * compression code. `CSHA256` passes whole blocks to the selected `g_sha256_transform`, while
 * `SHA256D64` shares its inputs out among the selected batch functions, widest first. The portable
 * versions come from the shared round templates; the SSE4 and SHA-NI double hashes wrap their
 * block transforms.
 */
#include "crypto/sha256.h"

#include "crypto/block_buffer.h"
#include "crypto/endian.h"
#include "crypto/sha256_backends.h"
#include "crypto/sha256_rounds.h"

#include <algorithm>

namespace sha256 {
namespace {

struct OneLane {
    using Word = uint32_t;
    static Word Load(const unsigned char* input) { return ReadBE32(input); }
    static void Store(unsigned char* output, Word word) { WriteBE32(output, word); }
};

void WriteDigest(unsigned char* output, const State<uint32_t>& state)
{
#pragma GCC unroll 8
    for (size_t i = 0; i < state.size(); ++i)
        WriteBE32(output + 4 * i, state[i]);
}

/// The block that ends a message of `bits` bits, with room for the message's last bytes before the padding.
constexpr std::array<unsigned char, CSHA256::BLOCK_SIZE> LastBlock(uint32_t bits)
{
    std::array<unsigned char, CSHA256::BLOCK_SIZE> block{};
    // For 512 bits the mark falls on byte 0, for 256 on byte 32. It must stay below byte 56, where
    // the length field begins, and the two length bytes written here limit `bits` to 65535.
    block[bits / 8 % block.size()] = 0x80;
    block[62] = bits >> 8;
    block[63] = bits & 0xff;
    return block;
}

template <TransformFunction Transform>
void DoubleHashByBlocks(unsigned char* output, const unsigned char* input)
{
    static constexpr auto INPUT_PADDING{LastBlock(INPUT_BITS)};
    static constexpr auto DIGEST_PADDING{LastBlock(DIGEST_BITS)};

    State<uint32_t> state{INITIAL_STATE};
    Transform(state.data(), input, 1);
    Transform(state.data(), INPUT_PADDING.data(), 1);

    auto block{DIGEST_PADDING};
    // Replaces the first 32 bytes only, so the mark at byte 32 and the length at the end survive.
    WriteDigest(block.data(), state);
    state = INITIAL_STATE;
    Transform(state.data(), block.data(), 1);
    WriteDigest(output, state);
}

} // namespace

void SHA256TransformGeneric(uint32_t* state, const unsigned char* blocks, size_t count)
{
    State<uint32_t> words;
    std::copy_n(state, words.size(), words.begin());
    for (; count > 0; --count, blocks += CSHA256::BLOCK_SIZE) {
        Block<uint32_t> block;
#pragma GCC unroll 16
        for (size_t i = 0; i < 16; ++i)
            block[i] = ReadBE32(blocks + 4 * i);
        Compress(words, block);
    }
    std::ranges::copy(words, state);
}

void SHA256D64Generic(unsigned char* output, const unsigned char* input)
{
    DoubleHash64<OneLane>(output, input);
}

void SHA256D64SSE4(unsigned char* output, const unsigned char* input)
{
    DoubleHashByBlocks<SHA256TransformSSE4>(output, input);
}

void SHA256D64SHANI(unsigned char* output, const unsigned char* input)
{
    DoubleHashByBlocks<SHA256TransformSHANI>(output, input);
}

} // namespace sha256

CSHA256::CSHA256() : m_state{sha256::INITIAL_STATE} {}

CSHA256& CSHA256::WriteCompressing(const unsigned char* data, size_t len)
{
    AbsorbBytes(m_buffer, m_bytes, data, len, [this](const unsigned char* blocks, size_t count) {
        sha256::g_sha256_transform(m_state.data(), blocks, count);
    });
    return *this;
}

void CSHA256::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    std::array<unsigned char, 8> length;
    WriteBE64(length.data(), m_bytes * 8);
    WritePadding(*this, m_bytes, length);
    sha256::WriteDigest(hash, m_state);
}

CSHA256& CSHA256::Reset()
{
    m_state = sha256::INITIAL_STATE;
    // This also voids the old bytes in `m_buffer`, since `Write` starts again at offset 0.
    m_bytes = 0;
    return *this;
}

void SHA256D64(unsigned char* output, const unsigned char* input, size_t count)
{
    // The captured pointers and count carry over from width to width, and a null function leaves
    // its share to the narrower ones: 15 inputs go as 8, 4, 2 and 1, or without the 8-way function
    // as three times 4, then 2 and 1. In place, the output advances half as fast as the input, so
    // it never overwrites unread bytes.
    const auto hash_batches{[&](sha256::DoubleHashFunction hash, size_t width) {
        for (; hash && count >= width; count -= width) {
            hash(output, input);
            output += width * CSHA256::OUTPUT_SIZE;
            input += width * CSHA256::BLOCK_SIZE;
        }
    }};
    hash_batches(sha256::g_sha256d64_8way, 8);
    hash_batches(sha256::g_sha256d64_4way, 4);
    hash_batches(sha256::g_sha256d64_2way, 2);
    hash_batches(sha256::g_sha256d64_1way, 1);
}
