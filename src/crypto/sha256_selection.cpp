/*
 * Decides which SHA-256 code the process runs and keeps the choice in global function pointers.
 * `SHA256AutoDetect` queries the processor, turns the answers into feature flags, installs the
 * fastest functions that the flags and the caller permit, and then tests them. The 1-way pointers
 * start on the generic code, so they can be called before detection has run; a null multi-way
 * pointer means that no function of that width is installed.
 */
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

/// Faults on a processor without OSXSAVE.
[[gnu::target("xsave")]] uint64_t ReadExtendedControlRegister0()
{
    return _xgetbv(0);
}

CpuidRegisters ReadCpuid(uint32_t leaf, uint32_t subleaf)
{
    CpuidRegisters registers;
    __cpuid_count(leaf, subleaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return registers;
}

std::string InstallFastest(const ProcessorFeatures& features, sha256_implementation::UseImplementation allowed)
{
    using namespace sha256_implementation;
    // Clears what an earlier call may have installed, since the branches below set only the widths
    // they support.
    g_sha256d64_2way = nullptr;
    g_sha256d64_4way = nullptr;
    g_sha256d64_8way = nullptr;

    // SSE4.1 is the base for every faster choice: allowing `USE_SHANI` without `USE_SSE4` still
    // ends in "standard".
    if (!features.sse41 || !(allowed & USE_SSE4)) {
        g_sha256_transform = SHA256TransformGeneric;
        g_sha256d64_1way = SHA256D64Generic;
        return "standard";
    }
    // Returns before the 4-way and 8-way functions are considered, so those pointers stay null
    // even with AVX2.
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

ProcessorFeatures DetectFeatures(const ProcessorQueries& processor)
{
    constexpr uint32_t HIGHEST_LEAF{0};
    constexpr uint32_t BASIC_LEAF{1};
    constexpr uint32_t EXTENDED_LEAF{7};
    // Both bits must be set, because the operating system has to save the SSE and the AVX
    // registers; a value of 0b011 turns AVX2 off.
    constexpr uint64_t SSE_AND_AVX_STATE{0b110};

    ProcessorFeatures features;
    const CpuidRegisters basic{processor.cpuid(BASIC_LEAF, 0)};
    features.sse41 = basic.ecx & bit_SSE4_1;
    // XGETBV faults unless the processor reports it.
    const bool avx_enabled{(basic.ecx & bit_OSXSAVE) && (basic.ecx & bit_AVX) &&
                           (processor.xgetbv() & SSE_AND_AVX_STATE) == SSE_AND_AVX_STATE};

    // A processor asked for a leaf above its highest answers with the bits of another leaf.
    if (!features.sse41 || processor.cpuid(HIGHEST_LEAF, 0).eax < EXTENDED_LEAF) return features;
    const CpuidRegisters extended{processor.cpuid(EXTENDED_LEAF, 0)};
    features.avx2 = avx_enabled && (extended.ebx & bit_AVX2);
    features.sha = extended.ebx & bit_SHA;
    return features;
}

} // namespace sha256

std::string SHA256AutoDetect(sha256_implementation::UseImplementation allowed)
{
    using namespace sha256;
    std::string description{InstallFastest(DetectFeatures({ReadCpuid, ReadExtendedControlRegister0}), allowed)};
    // Comes after the installation because `SelfTest` calls through the pointers.
    assert(SelfTest());
    return description;
}
