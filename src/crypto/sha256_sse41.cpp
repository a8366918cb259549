/*
 * Double-hashes four 64-byte inputs at once, one per vector lane.
 */
#include "crypto/sha256_backends.h"
#include "crypto/sha256_vectors.h"

void sha256::SHA256D64SSE41x4(unsigned char* output, const unsigned char* input)
{
    DoubleHash64<VectorLanes<Vector4, Bytes16>>(output, input);
}
