#pragma once

#include "crypto/sha256.h"
#include "crypto/sha512.h"

#include <cstddef>

/// HMAC (RFC 2104) over `Hasher`. An object authenticates one message.
template <typename Hasher>
class Hmac
{
public:
    static constexpr size_t OUTPUT_SIZE{Hasher::OUTPUT_SIZE};

    /// The key may have any length, zero included.
    Hmac(const unsigned char* key, size_t keylen);

    Hmac& Write(const unsigned char* data, size_t len)
    {
        m_inner.Write(data, len);
        return *this;
    }

    void Finalize(unsigned char hash[OUTPUT_SIZE]);

private:
    Hasher m_outer;
    Hasher m_inner;
};

extern template class Hmac<CSHA256>;
extern template class Hmac<CSHA512>;

using CHMAC_SHA256 = Hmac<CSHA256>;
using CHMAC_SHA512 = Hmac<CSHA512>;
