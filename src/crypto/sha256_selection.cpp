#include "crypto/sha256.h"
#include "crypto/sha256_backends.h"

#include <cassert>
#include <cpuid.h>
#include <immintrin.h>

namespace sha256 {

constinit TransformFunction g_sha256_transform{SHA256TransformGeneric};
constinit DoubleHashFunction g_sha256d64_1way{SHA256D64Generic};
constinit DoubleHashFunction g_sha256d64_2way{nullptr};
constinit DoubleHashFunction g_sha256d64_4way{nullptr};
constinit DoubleHashFunction g_sha256d64_8way{nullptr};

namespace {

struct ProcessorFeatures {
    bool sse41{false};
    bool avx2{false};
    bool sha{false};
};

/// Whether the operating system preserves the 256-bit registers. Faults on a processor without OSXSAVE.
[[gnu::target("xsave")]] bool AreAvxRegistersSaved()
{
    constexpr uint64_t SSE_AND_AVX_STATE{0b110};
    return (_xgetbv(0) & SSE_AND_AVX_STATE) == SSE_AND_AVX_STATE;
}

ProcessorFeatures DetectFeatures()
{
    constexpr unsigned BASIC_LEAF{1};
    constexpr unsigned EXTENDED_LEAF{7};
    ProcessorFeatures features;
    unsigned eax, ebx, ecx, edx;

    // The intrinsic refuses a leaf above the processor's highest, which would answer with another leaf's bits.
    if (!__get_cpuid_count(BASIC_LEAF, 0, &eax, &ebx, &ecx, &edx)) return features;
    features.sse41 = ecx & bit_SSE4_1;
    const bool avx_enabled{(ecx & bit_OSXSAVE) && (ecx & bit_AVX) && AreAvxRegistersSaved()};

    if (!__get_cpuid_count(EXTENDED_LEAF, 0, &eax, &ebx, &ecx, &edx)) return features;
    features.avx2 = avx_enabled && (ebx & bit_AVX2);
    features.sha = ebx & bit_SHA;
    return features;
}

std::string InstallFastest(const ProcessorFeatures& features, sha256_implementation::UseImplementation allowed)
{
    using namespace sha256_implementation;
    g_sha256d64_2way = nullptr;
    g_sha256d64_4way = nullptr;
    g_sha256d64_8way = nullptr;

    if (!features.sse41 || !(allowed & USE_SSE4)) {
        g_sha256_transform = SHA256TransformGeneric;
        g_sha256d64_1way = SHA256D64Generic;
        return "standard";
    }
    if (features.sha && (allowed & USE_SHANI)) {
        g_sha256_transform = SHA256TransformSHANI;
        g_sha256d64_1way = SHA256D64SHANI;
        g_sha256d64_2way = SHA256D64SHANIx2;
        return "x86_shani(1way;2way)";
    }

    g_sha256_transform = SHA256TransformSSE4;
    g_sha256d64_1way = SHA256D64SSE4;
    std::string description{"sse4(1way)"};
    g_sha256d64_4way = SHA256D64SSE41x4;
    description += ";sse41(4way)";
    if (features.avx2 && (allowed & USE_AVX2)) {
        g_sha256d64_8way = SHA256D64AVX2x8;
        description += ";avx2(8way)";
    }
    return description;
}

} // namespace
} // namespace sha256

std::string SHA256AutoDetect(sha256_implementation::UseImplementation allowed)
{
    using namespace sha256;
    std::string description{InstallFastest(DetectFeatures(), allowed)};
    assert(SelfTest());
    return description;
}
