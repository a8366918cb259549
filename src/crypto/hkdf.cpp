/*
 * The constructor condenses the key material into `m_prk`, with the salt as HMAC key; Expand32
 * then uses `m_prk` to key one HMAC per label.
 */
#include "crypto/hkdf.h"

#include "crypto/hmac.h"

#include <cassert>

CHKDF_HKDF_SHA256_L32::CHKDF_HKDF_SHA256_L32(const unsigned char* ikm, size_t ikmlen, std::string_view salt)
{
    CHMAC_SHA256{reinterpret_cast<const unsigned char*>(salt.data()), salt.size()}
        .Write(ikm, ikmlen)
        .Finalize(m_prk.data());
}

void CHKDF_HKDF_SHA256_L32::Expand32(std::string_view info, unsigned char out[OUTPUT_SIZE]) const
{
    // HKDF numbers its output blocks from 1, and 32 bytes need just the first.
    static constexpr unsigned char FIRST_BLOCK{1};
    assert(info.size() <= MAX_INFO_SIZE);
    CHMAC_SHA256{m_prk.data(), m_prk.size()}
        .Write(reinterpret_cast<const unsigned char*>(info.data()), info.size())
        .Write(&FIRST_BLOCK, 1)
        .Finalize(out);
}
