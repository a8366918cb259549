/*
 * Hashes a regular file in pieces of one mebibyte, so its size does not bound the memory needed.
 */
#include "util/file_digest.h"

#include "crypto/sha256.h"
#include "util/fs_helpers.h"

#include <cstdio>
#include <memory>
#include <vector>

std::optional<uint256> Sha256OfFile(const fs::path& path, platform::Links links)
{
    const std::unique_ptr<FILE, int (*)(FILE*)> stream{OpenRegularFile(path, "rb", links), &std::fclose};
    if (!stream) return std::nullopt;
    CSHA256 hasher;
    std::vector<unsigned char> piece(1 << 20);
    while (const size_t read{std::fread(piece.data(), 1, piece.size(), stream.get())})
        hasher.Write(piece.data(), read);
    // `fread` returns 0 at the end and on an error alike; only this check keeps a partial digest
    // from being returned.
    if (std::ferror(stream.get())) return std::nullopt;
    uint256 digest;
    hasher.Finalize(digest.data());
    return digest;
}
