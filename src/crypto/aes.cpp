/*
 * Provides single-block AES-256 and CBC chaining on top of the sliced core. Constructors expand
 * the key and, for CBC, copy the IV into secure memory; later calls only read these and chain
 * through local blocks, so one object can process many messages. Padding is added while encrypting
 * and checked after the whole input is decrypted.
 */
#include "crypto/aes.h"

#include <algorithm>

namespace {

using Block = std::array<unsigned char, AES_BLOCKSIZE>;
using Schedule = aes::KeySchedule<AES256_KEYSIZE>;

secure_unique_ptr<Block> SecureCopy(const unsigned char* block)
{
    auto copy{make_secure_unique<Block>()};
    std::copy_n(block, AES_BLOCKSIZE, copy->begin());
    return copy;
}

/// All ones if `a` < `b`, otherwise zero, without a branch. Both must be small and not negative.
constexpr int LessMask(int a, int b)
{
    // The shift copies the sign bit everywhere: 3 - 5 = -2 becomes -1, all ones, while 5 - 3 = 2
    // becomes 0.
    return (a - b) >> 31;
}

/// The length of `size` bytes of plaintext without their padding, or 0 if that is wrong.
/// Never branches on the bytes, since timing would make a padding oracle.
int UnpaddedSize(const unsigned char* plaintext, int size)
{
    const int padding{plaintext[size - 1]};
    // The last byte must lie in 1 to 16.
    int failed{LessMask(padding, 1) | LessMask(AES_BLOCKSIZE, padding)};
    for (int i = 0; i < AES_BLOCKSIZE; ++i) {
        // Looks at 16 bytes whatever the padding, but a mismatch counts only within it: for
        // padding 3, at i = 0, 1 and 2.
        failed |= LessMask(i, padding) & LessMask(0, plaintext[size - 1 - i] ^ padding);
    }
    return (size - padding) & ~failed;
}

} // namespace

AES256Encrypt::AES256Encrypt(const unsigned char key[AES256_KEYSIZE]) : m_schedule{make_secure_unique<Schedule>(key)} {}

void AES256Encrypt::Encrypt(unsigned char ciphertext[AES_BLOCKSIZE], const unsigned char plaintext[AES_BLOCKSIZE]) const
{
    m_schedule->Encrypt(1, ciphertext, plaintext);
}

AES256Decrypt::AES256Decrypt(const unsigned char key[AES256_KEYSIZE]) : m_schedule{make_secure_unique<Schedule>(key)} {}

void AES256Decrypt::Decrypt(unsigned char plaintext[AES_BLOCKSIZE], const unsigned char ciphertext[AES_BLOCKSIZE]) const
{
    m_schedule->Decrypt(1, plaintext, ciphertext);
}

AES256CBCEncrypt::AES256CBCEncrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char iv[AES_BLOCKSIZE],
                                   bool pad)
    : m_cipher{key}, m_pad{pad}, m_iv{SecureCopy(iv)}
{}

int AES256CBCEncrypt::Encrypt(const unsigned char* data, int size, unsigned char* out) const
{
    const int remainder{size % AES_BLOCKSIZE};
    if (!data || !out || size <= 0 || (!m_pad && remainder != 0)) return 0;

    // With padding, 20 bytes become 20 - 4 + 16 = 32, and 32 become 48, since whole blocks still
    // get a block of padding.
    const int total{size - remainder + (m_pad ? AES_BLOCKSIZE : 0)};
    Block chain{*m_iv};
    for (int offset = 0; offset < total; offset += AES_BLOCKSIZE) {
        // Past the end of the data, the padding length is mixed in instead, such as 12 for each of
        // the last 12 bytes when `size` is 20.
        for (int i = 0; i < AES_BLOCKSIZE; ++i)
            chain[i] ^= offset + i < size ? data[offset + i] : total - size;
        m_cipher.Encrypt(chain.data(), chain.data());
        std::ranges::copy(chain, out + offset);
    }
    return total;
}

AES256CBCDecrypt::AES256CBCDecrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char iv[AES_BLOCKSIZE],
                                   bool pad)
    : m_cipher{key}, m_pad{pad}, m_iv{SecureCopy(iv)}
{}

int AES256CBCDecrypt::Decrypt(const unsigned char* data, int size, unsigned char* out) const
{
    if (!data || !out || size <= 0 || size % AES_BLOCKSIZE != 0) return 0;

    Block previous{*m_iv};
    for (int offset = 0; offset < size; offset += AES_BLOCKSIZE) {
        Block current;
        // Copied before `out` is written, so the ciphertext is still there for the next block's
        // XOR if both buffers are the same.
        std::copy_n(data + offset, AES_BLOCKSIZE, current.begin());
        m_cipher.Decrypt(out + offset, current.data());
        for (int i = 0; i < AES_BLOCKSIZE; ++i)
            out[offset + i] ^= previous[i];
        previous = current;
    }
    // The padding stays in `out`; only the returned length excludes it.
    return m_pad ? UnpaddedSize(out, size) : size;
}
