#pragma once

#include "crypto/aes_core.h"
#include "support/secure_allocator.h"

#include <array>

// AES-256 in constant time. Every object keeps its secrets in locked memory, throws `std::bad_alloc` if there is none,
// wipes them when destroyed, and may be shared between threads.

inline constexpr int AES256_KEYSIZE{32};

class AES256Encrypt
{
public:
    explicit AES256Encrypt(const unsigned char key[AES256_KEYSIZE]);

    void Encrypt(unsigned char ciphertext[AES_BLOCKSIZE], const unsigned char plaintext[AES_BLOCKSIZE]) const;

private:
    const secure_unique_ptr<aes::KeySchedule<AES256_KEYSIZE>> m_schedule;
};

class AES256Decrypt
{
public:
    explicit AES256Decrypt(const unsigned char key[AES256_KEYSIZE]);

    void Decrypt(unsigned char plaintext[AES_BLOCKSIZE], const unsigned char ciphertext[AES_BLOCKSIZE]) const;

private:
    const secure_unique_ptr<aes::KeySchedule<AES256_KEYSIZE>> m_schedule;
};

/// Cipher block chaining, with PKCS#7 padding if `pad` is set. Every call starts from `iv` again.
class AES256CBCEncrypt
{
public:
    AES256CBCEncrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char iv[AES_BLOCKSIZE], bool pad);

    /// `out` needs room for `size` bytes, and for a block more when padding. Returns the number of bytes written, which
    /// is 0 if there is no input or, without padding, it is not whole blocks.
    int Encrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const AES256Encrypt m_cipher;
    const bool m_pad;
    const secure_unique_ptr<std::array<unsigned char, AES_BLOCKSIZE>> m_iv;
};

/// The inverse of `AES256CBCEncrypt`. Valid padding is no proof that the key was right.
class AES256CBCDecrypt
{
public:
    AES256CBCDecrypt(const unsigned char key[AES256_KEYSIZE], const unsigned char iv[AES_BLOCKSIZE], bool pad);

    /// `out` needs room for `size` bytes. Returns the length of the plaintext, which is 0 if there is no input, it is
    /// not whole blocks or its padding is wrong.
    int Decrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    const AES256Decrypt m_cipher;
    const bool m_pad;
    const secure_unique_ptr<std::array<unsigned char, AES_BLOCKSIZE>> m_iv;
};
