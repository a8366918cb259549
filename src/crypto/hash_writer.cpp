/*
 * Primes a writer with 64 bytes, one full SHA-256 block, which copies need not compress again.
 */
#include "crypto/hash_writer.h"

HashWriter TaggedHash(std::string_view tag)
{
    HashWriter tag_hasher;
    tag_hasher.write(std::as_bytes(std::span{tag}));
    const uint256 tag_hash{tag_hasher.GetSHA256()};

    HashWriter writer;
    writer << tag_hash << tag_hash;
    return writer;
}
