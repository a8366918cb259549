/*
 * Hashes the same random buffer with OpenSSL and with CSHA256, and reports OpenSSL's time over the
 * other's, so a ratio above 1 means that CSHA256 is the quicker.
 */
#include "bench/ratio.h"
#include "crypto/sha256.h"
#include "util/check.h"
#include "util/random.h"
#include "util/uint256.h"

#include <openssl/evp.h>

#include <span>
#include <vector>

namespace {

constexpr size_t BUFFER_SIZE{1 << 20};
// Each side hashes 16 buffers of 1 MiB, 16 MiB in all, in each run.
constexpr int BUFFERS_PER_RUN{16};

void Sha256VsOpenSsl(benchmark::State& state)
{
    std::vector<unsigned char> buffer(BUFFER_SIZE);
    FastRandomContext{}.FillBytes(std::as_writable_bytes(std::span{buffer}));

    MeasureRatio(state, [&] {
        uint256 theirs;
        uint256 ours;
        const Sides sides{
            Time([&] {
                for (int count{0}; count < BUFFERS_PER_RUN; ++count)
                    EVP_Digest(buffer.data(), buffer.size(), theirs.data(), nullptr, EVP_sha256(), nullptr);
            }),
            Time([&] {
                for (int count{0}; count < BUFFERS_PER_RUN; ++count)
                    CSHA256{}.Write(buffer.data(), buffer.size()).Finalize(ours.data());
            }),
        };
        // Compares the digests left by each side's last buffer, outside both timings.
        Assert(ours == theirs);
        return sides;
    });
}

} // namespace

MEASUREMENT(Sha256VsOpenSsl, "sha256_vs_openssl", 31);
