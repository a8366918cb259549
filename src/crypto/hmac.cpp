/*
 * Runs two hashers, each started with one block of masked key. The message goes to `m_inner`,
 * whose digest Finalize passes through `m_outer`.
 */
#include "crypto/hmac.h"

#include "support/cleanse.h"

#include <algorithm>
#include <array>

template <typename Hasher>
Hmac<Hasher>::Hmac(const unsigned char* key, size_t keylen)
{
    constexpr unsigned char OUTER_MASK{0x5c};
    constexpr unsigned char INNER_MASK{0x36};

    std::array<unsigned char, Hasher::BLOCK_SIZE> block{};
    if (keylen <= block.size()) {
        std::copy_n(key, keylen, block.begin());
    } else {
        // The digest fills only the front, 32 of 64 bytes for SHA-256; the rest stays zero.
        Hasher{}.Write(key, keylen).Finalize(block.data());
    }
    for (unsigned char& byte : block)
        byte ^= OUTER_MASK;
    m_outer.Write(block.data(), block.size());
    // Swaps the masks in one pass, since XORing with 0x5c again cancels it.
    for (unsigned char& byte : block)
        byte ^= OUTER_MASK ^ INNER_MASK;
    m_inner.Write(block.data(), block.size());
    memory_cleanse(block.data(), block.size());
}

template <typename Hasher>
void Hmac<Hasher>::Finalize(unsigned char hash[OUTPUT_SIZE])
{
    unsigned char inner[OUTPUT_SIZE];
    m_inner.Finalize(inner);
    m_outer.Write(inner, sizeof(inner)).Finalize(hash);
    memory_cleanse(inner, sizeof(inner));
    // The buffer still holds the end of the message, which may be a seed or a private key.
    memory_cleanse(&m_inner, sizeof(m_inner));
}

// The member definitions above are visible only here, so another hasher needs its own line.
template class Hmac<CSHA256>;
template class Hmac<CSHA512>;
