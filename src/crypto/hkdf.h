#pragma once

#include <array>
#include <cstddef>
#include <string_view>

/// HKDF (RFC 5869) over HMAC-SHA256, for outputs of 32 bytes. The owner wipes the object once its keys are derived.
class CHKDF_HKDF_SHA256_L32
{
public:
    static constexpr size_t OUTPUT_SIZE{32};
    static constexpr size_t MAX_INFO_SIZE{128};

    /// Extracts the pseudorandom key from the input key material.
    CHKDF_HKDF_SHA256_L32(const unsigned char* ikm, size_t ikmlen, std::string_view salt);

    /// Derives the key labelled `info`, which holds at most `MAX_INFO_SIZE` bytes. Calls are independent.
    void Expand32(std::string_view info, unsigned char out[OUTPUT_SIZE]) const;

private:
    std::array<unsigned char, OUTPUT_SIZE> m_prk;
};
