#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int AES_BLOCKSIZE{16};

/// The AES block cipher (FIPS 197) in bitsliced form: no branch and no memory address depends on the key or the data.
namespace aes {

/// A block in eight slices. Slice b holds bit b of all sixteen bytes, that of row r and column c at bit 4r + c.
using SlicedState = std::array<uint16_t, 8>;

/// Expands a key of 16, 24 or 32 bytes into a `schedule` of 11, 13 or 15 round keys.
void AES256KeySetup(std::span<SlicedState> schedule, std::span<const unsigned char> key);

/// One block, which may be transformed in place.
void AES_encrypt(std::span<const SlicedState> schedule, unsigned char* out, const unsigned char* in);
void AES_decrypt(std::span<const SlicedState> schedule, unsigned char* out, const unsigned char* in);

/// The round keys for both directions. The owner keeps them in safe memory and wipes them.
template <size_t KEY_SIZE>
class KeySchedule
{
    static_assert(KEY_SIZE == 16 || KEY_SIZE == 24 || KEY_SIZE == 32);

public:
    explicit KeySchedule(const unsigned char key[KEY_SIZE]) { AES256KeySetup(m_round_keys, {key, KEY_SIZE}); }

    /// Encrypts each of `blocks` consecutive blocks on its own.
    void Encrypt(size_t blocks, unsigned char* out, const unsigned char* in) const
    {
        for (size_t i = 0; i < blocks; ++i)
            AES_encrypt(m_round_keys, out + i * AES_BLOCKSIZE, in + i * AES_BLOCKSIZE);
    }

    /// Decrypts each of `blocks` consecutive blocks on its own.
    void Decrypt(size_t blocks, unsigned char* out, const unsigned char* in) const
    {
        for (size_t i = 0; i < blocks; ++i)
            AES_decrypt(m_round_keys, out + i * AES_BLOCKSIZE, in + i * AES_BLOCKSIZE);
    }

private:
    static constexpr size_t ROUNDS{KEY_SIZE / 4 + 6};

    std::array<SlicedState, ROUNDS + 1> m_round_keys;
};

} // namespace aes
