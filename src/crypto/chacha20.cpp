/*
 * Turns a key, a nonce and a block counter into keystream and XORs it into data. NextBlock
 * computes one 64-byte block from the twelve stored words and moves the counter on;
 * ChaCha20Aligned repeats that over whole blocks. ChaCha20 keeps the unused end of its last
 * buffered block, so that calls of any length continue one stream. FSChaCha20 counts calls to
 * Crypt and takes its next key from that same stream, so both sides must agree on the chunk
 * boundaries.
 */
#include "crypto/chacha20.h"

#include "crypto/endian.h"
#include "support/cleanse.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace {

using StoredState = std::array<uint32_t, 12>;
using Block = std::array<uint32_t, 16>;

constexpr size_t KEY_WORDS{8};
constexpr size_t COUNTER_WORD{8};
constexpr size_t NONCE_WORD{9};

[[gnu::always_inline]] inline void QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d)
{
    a += b;
    d = std::rotl(d ^ a, 16);
    c += d;
    b = std::rotl(b ^ c, 12);
    a += b;
    d = std::rotl(d ^ a, 8);
    c += d;
    b = std::rotl(b ^ c, 7);
}

/// The keystream block at the position of `s`, which then moves on by one block.
[[gnu::always_inline]] inline Block NextBlock(StoredState& s)
{
    // The first four words spell "expand 32-byte k".
    const Block input{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, s[0], s[1], s[2],  s[3],
                      s[4],       s[5],       s[6],       s[7],       s[8], s[9], s[10], s[11]};
    // The rounds work on a copy because `input` is added back at the end. The rounds alone can be
    // run backwards, so without that sum a block would reveal the key.
    Block x{input};
#pragma GCC unroll 10
    for (int double_round = 0; double_round < 10; ++double_round) {
        QuarterRound(x[0], x[4], x[8], x[12]);
        QuarterRound(x[1], x[5], x[9], x[13]);
        QuarterRound(x[2], x[6], x[10], x[14]);
        QuarterRound(x[3], x[7], x[11], x[15]);
        // The four calls above mix the columns of the 4x4 word matrix, these four its diagonals,
        // wrapping around at the edge as in 3, 4, 9, 14.
        QuarterRound(x[0], x[5], x[10], x[15]);
        QuarterRound(x[1], x[6], x[11], x[12]);
        QuarterRound(x[2], x[7], x[8], x[13]);
        QuarterRound(x[3], x[4], x[9], x[14]);
    }
#pragma GCC unroll 16
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += input[i];

    // After block 0xffffffff the counter returns to 0 and the next word goes up by one, so a
    // stream longer than 2^32 blocks (256 GiB) does not start to repeat there.
    if (++s[COUNTER_WORD] == 0) ++s[NONCE_WORD];
    return x;
}

} // namespace

ChaCha20Aligned::ChaCha20Aligned(std::span<const std::byte> key) noexcept
{
    SetKey(key);
}

ChaCha20Aligned::~ChaCha20Aligned()
{
    memory_cleanse(m_state.data(), sizeof(m_state));
}

void ChaCha20Aligned::SetKey(std::span<const std::byte> key) noexcept
{
    assert(key.size() == KEYLEN);
    for (size_t i = 0; i < KEY_WORDS; ++i)
        m_state[i] = ReadLE32(key.data() + 4 * i);
    // Sets the four words that the loop leaves alone; in a new object they have no value until
    // here.
    Seek({0, 0}, 0);
}

void ChaCha20Aligned::Seek(Nonce96 nonce, uint32_t block_counter) noexcept
{
    m_state[COUNTER_WORD] = block_counter;
    m_state[NONCE_WORD] = nonce.first;
    // The low half goes first, to match little-endian order: 0x0000000100000002 is stored as the
    // words 2 and 1.
    m_state[NONCE_WORD + 1] = static_cast<uint32_t>(nonce.second);
    m_state[NONCE_WORD + 2] = static_cast<uint32_t>(nonce.second >> 32);
}

void ChaCha20Aligned::Keystream(std::span<std::byte> output) noexcept
{
    const size_t blocks{output.size() / BLOCKLEN};
    // A length of 100 gives one block, and 64 != 100 stops the program. An empty span passes and
    // leaves the counter where it was.
    assert(blocks * BLOCKLEN == output.size());
    for (size_t offset = 0; offset < output.size(); offset += BLOCKLEN) {
        const Block block{NextBlock(m_state)};
#pragma GCC unroll 16
        for (size_t i = 0; i < block.size(); ++i)
            WriteLE32(&output[offset + 4 * i], block[i]);
    }
}

void ChaCha20Aligned::Crypt(std::span<const std::byte> in_bytes, std::span<std::byte> out_bytes) noexcept
{
    assert(in_bytes.size() == out_bytes.size());
    const size_t blocks{out_bytes.size() / BLOCKLEN};
    assert(blocks * BLOCKLEN == out_bytes.size());
    for (size_t offset = 0; offset < out_bytes.size(); offset += BLOCKLEN) {
        const Block block{NextBlock(m_state)};
#pragma GCC unroll 16
        for (size_t i = 0; i < block.size(); ++i) {
            // Each word is read before the same position is written, which lets both spans be the
            // same memory.
            WriteLE32(&out_bytes[offset + 4 * i], ReadLE32(&in_bytes[offset + 4 * i]) ^ block[i]);
        }
    }
}

ChaCha20::~ChaCha20()
{
    memory_cleanse(m_buffer.data(), m_buffer.size());
}

void ChaCha20::SetKey(std::span<const std::byte> key) noexcept
{
    m_aligned.SetKey(key);
    // Leftover bytes come from the old key and must not be handed out under the new one.
    m_buffer_left = 0;
    memory_cleanse(m_buffer.data(), m_buffer.size());
}

void ChaCha20::Seek(Nonce96 nonce, uint32_t block_counter) noexcept
{
    m_aligned.Seek(nonce, block_counter);
    m_buffer_left = 0;
}

std::span<const std::byte> ChaCha20::TakeBuffered(size_t limit) noexcept
{
    // Unused bytes sit at the end: with 20 left and a limit of 5, bytes 44 to 48 are taken and 15
    // remain. The span points into `m_buffer`, so it must be used before the next refill.
    const auto taken{std::span{m_buffer}.last(m_buffer_left).first(std::min<size_t>(limit, m_buffer_left))};
    m_buffer_left -= taken.size();
    return taken;
}

void ChaCha20::RefillBuffer() noexcept
{
    // Overwrites the whole buffer, so it may run only once every buffered byte is used. Callers
    // reach it when a request outlasts the buffer.
    m_aligned.Keystream(m_buffer);
    m_buffer_left = BLOCKLEN;
}

void ChaCha20::Keystream(std::span<std::byte> out) noexcept
{
    // With 10 bytes buffered, a request for 100 takes those 10, writes 64 directly, then refills
    // and takes 26, leaving 38 for the next call.
    const auto head{TakeBuffered(out.size())};
    std::ranges::copy(head, out.begin());
    out = out.subspan(head.size());

    const size_t tail_size{out.size() % BLOCKLEN};
    if (out.size() > tail_size) m_aligned.Keystream(out.first(out.size() - tail_size));
    if (tail_size > 0) {
        RefillBuffer();
        std::ranges::copy(TakeBuffered(tail_size), out.last(tail_size).begin());
    }
}

void ChaCha20::Crypt(std::span<const std::byte> input, std::span<std::byte> output) noexcept
{
    assert(input.size() == output.size());
    size_t done{0};
    // Serves both ends of the input: first the leftovers of an earlier call, then the start of a
    // fresh block. `done` carries the position between them.
    const auto crypt_from_buffer{[&] {
        for (const std::byte mask : TakeBuffered(input.size() - done)) {
            output[done] = input[done] ^ mask;
            ++done;
        }
    }};

    crypt_from_buffer();
    if (const size_t whole{(input.size() - done) / BLOCKLEN * BLOCKLEN}; whole > 0) {
        m_aligned.Crypt(input.subspan(done, whole), output.subspan(done, whole));
        done += whole;
    }
    if (done < input.size()) {
        RefillBuffer();
        crypt_from_buffer();
    }
}

void FSChaCha20::Crypt(std::span<const std::byte> input, std::span<std::byte> output) noexcept
{
    m_chacha20.Crypt(input, output);
    if (++m_chunk_counter == m_rekey_interval) Rekey();
}

void FSChaCha20::Rekey() noexcept
{
    std::array<std::byte, KEYLEN> next_key;
    m_chacha20.Keystream(next_key);
    m_chacha20.SetKey(next_key);
    memory_cleanse(next_key.data(), next_key.size());
    // Must follow SetKey, which goes back to nonce (0, 0) and discards the rest of the old stream.
    // The first rekey selects nonce (0, 1).
    m_chacha20.Seek({0, ++m_rekey_counter}, 0);
    m_chunk_counter = 0;
}
