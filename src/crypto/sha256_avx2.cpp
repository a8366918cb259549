/*
 * Double-hashes eight 64-byte inputs at once, each 32-byte vector holding one word of every hash.
 */
#include "crypto/sha256_backends.h"
#include "crypto/sha256_vectors.h"

void sha256::SHA256D64AVX2x8(unsigned char* output, const unsigned char* input)
{
    using Vector8 [[gnu::vector_size(32)]] = uint32_t;
    using Bytes32 [[gnu::vector_size(32)]] = unsigned char;
    DoubleHash64<VectorLanes<Vector8, Bytes32>>(output, input);
}
